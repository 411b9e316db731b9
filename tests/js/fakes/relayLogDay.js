// A day of the station against a server that makes it write the same kinds of lines over and
// over, in simulated time: the station and its relay client run over a scripted relay, the fake
// server and the fake clock, so a day takes seconds. What counts is what the lines would take in
// the relay log, time stamp and line feed included.

import { createFakeClock } from './clock.js';
import { createJobServer, httpError } from './jobServer.js';

export const DAY_MS = 24 * 3600 * 1000;
// "2026-03-07 09:05:02.041  " before each line, a line feed after it.
export const lineBytes = (line) => 25 + Buffer.byteLength(line) + 1;

// Texts a server may send: long, and made of control characters, which the log writes as escapes.
const LONG = 'e'.repeat(400);
const CONTROLS = '\u0001'.repeat(400);

// A relay that answers every connect at once and greets at once; `greeted(socket)` runs after
// each hello. Pings are answered.
function answeringRelay(clock, { hello = {}, greeted = () => {} } = {}) {
  const sockets = new Map();
  let nextId = 1;
  return {
    connect({ onMessage }) {
      const id = nextId++;
      const socket = {
        text: (data) => onMessage({ type: 'Text', data }),
        close: (code, reason) => onMessage({ type: 'Close', data: { code, reason } }),
      };
      sockets.set(id, socket);
      clock.setTimeout(() => {
        socket.text(JSON.stringify({ type: 'hello', agentId: 'agent-7', pingMs: 30000, safetyPollMs: 600000, ...hello }));
        greeted(socket);
      }, 0);
      return Promise.resolve(id);
    },
    send(id, text) {
      if (text === 'ping') queueMicrotask(() => sockets.get(id)?.text('pong'));
      return Promise.resolve();
    },
    close(id) {
      sockets.delete(id);
    },
  };
}

const refusingRelay = () => ({
  connect: () => Promise.reject('HTTP error: 503 Service Unavailable'),
  send: () => Promise.resolve(),
  close: () => {},
});

// Claims refused every time, each with a text of its own.
function refuseClaims(server, text) {
  let refusals = 0;
  server.http.claimNextJob = async () => {
    throw httpError(`${(refusals += 1)} ${text}`, 500);
  };
}

export const DAY_SCENARIOS = [
  {
    what: 'claims refused with a new text every 20 s',
    relay: refusingRelay,
    server: (server) => refuseClaims(server, LONG),
  },
  {
    what: 'claims refused with a new text of control characters every 20 s',
    relay: refusingRelay,
    server: (server) => refuseClaims(server, CONTROLS),
  },
  {
    what: 'a relay that closes right after every hello',
    relay: (clock) => answeringRelay(clock, { greeted: (socket) => clock.setTimeout(() => socket.close(1000), 100) }),
  },
  {
    what: 'a relay that closes right after every hello, agent id and close reason of control characters',
    relay: (clock) =>
      answeringRelay(clock, {
        hello: { agentId: CONTROLS },
        greeted: (socket) => clock.setTimeout(() => socket.close(1000, CONTROLS.slice(0, 123)), 100),
      }),
  },
  {
    what: 'a trickle of hints, one every 61 s, with ids of control characters, finding nothing',
    relay: (clock) => {
      let hints = 0;
      let started = false;
      return answeringRelay(clock, {
        greeted: (socket) => {
          if (started) return;
          started = true;
          clock.setInterval(() => socket.text(JSON.stringify({ type: 'job', jobId: `${(hints += 1)}${CONTROLS}` })), 61000);
        },
      });
    },
  },
];

// Runs `scenario` for `ms` with the station made by `createStation` (the module under test, or
// another checkout's); answers the bytes written after the first minute and the longest line's.
export async function runLogDay(createStation, scenario, ms = DAY_MS) {
  const clock = createFakeClock();
  const server = createJobServer();
  scenario.server?.(server);
  let bytes = 0;
  let longest = 0;
  const station = createStation({
    loadConfig: async () => ({ apiBaseUrl: 'http://localhost:3000', pairing: { token: 't' }, printers: [] }),
    http: server.http,
    printJob: async () => ({ ok: true }),
    identity: async () => ({ appVersion: '0.3.2', os: 'test' }),
    relayTransport: scenario.relay(clock),
    clock,
    log: (line) => {
      bytes += lineBytes(line);
      longest = Math.max(longest, lineBytes(line));
    },
  });
  station.start();
  await clock.advance(60000);
  const firstMinute = bytes;
  await clock.advance(ms - 60000);
  station.stop();
  return { bytes: bytes - firstMinute, longest };
}
