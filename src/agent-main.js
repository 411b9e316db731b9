// The orchestrator page's module: lives for the whole process in the hidden window `main`.
const shell = window.__HOSTA__;

const two = (n) => String(n).padStart(2, '0');
const stamp = (d) =>
  `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
  `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;

// Appends are chained so the page's lines never interleave; a failed write is dropped.
let written = Promise.resolve();
function log(text) {
  written = written
    .then(() => shell.invoke('append_relay_log', { text: `${stamp(new Date())}  ${text}\n` }))
    .catch(() => {});
  return written;
}

log('[window] orchestrator page loaded');
shell.event.listen('tray-command', ({ payload }) => log(`tray command: ${payload}`));
