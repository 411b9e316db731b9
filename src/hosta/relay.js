// What the orchestrator page hands the relay client: `transport`, the socket over the shell's
// WebSocket client, and `log`, the writer of timestamped lines to the relay log. Every
// page-side line of the relay log goes through `log`.

import { appVersion, stationSocketHeaders } from '../shared/stationHeaders.js';
import { shell } from './shell.js';

export const transport = {
  // Opens the socket and answers its id. The channel's handler is set before the upgrade
  // request leaves, so a hello sent the instant the upgrade completes is not lost. A refused
  // upgrade rejects with a text holding "HTTP error:" and the status.
  async connect({ url, token, onMessage }) {
    const channel = new (shell().Channel)();
    channel.onmessage = onMessage;
    const version = await appVersion();
    return shell().invoke('websocket.connect', {
      url,
      onMessage: channel,
      headers: stationSocketHeaders(version, token),
    });
  },

  send(id, text) {
    return shell().invoke('websocket.send', { id, message: { type: 'Text', data: text } });
  },

  // Best effort: never throws, and nobody waits for it.
  close(id) {
    try {
      Promise.resolve(
        shell().invoke('websocket.send', {
          id,
          message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } },
        }),
      ).catch(() => {});
    } catch {
      // The socket is being dropped either way.
    }
  },
};

const pad = (number, width = 2) => String(number).padStart(width, '0');

// Local date and time, e.g. "2026-03-07 09:05:02.041".
function localTimestamp(date) {
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`
  );
}

// Appends wait for one another, so that two quick lines never interleave inside one write.
let appends = Promise.resolve();

// Writes one line to the relay log, after the local time. A failed append is dropped. Answers a
// promise that settles once the line is written (or dropped).
export function log(line) {
  const text = `${localTimestamp(new Date())}  ${line}`;
  try {
    console.log(`[relay] ${text}`);
  } catch {
    // The console is only an echo.
  }
  appends = appends.then(() => shell().invoke('append_relay_log', { text: `${text}\n` })).catch(() => {});
  return appends;
}
