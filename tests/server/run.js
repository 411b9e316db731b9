#!/usr/bin/env node
// Runs the test management server with one virtual network printer, for people (scripts/try)
// and for the end-to-end tests.
//
//   run.js [--port N] [--printer-port N] [--jobs DIR] [--state FILE [--fresh]] [--code CODE]
//          [--token TOKEN] [--ready FILE] [--keys] [--quiet] [--station-ports]
//   run.js queue bill|kot|label [--port N]      queue a sample into a running server
//   run.js code [--port N]                      a new pairing code from a running server
//
// --state keeps the paired stations, the next job number and the printer's port in FILE, so that
// a restart neither un-pairs the station nor moves its printer; --fresh starts that file anew.
// --token registers a paired station with that token (for a configuration written beforehand);
// --ready writes {port, baseUrl, printerTarget, jobsFolder, code} as JSON once listening;
// --keys reads single key presses: b, k, l queue a sample bill, KOT or label; q quits.
// --station-ports refuses a --port outside the station's server scope, which it cannot reach.
// Every failure a person can meet ends with one sentence on standard error, not a stack trace.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createManagementServer } from './managementServer.js';
import { createVirtualPrinter } from './virtualPrinter.js';
import { SAMPLES } from './samples.js';
import { SERVER_ADDRESS_SCOPE } from '../../src/shared/serverAddress.js';

// A failure told as its sentence alone; exit code 2 for a wrong command line, 1 otherwise.
class Sentence extends Error {
  constructor(text, exitCode = 1) {
    super(text);
    this.exitCode = exitCode;
  }
}

const NUMBER_OPTIONS = new Set(['--port', '--printer-port']);

// The ports on localhost that a development build of the station may reach: its scope lists them.
const STATION_PORTS = SERVER_ADDRESS_SCOPE.flatMap((pattern) => /^http:\/\/localhost:(\d+)\/\*$/.exec(pattern)?.[1] ?? []).map(Number);

function stationPortsSentence() {
  const ports = STATION_PORTS.map((port) => `localhost:${port}`).join(' and ');
  const choices = STATION_PORTS.map((port) => `--port ${port}`).join(' or ');
  return new Sentence(`The station reaches a test server on ${ports} only; choose ${choices}.`, 2);
}
const TEXT_OPTIONS = { '--jobs': 'jobs', '--state': 'state', '--code': 'code', '--token': 'token', '--ready': 'ready' };

function parse(argv) {
  const options = {
    port: 3000,
    printerPort: null,
    jobs: null,
    state: null,
    fresh: false,
    code: null,
    token: null,
    ready: null,
    keys: false,
    quiet: false,
    stationPorts: false,
  };
  const rest = [];
  const numbers = [];
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const takesValue = NUMBER_OPTIONS.has(arg) || Object.hasOwn(TEXT_OPTIONS, arg);
    if (takesValue && i + 1 >= argv.length) throw new Sentence(`${arg} needs a value.`, 2);
    if (NUMBER_OPTIONS.has(arg)) numbers.push([arg, argv[(i += 1)]]);
    else if (takesValue) options[TEXT_OPTIONS[arg]] = argv[(i += 1)];
    else if (arg === '--fresh') options.fresh = true;
    else if (arg === '--keys') options.keys = true;
    else if (arg === '--quiet') options.quiet = true;
    else if (arg === '--station-ports') options.stationPorts = true;
    else rest.push(arg);
  }
  for (const [arg, text] of numbers) {
    const number = Number(text);
    // Where the station must reach the server, its ports are the only ones to name.
    if (arg === '--port' && options.stationPorts) {
      if (!STATION_PORTS.includes(number)) throw stationPortsSentence();
    } else if (!Number.isInteger(number) || number < 0 || number > 65535) {
      throw new Sentence(`${arg} needs a port number (0 to 65535).`, 2);
    }
    if (arg === '--port') options.port = number;
    else options.printerPort = number;
  }
  return { options, rest };
}

