// The relay's policy, free of sockets: its address, its texts, the waits between attempts,
// what a refusal or a close code means, which phase the client may move to from which, and how
// sparingly a run of lines that a server can repeat at will is written.

import { logText } from '../shared/logText.js';

export const RELAY_PATH = '/api/print-agents/ws';
export const PING_TEXT = 'ping';
export const PONG_TEXT = 'pong';
export const DEFAULT_PING_MS = 30000;
export const MIN_PING_MS = 5000;
export const DEFAULT_SAFETY_POLL_MS = 600000;
export const MIN_SAFETY_POLL_MS = 60000;
// Two missed pongs and a margin.
export const PONG_TIMEOUT_MS = 75000;
export const HELLO_TIMEOUT_MS = 15000;
export const CONNECT_TIMEOUT_MS = 30000;
export const BACKOFF_STEPS_MS = Object.freeze([1000, 2000, 4000, 8000, 16000, 32000, 60000]);
export const BACKOFF_JITTER = 0.25;
export const HEALTHY_RESET_MS = 60000;
export const NO_RELAY_STATUSES = Object.freeze([404, 405, 426]);
export const NO_RELAY_RETRY_MS = 300000;
export const REPLACED_WAIT_MS = 60000;
export const CLOSE_REPLACED = 4000;
export const CLOSE_UNPAIRED = 4001;
export const CLOSE_STALE = 4002;

// What the server's text may take in an ignored text's note and in a read error's reason, in
// bytes as the log shows it.
const NOTE_BYTES = 80;
const READ_ERROR_BYTES = 120;

