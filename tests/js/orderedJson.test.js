import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseKeepingOrder, writeInOrder } from '../../src/shared/orderedJson.js';

const pretty = (lines) => lines.join('\n');

test('a text in the pretty form is written back exactly, digit-only keys in place', () => {
  const texts = [
    pretty(['{', '  "b": 1,', '  "7": 2,', '  "a": 3,', '  "10": 4,', '  "2": 5', '}']),
    pretty([
      '{',
      '  "list": [',
      '    {',
      '      "z": true,',
      '      "1": null',
      '    },',
      '    [],',
      '    {}',
      '  ],',
      '  "0": {',
      '    "inner": {',
      '      "x": "y",',
      '      "3": [',
      '        1.5,',
      '        "\\"7\\": {"',
      '      ]',
      '    }',
      '  }',
      '}',
    ]),
    pretty(['{', '  "__proto__": 1,', '  "5": "\\u0001 é / \\\\"', '}']),
    pretty(['[', '  {', '    "k": 1,', '    "4": 2', '  }', ']']),
    '{}',
    '"text"',
    '12',
  ];
  for (const text of texts) {
    const order = new WeakMap();
    assert.equal(writeInOrder(parseKeepingOrder(text, order), order), text);
  }
});

test('compact text, escaped keys and repeated keys keep the order the parser gives the values', () => {
  const order = new WeakMap();
  const value = parseKeepingOrder('{ "b" :1,"\\u0037":{"q":[ ],"9":0},"b":2 ,"a\\"":3}', order);
  assert.deepEqual(value, { b: 2, 7: { q: [], 9: 0 }, 'a"': 3 });
  assert.equal(
    writeInOrder(value, order),
    pretty(['{', '  "b": 2,', '  "7": {', '    "q": [],', '    "9": 0', '  },', '  "a\\"": 3', '}']),
  );
});

test('without a recorded order the text is what JSON.stringify writes', () => {
  const values = [
    { b: 1, 7: [undefined, () => 1, NaN, -0, 2e21], gone: undefined, fn() {} },
    { when: new Date(0), boxed: [new String('s'), new Number(3), new Boolean(false)] },
    { text: '\ud800 line\nend \u2028', nested: { empty: {}, list: [] } },
    [{ toJSON: (key) => `at ${key}` }],
    null,
  ];
  for (const value of values) assert.equal(writeInOrder(value, new WeakMap()), JSON.stringify(value, null, 2));
});

test('keys added after the read follow the recorded ones; removed keys are left out', () => {
  const order = new WeakMap();
  const value = parseKeepingOrder('{"b":1,"7":2,"a":3}', order);
  delete value.a;
  value.c = 4;
  value[1] = 5;
  assert.equal(writeInOrder(value, order), pretty(['{', '  "b": 1,', '  "7": 2,', '  "1": 5,', '  "c": 4', '}']));
});

test('a circular value is refused like JSON.stringify refuses it', () => {
  const value = { a: {} };
  value.a.back = value;
  assert.throws(() => writeInOrder(value, new WeakMap()), TypeError);
});

test('a text that is not JSON fails with the parser message', () => {
  const text = '{"pairing": {"token": "t"';
  let parserMessage;
  try {
    JSON.parse(text);
  } catch (error) {
    parserMessage = error.message;
  }
  assert.throws(() => parseKeepingOrder(text, new WeakMap()), { name: 'SyntaxError', message: parserMessage });
});