// A call to the control interface of the server running on `port`.
async function control(port, method, route, body) {
  let response;
  try {
    response = await fetch(`http://127.0.0.1:${port}${route}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch {
    throw new Sentence(`No test server is running on localhost:${port}; start one with scripts/try first.`);
  }
  if (!response.ok) throw new Sentence(`The test server on localhost:${port} answered HTTP ${response.status}.`);
  return response.json();
}

async function queueSample(name, port) {
  const info = await control(port, 'GET', '/_test/info');
  return control(port, 'POST', '/_test/jobs', { ...SAMPLES[name], target: info.printerTarget, printerName: 'Virtual printer' });
}

const CONTROL_ESCAPES = { '\n': '\\n', '\r': '\\r', '\t': '\\t' };

// Text found in a file, fit to quote in a sentence: one line without control characters (each
// written as an escape), at most `most` characters.
function printable(text, most = 200) {
  const escaped = Array.from(text, (char) => {
    const code = char.codePointAt(0);
    const control = code < 0x20 || (code >= 0x7f && code < 0xa0) || code === 0x2028 || code === 0x2029;
    if (!control) return char;
    return CONTROL_ESCAPES[char] ?? (code < 0x100 ? `\\x${code.toString(16).padStart(2, '0')}` : `\\u${code.toString(16)}`);
  });
  return escaped.length > most ? `${escaped.slice(0, most).join('')}...` : escaped.join('');
}

// Why the file at `file` cannot be read, as the end of a sentence.
function readFault(file, error) {
  if (error.code === 'EACCES' || error.code === 'EPERM') return 'permission denied';
  if (error.code === 'ELOOP') return 'it is a link that leads round in a loop';
  if (error.code === 'ENOENT') {
    try {
      return `it is a link to ${printable(fs.readlinkSync(file))}, which does not exist`;
    } catch {
      return 'it has gone';
    }
  }
  return error.message;
}

// What the saved state must be for the server to take it back; the reason when it is not.
function stateFault(state) {
  const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
  if (!isObject(state)) return 'it holds no JSON object';
  const { agents = [], nextJob = 1, printerPort = 0 } = state;
  if (!Array.isArray(agents) || !agents.every((agent) => isObject(agent) && typeof agent.token === 'string')) {
    return '"agents" is not a list of stations with a "token" each';
  }
  if (!Number.isInteger(nextJob) || nextJob < 1) return '"nextJob" is not a whole number from 1 up';
  if (!Number.isInteger(printerPort) || printerPort < 0 || printerPort > 65535) return '"printerPort" is not a port number';
  return null;
}

const shellQuoted = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// The state saved at `file`: {} when there is none, and with --fresh, which replaces whatever
// file or link is there. A folder there is left for its owner to remove.
function readState(file, fresh) {
  if (file === null) return {};
  const cannot = (why) => new Sentence(`The saved state ${file} cannot be read: ${why}; start with --fresh to begin anew.`);
  let found;
  try {
    found = fs.lstatSync(file);
  } catch (error) {
    // A file in the way of the folder, or a folder that cannot be entered, is told when the state
    // is written.
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR' || fresh) return {};
    // --fresh would meet the same fault.
    throw new Sentence(`The saved state ${file} cannot be reached: ${readFault(file, error)}.`);
  }
  if (found.isDirectory()) {
    throw new Sentence(`The saved state ${file} is a folder, not a file; remove it (rm -r ${shellQuoted(file)}) to begin anew.`);
  }
  if (fresh) return {};
  let state;
  try {
    // Not a pipe or a device, which could keep the read waiting for good.
    if (!fs.statSync(file).isFile()) throw cannot('it is not a plain file');
    state = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    if (error instanceof Sentence) throw error;
    throw cannot(error instanceof SyntaxError ? `it is not JSON (${printable(error.message)})` : readFault(file, error));
  }
  const fault = stateFault(state);
  if (fault !== null) throw cannot(fault);
  return state;
}

// Holds the folder of the saved state for as long as this process lives: a second server on the
// same state would take the running one's pairings and printer port, and --fresh would rewrite
// them. The lock is the system's (flock), so a server that ended, however it ended, holds none.
function holdStateFolder(file) {
  const folder = path.dirname(file);
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  let fd;
  try {
    fd = fs.openSync(folder, 'r');
  } catch (error) {
    throw new Sentence(`The saved state ${file} cannot be reached: ${readFault(folder, error)}.`);
  }
  // flock locks what the descriptor opened, which this process keeps open after flock ends.
  const locked = spawnSync('flock', ['--nonblock', '--conflict-exit-code', '75', '3'], { stdio: ['ignore', 'ignore', 'pipe', fd] });
  if (locked.status === 75) {
    throw new Sentence(`scripts/try is already running with its state in ${folder}; stop that one first (q or Ctrl-C in its terminal).`);
  }
  if (locked.status !== 0) throw new Error(`flock could not lock ${folder}: ${locked.error?.message ?? locked.stderr}`);
}

// Written beside and renamed over, user-only: it holds the stations' tokens. The part file goes
// whatever fails.
function writeState(file, state) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const part = `${file}.part`;
  try {
    fs.writeFileSync(part, `${JSON.stringify(state, null, 2)}\n`, { mode: 0o600 });
    fs.renameSync(part, file);
  } catch (error) {
    try {
      fs.unlinkSync(part);
    } catch {
      // none was made
    }
    throw error;
  }
}

async function listening(start, busy) {
  try {
    await start();
  } catch (error) {
    if (error?.code === 'EADDRINUSE') throw new Sentence(busy);
    throw error;
  }
}

async function serve(options) {
  const say = options.quiet ? () => {} : (line) => console.log(line);
  if (options.state !== null) holdStateFolder(options.state);
  const kept = readState(options.state, options.fresh);
  const jobsFolder = options.jobs ?? fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-jobs-'));
  const printer = createVirtualPrinter({
    port: options.printerPort ?? kept.printerPort ?? 0,
    folder: jobsFolder,
    onJob: (job) => say(`printer: print ${job.index} received, ${job.bytes.length} bytes -> ${job.file} (readable: ${job.text})`),
  });
  const save = () => {
    if (options.state !== null) writeState(options.state, { printerPort: printer.port, ...server.saved() });
  };
  const server = createManagementServer({ port: options.port, log: (line) => say(`server: ${line}`), onChange: save });
  server.restore(kept);
  await listening(
    () => server.listen(),
    `Port ${options.port} is already in use (is scripts/try running already?); stop that program first.`,
  );
  try {
    await listening(
      () => printer.listen(),
      `The virtual printer's port ${printer.port} is in use by another program; start with --fresh to take a new one (then change the station's printer target).`,
    );
  } catch (error) {
    await server.close();
    throw error;
  }
  const code = server.addPairingCode(options.code ?? undefined);
  if (options.token !== null) server.addAgent({ token: options.token });
  Object.assign(server.info, { printerTarget: printer.target, jobsFolder });
  save();

  const ready = { port: server.port, baseUrl: server.baseUrl, printerTarget: printer.target, jobsFolder, code };
  if (options.ready !== null) fs.writeFileSync(options.ready, JSON.stringify(ready));
  const paired = server.saved().agents.filter((agent) => !agent.revoked).length;
  const portOption = options.port === 3000 ? '' : ` --port ${server.port}`;
  say('');
  say(`Pairing code:          ${code}   (another one: scripts/try code${portOption})`);
  say(`Server address:        ${server.baseUrl}   (Settings -> Server)`);
  say(`Printer target:        ${printer.target}   (Settings -> Printer, language ESC/POS or TSPL)`);
  say(`Prints go to:          ${jobsFolder}/print-N.bin (raw bytes) and print-N.txt (readable);`);
  say('                       N counts the prints received, it is not the job id');
  if (options.state !== null) {
    say(`Kept across restarts:  ${options.state} (${paired} paired station(s), the printer's port; --fresh forgets them)`);
  }
  say('');

  const queue = (name) => {
    const job = server.queueJob({ ...SAMPLES[name], target: printer.target, printerName: 'Virtual printer' });
    say(`queued a sample ${name} as ${job.jobId}`);
  };
  const stop = async () => {
    await server.close();
    await printer.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);

  if (options.keys && process.stdin.isTTY) {
    say('Keys: b = sample bill, k = sample KOT, l = sample label, q = quit.');
    say(`Or from another terminal: scripts/try queue bill|kot|label${portOption}`);
    process.stdin.setRawMode(true);
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (key) => {
      if (key === 'b') queue('bill');
      else if (key === 'k') queue('kot');
      else if (key === 'l') queue('label');
      else if (key === 'q' || key === '\u0003') stop();
    });
  }
}

