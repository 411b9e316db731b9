// Outside text (a server's ids, error texts, notes) as it may stand in a log line. The relay log
// is never trimmed, so what a server sends must cost it a short line, and no text of the
// server's may begin a line of its own that looks like one of ours.

export const LOG_TEXT_CHARS = 300;

const CUT_MARK = '…';

// C0, DEL, C1, the line and paragraph separators, and surrogate halves standing alone (which
// would make the whole line unreadable to the native side).
// eslint-disable-next-line no-control-regex
const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
const NAMED_ESCAPES = Object.freeze({ '\n': '\\n', '\r': '\\r', '\t': '\\t' });

const escapeOf = (char) => NAMED_ESCAPES[char] ?? `\\u${char.charCodeAt(0).toString(16).padStart(4, '0')}`;
const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

// The value as text, cut to `maxChars` UTF-16 units (never inside a surrogate pair) and marked
// with how long it was when it was longer.
export function cutText(value, maxChars = LOG_TEXT_CHARS) {
  const text = String(value);
  if (text.length <= maxChars) return text;
  const end = isHighSurrogate(text.charCodeAt(maxChars - 1)) ? maxChars - 1 : maxChars;
  return `${text.slice(0, end)}${CUT_MARK} [cut: ${text.length} characters]`;
}

// The value cut as by `cutText`, with every control character written as an escape, so that
// it stays inside the one line it is put in.
export function logText(value, maxChars = LOG_TEXT_CHARS) {
  return cutText(value, maxChars).replace(UNSAFE, escapeOf);
}
