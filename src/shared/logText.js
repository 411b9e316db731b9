// Outside text (a server's ids, error texts, notes) as it may stand in a log line. The relay log
// is never trimmed, so what a server sends must cost it a short line, and no text of the
// server's may begin a line of its own that looks like one of ours.

// What one outside text may take in a line, in UTF-8 bytes with its mark; an id takes less, as
// a line may hold two ids and a text. With the time stamp and the words around them, no line
// comes past 512 bytes.
export const LOG_TEXT_BYTES = 300;
export const LOG_ID_BYTES = 64;

// The mark after a text that was cut, saying how many of its characters (UTF-16 units, as the
// page counts them) are not shown.
const cutMark = (leftOut) => `… [${leftOut} ${leftOut === 1 ? 'character' : 'characters'} left out]`;

// C0, DEL, C1, and the line and paragraph separators.
const isControl = (code) => code < 0x20 || (code >= 0x7f && code <= 0x9f) || code === 0x2028 || code === 0x2029;
const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;
const NAMED_ESCAPES = Object.freeze({ 0x0a: '\\n', 0x0d: '\\r', 0x09: '\\t' });
const escapeOf = (code) => NAMED_ESCAPES[code] ?? `\\u${code.toString(16).padStart(4, '0')}`;

// UTF-8 length of a text of ASCII and BMP characters, or of one surrogate pair.
function utf8Bytes(piece) {
  if (piece.length === 2 && isHighSurrogate(piece.charCodeAt(0))) return 4;
  let bytes = 0;
  for (let i = 0; i < piece.length; i += 1) {
    const code = piece.charCodeAt(i);
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
  }
  return bytes;
}

// How the character of `text` at `at` shows in the log: control characters and surrogate halves
// standing alone (which would make the whole line unreadable to the native side) as escapes.
// Answers the piece shown and how many UTF-16 units of the text it stands for.
function shownAt(text, at) {
  const code = text.charCodeAt(at);
  if (isHighSurrogate(code) && isLowSurrogate(text.charCodeAt(at + 1))) return [text.slice(at, at + 2), 2];
  if (isControl(code) || isHighSurrogate(code) || isLowSurrogate(code)) return [escapeOf(code), 1];
  return [text[at], 1];
}

// The value as text, cut to `maxChars` UTF-16 units (never inside a surrogate pair) and marked
// when it was longer. Nothing is escaped: this is for texts that travel on, not for the log.
export function cutText(value, maxChars) {
  const text = String(value);
  if (text.length <= maxChars) return text;
  const end = isHighSurrogate(text.charCodeAt(maxChars - 1)) ? maxChars - 1 : maxChars;
  return `${text.slice(0, end)}${cutMark(text.length - end)}`;
}

// The value as text with every control character written as an escape, so that it stays inside
// the one line it is put in; when that takes more than `maxBytes` bytes, it is cut after a whole
// character or escape and marked, the mark within `maxBytes`. Only as much of the text is read as
// the line can show, whatever its length.
export function logText(value, maxBytes = LOG_TEXT_BYTES) {
  const text = String(value);
  // The cut keeps room for the longest mark this text can get.
  const room = maxBytes - utf8Bytes(cutMark(text.length));
  let shown = '';
  let bytes = 0;
  let cut = null;
  for (let at = 0; at < text.length; ) {
    const [piece, units] = shownAt(text, at);
    const pieceBytes = utf8Bytes(piece);
    if (cut === null && bytes + pieceBytes > room) cut = { shown, at };
    if (bytes + pieceBytes > maxBytes) return `${cut.shown}${cutMark(text.length - cut.at)}`;
    shown += piece;
    bytes += pieceBytes;
    at += units;
  }
  return shown;
}