async function main(argv) {
  const { options, rest } = parse(argv);
  if (rest[0] === 'queue') {
    const name = rest[1];
    if (!Object.hasOwn(SAMPLES, name ?? '')) throw new Sentence('Say which sample: bill, kot or label.', 2);
    const job = await queueSample(name, options.port);
    console.log(`queued a sample ${name} as ${job.jobId}`);
  } else if (rest[0] === 'code') {
    const { code } = await control(options.port, 'POST', '/_test/pairing-codes', {});
    console.log(`Pairing code: ${code}`);
  } else if (rest.length > 0) {
    throw new Sentence(`Unknown argument ${rest[0]}; scripts/try --help lists them.`, 2);
  } else {
    await serve(options);
  }
}

// The file or folder on the way to `target` that is not a folder (the first one from the root), or
// `target` itself when none is found.
function fileInTheWay(target) {
  const parts = path.resolve(target).split(path.sep);
  for (let i = 2; i <= parts.length; i += 1) {
    const prefix = parts.slice(0, i).join(path.sep);
    let stat;
    try {
      stat = fs.statSync(prefix, { throwIfNoEntry: false });
    } catch {
      break;
    }
    if (stat === undefined) break;
    if (!stat.isDirectory()) return prefix;
  }
  return target;
}

const FILE_FAULTS = {
  EACCES: 'permission denied',
  EPERM: 'permission denied',
  EROFS: 'the file system is read-only',
  ENOSPC: 'the disk is full',
  EDQUOT: 'the disk quota is used up',
  EISDIR: 'it is a folder, not a file',
};

