// A network printer on loopback that records the bytes of each job: one connection is one job,
// ended when the sender closes. With a folder, each job is also saved as print-N.bin (the raw
// bytes) and print-N.txt (a readable rendering). N counts what this printer received in that
// folder, across runs; it is not the server's job number (a test print has none, a reprint has
// its own).

import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';

const CONTROL_NAMES = new Map([
  [0x00, 'NUL'], [0x07, 'BEL'], [0x09, 'TAB'], [0x0c, 'FF'], [0x0d, 'CR'], [0x10, 'DLE'],
  [0x12, 'DC2'], [0x1b, 'ESC'], [0x1c, 'FS'], [0x1d, 'GS'], [0x1e, 'RS'], [0x1f, 'US'],
]);

// Printable ASCII as it is, line feeds as line breaks, everything else in angle brackets:
// control codes by name (<ESC>), other bytes in hex (<0xB5>).
export function renderBytes(bytes) {
  let text = '';
  for (const byte of bytes) {
    if (byte === 0x0a) text += '\n';
    else if (byte >= 0x20 && byte < 0x7f) text += String.fromCharCode(byte);
    else if (CONTROL_NAMES.has(byte)) text += `<${CONTROL_NAMES.get(byte)}>`;
    else text += `<0x${byte.toString(16).toUpperCase().padStart(2, '0')}>`;
  }
  return text.endsWith('\n') ? text : `${text}\n`;
}

// The highest N of the print-N.bin files already in `folder`, so that a new run adds to them.
function printsIn(folder) {
  let highest = 0;
  for (const name of fs.existsSync(folder) ? fs.readdirSync(folder) : []) {
    const match = /^print-(\d+)\.bin$/.exec(name);
    if (match !== null) highest = Math.max(highest, Number(match[1]));
  }
  return highest;
}

// options: port (0 for any free one), folder (where jobs are saved; none by default),
// onJob (told each finished job: {index, bytes, file, text}).
export function createVirtualPrinter({ port = 0, folder = null, onJob = () => {} } = {}) {
  const jobs = [];
  const earlier = folder === null ? 0 : printsIn(folder);
  const waiters = [];
  let server = null;
  let boundPort = port;

  function finished(bytes) {
    const index = earlier + jobs.length + 1;
    const job = { index, bytes, file: null, text: null };
    if (folder !== null) {
      fs.mkdirSync(folder, { recursive: true });
      job.file = path.join(folder, `print-${index}.bin`);
      job.text = path.join(folder, `print-${index}.txt`);
      fs.writeFileSync(job.file, bytes);
      fs.writeFileSync(job.text, renderBytes(bytes));
    }
    jobs.push(job);
    onJob(job);
    for (const waiter of waiters.splice(0)) waiter();
  }

  function accept(socket) {
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => {
      socket.end();
      const bytes = Buffer.concat(chunks);
      if (bytes.length > 0) finished(bytes);
    });
    socket.on('error', () => {});
  }

  // Starts listening (again, on the same port after `refuse`); answers the port.
  async function listen() {
    server = net.createServer(accept);
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(boundPort, '127.0.0.1', resolve);
    });
    boundPort = server.address().port;
    return boundPort;
  }

  // Stops listening, so that connections are refused until `listen` again.
  async function close() {
    if (server === null) return;
    const closing = server;
    server = null;
    await new Promise((resolve) => closing.close(() => resolve()));
  }

  return {
    listen,
    close,
    refuse: close,
    get port() {
      return boundPort;
    },
    get target() {
      return `127.0.0.1:${boundPort}`;
    },
    jobs,
    // Resolves once at least `count` jobs arrived, or rejects after `limitMs`.
    async waitForJobs(count, limitMs = 10000) {
      const deadline = Date.now() + limitMs;
      while (jobs.length < count) {
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`only ${jobs.length} of ${count} job(s) arrived`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          waiters.push(() => {
            clearTimeout(timer);
            resolve();
          });
        });
      }
      return jobs.slice(0, count);
    },
  };
}
