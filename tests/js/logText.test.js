import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LOG_TEXT_BYTES, cutText, logText } from '../../src/shared/logText.js';

test('logText: escaped first, then cut after a whole character or escape, the mark within the bytes', () => {
  const cases = [
    ['a short text stays as it is', 'paper out', LOG_TEXT_BYTES, 'paper out'],
    ['not a text', null, LOG_TEXT_BYTES, 'null'],
    ['control characters', 'a\nb\r\tc\u0000\u007f\u0085\u2028\u2029', LOG_TEXT_BYTES, 'a\\nb\\r\\tc\\u0000\\u007f\\u0085\\u2028\\u2029'],
    ['surrogate halves alone; a pair stays', '\ud800x\udc00😀', LOG_TEXT_BYTES, '\\ud800x\\udc00😀'],
    ['exactly the bytes: no cut', 'x'.repeat(300), LOG_TEXT_BYTES, 'x'.repeat(300)],
    ['one byte more: cut, and the mark counts what is left out', 'x'.repeat(301), LOG_TEXT_BYTES, `${'x'.repeat(271)}… [30 characters left out]`],
    // Before the escapes, 300 such characters took 1800 bytes.
    ['escapes are never split', '\u0001'.repeat(100), 64, `${'\\u0001'.repeat(5)}… [95 characters left out]`],
    ['nor is a character of several bytes', '€'.repeat(100), 64, `${'€'.repeat(11)}… [89 characters left out]`],
    ['nor a surrogate pair', '😀'.repeat(100), 64, `${'😀'.repeat(8)}… [184 characters left out]`],
    ['a huge text costs no more', 'e'.repeat(1 << 24), 64, `${'e'.repeat(30)}… [16777186 characters left out]`],
  ];
  for (const [name, value, maxBytes, shown] of cases) {
    assert.equal(logText(value, maxBytes), shown, name);
    assert.ok(Buffer.byteLength(shown) <= maxBytes, name);
  }
});

test('cutText: a cut to characters, nothing escaped, the mark counting what is left out', () => {
  const cases = [
    ['short', 'abc', 5, 'abc'],
    ['cut', 'abcdefgh', 5, 'abcde… [3 characters left out]'],
    ['one left out', 'abcdef', 5, 'abcde… [1 character left out]'],
    ['controls stay', 'a\nbcdef', 5, 'a\nbcd… [2 characters left out]'],
    ['a pair is not split', 'abcd😀', 5, 'abcd… [2 characters left out]'],
  ];
  for (const [name, value, maxChars, cut] of cases) assert.equal(cutText(value, maxChars), cut, name);
});