// A failed file operation (its error names a path) as one sentence: what could not be done, where,
// and why; null for any other error.
function fileSentence(error) {
  if (typeof error?.path !== 'string' || typeof error.code !== 'string') return null;
  const target = error.dest ?? error.path;
  const verb = { mkdir: 'make the folder', scandir: 'read the folder', open: 'write', rename: 'write' }[error.syscall];
  let why = FILE_FAULTS[error.code] ?? error.code;
  if (error.code === 'ENOTDIR' || error.code === 'EEXIST') {
    const file = fileInTheWay(target);
    why = file === target ? 'it is a file, not a folder' : `${file} is a file, not a folder`;
  }
  return new Sentence(`Cannot ${verb ?? error.syscall ?? 'use'} ${target}: ${why}.`);
}

// Every failure ends here, also one met later in a connection's handler (a print that cannot be
// saved): a sentence alone, a file fault told as one, anything else with its stack.
function end(error) {
  const sentence = error instanceof Sentence ? error : fileSentence(error);
  if (sentence === null) {
    console.error(error);
    process.exit(1);
  }
  console.error(sentence.message);
  process.exit(sentence.exitCode);
}

process.on('uncaughtException', end);
try {
  await main(process.argv.slice(2));
} catch (error) {
  end(error);
}