// The relay URL for a server address: ws(s):// in place of http(s)://, RELAY_PATH appended.
export function relayUrl(apiBaseUrl) {
  return (
    String(apiBaseUrl ?? '')
      .replace(/\/+$/, '')
      .replace(/^http:\/\//i, 'ws://')
      .replace(/^https:\/\//i, 'wss://') + RELAY_PATH
  );
}

// The three-digit status of a handshake refusal ("... HTTP error: 401 ..."), or null.
export function handshakeStatus(text) {
  const found = /HTTP error:\s*(\d{3})/.exec(String(text ?? ''));
  return found === null ? null : Number(found[1]);
}

// The wait before reconnect attempt `attempt` (held within the steps), within ±25 %.
export function backoffDelayMs(attempt, random = Math.random) {
  const index = typeof attempt === 'number' && !Number.isNaN(attempt) ? Math.trunc(attempt) : 0;
  const step = BACKOFF_STEPS_MS[Math.min(Math.max(index, 0), BACKOFF_STEPS_MS.length - 1)];
  const factor = 1 - BACKOFF_JITTER + random() * 2 * BACKOFF_JITTER;
  return Math.round(step * factor);
}

// A hello's period when it is a finite number of at least `minimum`, else the default.
function periodOr(value, minimum, fallback) {
  const number = Number(value);
  return Number.isFinite(number) && number >= minimum ? number : fallback;
}

const [QUOTE, BACKSLASH, COMMA, MINUS, DOT, ZERO, NINE, COLON] = [0x22, 0x5c, 0x2c, 0x2d, 0x2e, 0x30, 0x39, 0x3a];
const [OPEN_ARRAY, CLOSE_ARRAY, OPEN_OBJECT, CLOSE_OBJECT] = [0x5b, 0x5d, 0x7b, 0x7d];
const JSON_SPACE = new Set([0x20, 0x09, 0x0a, 0x0d]);
const JSON_ESCAPES = new Set([...'"\\/bfnrt'].map((c) => c.charCodeAt(0)));
const JSON_WORDS = ['true', 'false', 'null'];
const NOT_JSON = Symbol('not JSON');

// The scan of a JSON text, a function per part: each takes the text and the index where the part
// starts and answers the index after it, or -1 when the text does not hold that part there. Plain
// functions of the index leave nothing behind for the engine to collect.
const skipSpace = (text, i) => {
  while (JSON_SPACE.has(text.charCodeAt(i))) i += 1;
  return i;
};
const isDigit = (code) => code >= ZERO && code <= NINE;
const isHexDigit = (code) => isDigit(code) || (code >= 0x41 && code <= 0x46) || (code >= 0x61 && code <= 0x66);
const isHex4 = (text, i) =>
  isHexDigit(text.charCodeAt(i)) &&
  isHexDigit(text.charCodeAt(i + 1)) &&
  isHexDigit(text.charCodeAt(i + 2)) &&
  isHexDigit(text.charCodeAt(i + 3));
const scanDigits = (text, i) => {
  const start = i;
  while (isDigit(text.charCodeAt(i))) i += 1;
  return i > start ? i : -1;
};
function scanNumber(text, i) {
  if (text.charCodeAt(i) === MINUS) i += 1;
  i = text.charCodeAt(i) === ZERO ? i + 1 : scanDigits(text, i);
  if (i >= 0 && text.charCodeAt(i) === DOT) i = scanDigits(text, i + 1);
  if (i >= 0 && (text.charCodeAt(i) === 0x65 || text.charCodeAt(i) === 0x45)) {
    i += 1;
    if (text.charCodeAt(i) === 0x2b || text.charCodeAt(i) === MINUS) i += 1;
    i = scanDigits(text, i);
  }
  return i;
}
function scanString(text, i) {
  for (i += 1; i < text.length; ) {
    const code = text.charCodeAt(i);
    if (code === QUOTE) return i + 1;
    if (code < 0x20) return -1;
    if (code !== BACKSLASH) i += 1;
    else if (JSON_ESCAPES.has(text.charCodeAt(i + 1))) i += 2;
    else if (text.charCodeAt(i + 1) === 0x75 && isHex4(text, i + 2)) i += 6;
    else return -1;
  }
  return -1;
}
function scanScalar(text, i) {
  const code = text.charCodeAt(i);
  if (code === QUOTE) return scanString(text, i);
  if (code === MINUS || isDigit(code)) return scanNumber(text, i);
  for (const word of JSON_WORDS) if (text.startsWith(word, i)) return i + word.length;
  return -1;
}
// An object's key and its colon.
function scanKey(text, i) {
  i = skipSpace(text, i);
  if (text.charCodeAt(i) !== QUOTE) return -1;
  i = scanString(text, i);
  if (i < 0) return -1;
  i = skipSpace(text, i);
  return text.charCodeAt(i) === COLON ? i + 1 : -1;
}

// Whether `text` is JSON, as JSON.parse reads it, found without parsing: a text that is not would
// make JSON.parse throw, and an exception each is what a flood of such texts cost the page's
// engine most.
function isJsonText(text) {
  const open = []; // the containers entered and not yet closed: true for an object
  let i = 0;
  for (;;) {
    i = skipSpace(text, i);
    const code = text.charCodeAt(i);
    if (code === OPEN_OBJECT || code === OPEN_ARRAY) {
      i = skipSpace(text, i + 1);
      if (text.charCodeAt(i) === (code === OPEN_OBJECT ? CLOSE_OBJECT : CLOSE_ARRAY)) {
        i += 1;
      } else {
        open.push(code === OPEN_OBJECT);
        if (code === OPEN_OBJECT && (i = scanKey(text, i)) < 0) return false;
        continue;
      }
    } else if ((i = scanScalar(text, i)) < 0) {
      return false;
    }
    // A value ended: close what it ends, or go on to the next one.
    for (;;) {
      i = skipSpace(text, i);
      if (open.length === 0) return i === text.length;
      const inObject = open[open.length - 1];
      if (text.charCodeAt(i) === COMMA) {
        i += 1;
        if (inObject && (i = scanKey(text, i)) < 0) return false;
        break;
      }
      if (text.charCodeAt(i) !== (inObject ? CLOSE_OBJECT : CLOSE_ARRAY)) return false;
      i += 1;
      open.pop();
    }
  }
}

// One text frame from the server.
export function classifyRelayText(text) {
  if (text === PONG_TEXT) return { kind: 'pong' };
  const shown = logText(text, NOTE_BYTES);
  let message;
  try {
    // Parsed only when it is JSON; the parser still refuses what is nested too deep for it.
    message = isJsonText(String(text)) ? JSON.parse(text) : NOT_JSON;
  } catch {
    message = NOT_JSON;
  }
  if (message === NOT_JSON) return { kind: 'ignore', note: `non-JSON text: ${shown}` };
  if (message?.type === 'hello') {
    return {
      kind: 'hello',
      agentId: typeof message.agentId === 'string' ? message.agentId : null,
      pingMs: periodOr(message.pingMs, MIN_PING_MS, DEFAULT_PING_MS),
      safetyPollMs: periodOr(message.safetyPollMs, MIN_SAFETY_POLL_MS, DEFAULT_SAFETY_POLL_MS),
    };
  }
  if (message?.type === 'job' && typeof message.jobId === 'string' && message.jobId !== '') {
    return { kind: 'job', jobId: message.jobId };
  }
  return { kind: 'ignore', note: `unknown message: ${shown}` };
}

// One item from the WebSocket client's channel. The client's only notice of a read failure is
// a plain text; pings are answered by the client itself.
export function classifyPluginMessage(item) {
  if (item === null || item === undefined) return { kind: 'ignore' };
  if (typeof item !== 'object') {
    return { kind: 'dead', reason: `read error: ${logText(item, READ_ERROR_BYTES)}` };
  }
  if (item.type === 'Close') {
    const code = typeof item.data?.code === 'number' ? item.data.code : null;
    const reason = typeof item.data?.reason === 'string' ? item.data.reason : '';
    return { kind: 'close', code, reason };
  }
  if (item.type === 'Text') return classifyRelayText(item.data);
  return { kind: 'ignore' };
}

// After the upgrade itself failed; `status` is the handshake's HTTP status or null.
export function decideConnectFailure(status) {
  if (status === 401) return { action: 'confirm-unpaired' };
  if (NO_RELAY_STATUSES.includes(status)) return { action: 'no-relay', retryMs: NO_RELAY_RETRY_MS };
  return { action: 'backoff' };
}

// After the server closed an open socket; `code` is the close code or null.
export function decideClose(code) {
  if (code === CLOSE_REPLACED) return { action: 'wait', retryMs: REPLACED_WAIT_MS };
  if (code === CLOSE_UNPAIRED) return { action: 'confirm-unpaired' };
  return { action: 'backoff' };
}

// ---- runs of lines that a server can repeat at will ----

// The first RUN_NOTED items of a run are written in full and the rest counted, in one line per
// period, so that a server sending them without end cannot fill the disk. Only a period in which
// no item came at all, taken or counted, ends the run, so that a trickle of items stays one run;
// the next item begins a new one.
export const RUN_NOTED = 10;
export const RUN_PERIOD_MS = 600000;

// `summary(count, minutes)` is the line for the items counted in a period; `write` and `clock`
// are the caller's.
export function createRunNotes({ clock, write, summary }) {
  let timer = null;
  // `busy`: an item came in the current period.
  let run = { noted: 0, more: 0, since: 0, busy: false };

  function writeCount() {
    if (run.more === 0) return;
    const minutes = Math.max(1, Math.round((clock.now() - run.since) / 60000));
    write(summary(run.more, minutes));
  }

  function endPeriod() {
    timer = null;
    if (!run.busy) return;
    writeCount();
    run = { noted: run.noted, more: 0, since: clock.now(), busy: false };
    timer = clock.setTimeout(endPeriod, RUN_PERIOD_MS);
  }

  function open() {
    if (timer === null) {
      run = { noted: 0, more: 0, since: clock.now(), busy: false };
      timer = clock.setTimeout(endPeriod, RUN_PERIOD_MS);
    }
    run.busy = true;
  }

  return {
    // Whether the next item is written in full; when not, `count` it once it belongs to the run.
    take() {
      open();
      if (run.noted >= RUN_NOTED) return false;
      run.noted += 1;
      return true;
    },

    // An item taken in full that turned out not to belong to the run gives its place back.
    putBack() {
      run.noted = Math.max(0, run.noted - 1);
    },

    count() {
      open();
      run.more += 1;
    },

    // Writes the count so far and ends the run.
    end() {
      writeCount();
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      run = { noted: 0, more: 0, since: 0, busy: false };
    },
  };
}

// ---- the client's phases ----

export const PHASES = Object.freeze([
  'stopped',
  'idle',
  'connecting',
  'awaiting-hello',
  'connected',
  'retry-wait',
  'no-relay',
  'replaced-wait',
  'checking-pairing',
]);

// A socket exists (or is being opened) in these.
const LIVE = Object.freeze(['connecting', 'awaiting-hello', 'connected']);

// Every phase change of the client: the event, the phases it may happen in, the phase it
// leads to. A new attempt drops whatever the last one left, so it may begin in any phase.
export const PHASE_TRANSITIONS = Object.freeze({
  stop: { from: PHASES, to: 'stopped' },
  'no-target': { from: PHASES, to: 'idle' },
  connect: { from: PHASES, to: 'connecting' },
  open: { from: ['connecting'], to: 'awaiting-hello' },
  hello: { from: ['connecting', 'awaiting-hello'], to: 'connected' },
  'connect-failed': { from: ['connecting'], to: 'retry-wait' },
  'no-relay': { from: ['connecting'], to: 'no-relay' },
  'socket-lost': { from: LIVE, to: 'retry-wait' },
  replaced: { from: LIVE, to: 'replaced-wait' },
  unauthorized: { from: LIVE, to: 'checking-pairing' },
  'pairing-valid': { from: ['checking-pairing'], to: 'retry-wait' },
});

// Whether `event` may happen in `phase`.
export function canTransition(phase, event) {
  return Object.hasOwn(PHASE_TRANSITIONS, event) && PHASE_TRANSITIONS[event].from.includes(phase);
}

// The phase `event` leads to from `phase`; throws on a change the table does not list.
export function nextPhase(phase, event) {
  if (!canTransition(phase, event)) throw new Error(`relay client: no "${event}" from phase "${phase}"`);
  return PHASE_TRANSITIONS[event].to;
}
