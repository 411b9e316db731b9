// scripts/try as a person meets it, run for real on loopback: what a restart keeps, a new
// pairing code, and the one-sentence answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isInServerScope } from '../../src/shared/serverAddress.js';

const TRY = fileURLToPath(new URL('../../scripts/try', import.meta.url));

async function canListen(port) {
  const probe = net.createServer();
  const listening = await new Promise((resolve) => {
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => resolve(true));
  });
  if (listening) await new Promise((resolve) => probe.close(resolve));
  return listening;
}

async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// scripts/try serves only where the station reaches it; of those ports no other suite takes 8787.
// A run in another checkout may hold it a while.
async function stationPort() {
  for (let tries = 0; tries < 600; tries += 1) {
    if (await canListen(8787)) return 8787;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('localhost:8787 stayed busy for a minute');
}

function stateHome(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'try-state-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// scripts/try with its state in `home`, as another user with `uid`.
function spawnTry(args, home, uid) {
  const [command, prefix] = uid === undefined ? [TRY, []] : ['setpriv', [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', TRY]];
  return spawn(command, [...prefix, ...args], { env: { ...process.env, XDG_STATE_HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
}

// Runs scripts/try to its end (as another user with `uid`); answers its exit code and its output.
async function runTry(args, home, { uid } = {}) {
  const child = spawnTry(args, home, uid);
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const [code] = await once(child, 'exit');
  return { code, stdout, stderr };
}

// Starts the server and answers once it has printed what to type into the station.
async function startTry(t, args, home, { uid } = {}) {
  const child = spawnTry(args, home, uid);
  const exited = once(child, 'exit');
  t.after(() => {
    if (child.exitCode === null) child.kill('SIGTERM');
    return exited;
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  let stdout = '';
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (/^Kept across restarts:/m.test(stdout)) resolve();
    });
    child.on('exit', (code) => reject(new Error(`scripts/try ended with ${code}: ${stdout}`)));
  });
  const field = (label) => new RegExp(`^${label}:\\s+(\\S+)`, 'm').exec(stdout)[1];
  return {
    code: field('Pairing code'),
    address: field('Server address'),
    target: field('Printer target'),
    async stop() {
      await this.kill('SIGTERM');
    },
    async kill(signal) {
      child.kill(signal);
      await exited;
    },
    // Its exit code and standard error once it ends by itself.
    async ended() {
      const [code] = await exited;
      return { code, stderr };
    },
  };
}

async function api(port, method, route, { token, body } = {}) {
  const response = await fetch(`http://127.0.0.1:${port}/api/print-agents${route}`, {
    method,
    headers: token === undefined ? {} : { Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}
const heartbeat = (port, token) => api(port, 'PATCH', '/heartbeat', { token, body: { reportedPrinters: [] } });

test('a restart keeps the pairings, the printer port and the job numbers; --fresh forgets them', async (t) => {
  const home = stateHome(t);
  const port = await stationPort();

  const first = await startTry(t, ['--port', String(port)], home);
  assert.ok(isInServerScope(first.address), `the station reaches ${first.address}`);
  const { token } = (await api(port, 'POST', '/pair', { body: { code: first.code, name: 'till' } })).body;
  assert.match((await runTry(['queue', 'bill', '--port', String(port)], home)).stdout, /as job-1$/m);
  await first.stop();

  const second = await startTry(t, ['--port', String(port)], home);
  assert.equal(second.target, first.target, 'the printer keeps its port');
  assert.equal((await heartbeat(port, token)).status, 200, 'the station is still paired');
  assert.match((await runTry(['queue', 'kot', '--port', String(port)], home)).stdout, /as job-2$/m, 'job ids go on');
  await second.stop();

  const fresh = await startTry(t, ['--fresh', '--port', String(port)], home);
  assert.equal((await heartbeat(port, token)).status, 401, '--fresh forgets the pairing');
  assert.match((await runTry(['queue', 'label', '--port', String(port)], home)).stdout, /as job-1$/m);
  await fresh.stop();
});

test('scripts/try code gives a new pairing code from the running server', async (t) => {
  const home = stateHome(t);
  const port = await stationPort();
  const running = await startTry(t, ['--port', String(port)], home);
  const answer = await runTry(['code', '--port', String(port)], home);
  assert.equal(answer.code, 0);
  const code = /^Pairing code: (\d+)$/m.exec(answer.stdout)?.[1];
  assert.notEqual(code, undefined, answer.stdout);
  assert.notEqual(code, running.code);
  assert.equal((await api(port, 'POST', '/pair', { body: { code, name: 'till' } })).status, 200);
});

test('--help, a missing server and a busy port each get one sentence, not a stack trace', async (t) => {
  const home = stateHome(t);
  const idle = await freePort();
  const busy = net.createServer();
  const busyPort = await stationPort();
  await new Promise((resolve) => busy.listen(busyPort, '127.0.0.1', resolve));
  t.after(() => busy.close());

  const cases = [
    { args: ['--help'], code: 0, stdout: /^Usage: scripts\/try /, stderr: '' },
    { args: ['code', '--port', String(idle)], code: 1, stdout: /^$/, stderr: `No test server is running on localhost:${idle}; start one with scripts/try first.\n` },
    { args: ['queue', 'bill', '--port', String(idle)], code: 1, stdout: /^$/, stderr: `No test server is running on localhost:${idle}; start one with scripts/try first.\n` },
    { args: ['--port', String(busyPort)], code: 1, stdout: /^$/, stderr: `Port ${busyPort} is already in use (is scripts/try running already?); stop that program first.\n` },
    ...['3001', '0', '80', '65535', '70000', 'abc', ''].map((port) => ({
      args: ['--port', port],
      code: 2,
      stdout: /^$/,
      stderr: 'The station reaches a test server on localhost:3000 and localhost:8787 only; choose --port 3000 or --port 8787.\n',
    })),
  ];
  for (const expected of cases) {
    const answer = await runTry(expected.args, home);
    assert.equal(answer.code, expected.code, expected.args.join(' '));
    assert.match(answer.stdout, expected.stdout, expected.args.join(' '));
    assert.equal(answer.stderr, expected.stderr, expected.args.join(' '));
  }
});

test("--help names both ports of the station's development scope", async (t) => {
  const answer = await runTry(['--help'], stateHome(t));
  assert.match(answer.stdout, /localhost:3000 and localhost:8787 only/);
});

test('a file fault in its folder gets one sentence naming the path, not a stack trace', async (t) => {
  // Root writes into any read-only folder, so that case runs as another user.
  const uid = process.getuid() === 0 ? 65534 : undefined;
  const cases = [
    {
      name: 'XDG_STATE_HOME is a file',
      setup: (home) => fs.writeFileSync(path.join(home, 'file'), ''),
      stateHome: (home) => path.join(home, 'file'),
      stderr: (home) => `Cannot make the folder ${home}/file/pellomar-try: ${home}/file is a file, not a folder.`,
    },
    {
      name: 'the state folder is a file',
      setup: (home) => fs.writeFileSync(path.join(home, 'pellomar-try'), ''),
      stderr: (home) => `Cannot make the folder ${home}/pellomar-try: it is a file, not a folder.`,
    },
    {
      name: 'the state folder is read-only',
      setup: (home) => {
        fs.chmodSync(home, 0o755);
        fs.mkdirSync(path.join(home, 'pellomar-try'), { mode: 0o555 });
      },
      uid,
      stderr: (home) => `Cannot write ${home}/pellomar-try/state.json.part: permission denied.`,
    },
    {
      name: 'the state folder cannot be entered',
      setup: (home) => {
        fs.chmodSync(home, 0o755);
        fs.mkdirSync(path.join(home, 'pellomar-try'), { mode: 0o000 });
      },
      uid,
      stderr: (home) => `The saved state ${home}/pellomar-try/state.json cannot be reached: permission denied.`,
    },
    {
      name: 'prints is a file',
      setup: (home) => {
        fs.mkdirSync(path.join(home, 'pellomar-try'));
        fs.writeFileSync(path.join(home, 'pellomar-try', 'prints'), '');
      },
      stderr: (home) => `Cannot read the folder ${home}/pellomar-try/prints: it is a file, not a folder.`,
    },
  ];
  for (const fault of cases) {
    const home = stateHome(t);
    fault.setup(home);
    const answer = await runTry(['--port', String(await stationPort())], fault.stateHome?.(home) ?? home, fault);
    assert.equal(answer.code, 1, fault.name);
    assert.equal(answer.stderr, `${fault.stderr(home)}\n`, fault.name);
  }
});

// What JSON.parse says of `text`, as the sentences quote it.
function parserError(text) {
  try {
    JSON.parse(text);
  } catch (error) {
    return error.message;
  }
  throw new Error(`${text} parses`);
}

test('a state that cannot be read is told with the reason; --fresh begins anew and leaves no part file', async (t) => {
  // Root reads any file, so the unreadable one is met as another user.
  const uid = process.getuid() === 0 ? 65534 : undefined;
  const fresh = (why) => `${why}; start with --fresh to begin anew.`;
  const cases = [
    { name: 'not JSON', text: 'not json', why: `it is not JSON (${parserError('not json')})` },
    { name: 'cut short', text: '{"agents": [{"token": "t"}', why: `it is not JSON (${parserError('{"agents": [{"token": "t"}')})` },
    { name: 'empty', text: '', why: `it is not JSON (${parserError('')})` },
    { name: 'a list', text: '[]', why: 'it holds no JSON object' },
    { name: 'agents not a list', text: '{"agents": 5}', why: '"agents" is not a list of stations with a "token" each' },
    { name: 'an agent without a token', text: '{"agents": [{"name": "till"}]}', why: '"agents" is not a list of stations with a "token" each' },
    { name: 'job number not a number', text: '{"nextJob": "7"}', why: '"nextJob" is not a whole number from 1 up' },
    { name: 'printer port out of range', text: '{"printerPort": 70000}', why: '"printerPort" is not a port number' },
    {
      name: 'unreadable',
      make: (file) => {
        fs.writeFileSync(file, '{}', { mode: 0o000 });
        fs.chmodSync(path.dirname(path.dirname(file)), 0o755);
        fs.chmodSync(path.dirname(file), 0o777);
      },
      uid,
      why: 'permission denied',
    },
    { name: 'a link to nothing', make: (file) => fs.symlinkSync('gone.json', file), why: 'it is a link to gone.json, which does not exist' },
    { name: 'a link to itself', make: (file) => fs.symlinkSync('state.json', file), why: 'it is a link that leads round in a loop' },
    { name: 'a pipe', make: (file) => execFileSync('mkfifo', [file]), why: 'it is not a plain file' },
  ];
  for (const fault of cases) {
    const home = stateHome(t);
    const folder = path.join(home, 'pellomar-try');
    const file = path.join(folder, 'state.json');
    fs.mkdirSync(folder);
    (fault.make ?? ((at) => fs.writeFileSync(at, fault.text)))(file);

    const answer = await runTry(['--port', String(await stationPort())], home, fault);
    assert.deepEqual(answer, { code: 1, stdout: '', stderr: `The saved state ${file} cannot be read: ${fresh(fault.why)}\n` }, fault.name);

    const anew = await startTry(t, ['--fresh', '--port', String(await stationPort())], home, fault);
    await anew.stop();
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).agents, [], fault.name);
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.startsWith('state')), ['state.json'], fault.name);
  }
});

test('a state of line breaks and control bytes is quoted on one line, each shown as an escape', async (t) => {
  const home = stateHome(t);
  const folder = path.join(home, 'pellomar-try');
  const file = path.join(folder, 'state.json');
  fs.mkdirSync(folder);
  // A line break, a terminal's clear-screen sequence, NUL, a byte that is not UTF-8, a carriage return.
  fs.writeFileSync(file, Buffer.from([0x61, 0x0a, 0x1b, 0x5b, 0x32, 0x4a, 0x00, 0xff, 0x0d]));
  const answer = await runTry(['--port', String(await stationPort())], home);
  assert.equal(answer.code, 1);
  const sentence = answer.stderr.slice(0, -1);
  assert.equal(answer.stderr.at(-1), '\n');
  assert.doesNotMatch(sentence, /[\p{Cc}\u2028\u2029]/u, 'one line, no control characters');
  assert.ok(sentence.startsWith(`The saved state ${file} cannot be read: it is not JSON (`), sentence);
  assert.ok(sentence.includes('a\\n\\x1b[2J\\x00\ufffd\\r'), sentence);
  assert.ok(sentence.endsWith('); start with --fresh to begin anew.'), sentence);
});

test('a folder where the state belongs is named for removal, with or without --fresh', async (t) => {
  // A quote in the path, which the command to remove it must keep.
  const home = path.join(stateHome(t), "it's");
  const state = path.join(home, 'pellomar-try', 'state.json');
  fs.mkdirSync(path.join(state, 'inside'), { recursive: true });
  const quoted = `'${state.replace("'", "'\\''")}'`;
  for (const args of [[], ['--fresh']]) {
    const answer = await runTry([...args, '--port', String(await stationPort())], home);
    assert.deepEqual(
      answer,
      { code: 1, stdout: '', stderr: `The saved state ${state} is a folder, not a file; remove it (rm -r ${quoted}) to begin anew.\n` },
      args.join(' '),
    );
  }
  assert.deepEqual(fs.readdirSync(path.dirname(state)), ['state.json'], 'the folder is left as it was, and no part file');
  assert.deepEqual(fs.readdirSync(state), ['inside']);
});

test('a print that cannot be saved ends the running server with one sentence', async (t) => {
  const home = stateHome(t);
  const running = await startTry(t, ['--port', String(await stationPort())], home);
  const prints = path.join(home, 'pellomar-try', 'prints');
  fs.rmSync(prints, { recursive: true, force: true });
  fs.writeFileSync(prints, '');
  const [host, port] = running.target.split(':');
  const printer = net.connect(Number(port), host);
  printer.on('error', () => {});
  printer.end('a print');
  assert.deepEqual(await running.ended(), {
    code: 1,
    stderr: `Cannot make the folder ${prints}: it is a file, not a folder.\n`,
  });
});

test('a second scripts/try on the same state says that one runs, and no --fresh takes its state', async (t) => {
  const home = stateHome(t);
  const port = await stationPort();
  const running = await startTry(t, ['--port', String(port)], home);
  const { token } = (await api(port, 'POST', '/pair', { body: { code: running.code, name: 'till' } })).body;
  const state = path.join(home, 'pellomar-try', 'state.json');
  const kept = fs.readFileSync(state, 'utf8');

  const runs = `scripts/try is already running with its state in ${path.dirname(state)}; stop that one first (q or Ctrl-C in its terminal).\n`;
  for (const args of [[], ['--fresh'], ['--port', String(port)], ['--fresh', '--port', String(port)]]) {
    const answer = await runTry(args, home);
    assert.deepEqual(answer, { code: 1, stdout: '', stderr: runs }, args.join(' '));
    assert.equal(fs.readFileSync(state, 'utf8'), kept, `${args.join(' ')}: the running one's state is as it was`);
  }
  assert.equal((await heartbeat(port, token)).status, 200, 'the station is still paired with the running one');

  // The system lets go of the lock however the running one ends.
  await running.kill('SIGKILL');
  const next = await startTry(t, ['--port', String(port)], home);
  assert.equal(next.target, running.target, 'the next one takes the state back');
  assert.equal((await heartbeat(port, token)).status, 200);
  await next.stop();
});
