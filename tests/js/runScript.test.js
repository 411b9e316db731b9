// scripts/run: its command line, answered before anything is installed, built or started, and
// what it starts when a copy of the station runs already and when none does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RUN = fileURLToPath(new URL('../../scripts/run', import.meta.url));
const REPO = fileURLToPath(new URL('../..', import.meta.url));

test('scripts/run answers --help with its usage and a wrong option with one sentence', () => {
  const cases = [
    { args: ['--help'], status: 0, stdout: /^Usage: scripts\/run \[--display NAME \| --virtual\]\n[^]*\$DISPLAY/, stderr: '' },
    { args: ['--display'], status: 2, stdout: /^$/, stderr: 'scripts/run: --display needs a display name, such as :0.\n' },
    { args: ['--display', ':5', '--bogus'], status: 2, stdout: /^$/, stderr: 'scripts/run: unknown option --bogus; scripts/run --help lists them.\n' },
  ];
  for (const expected of cases) {
    // The time limit stops a script that went on to build and start the station.
    const answer = spawnSync(RUN, expected.args, { encoding: 'utf8', timeout: 20000 });
    assert.equal(answer.status, expected.status, expected.args.join(' '));
    assert.match(answer.stdout, expected.stdout, expected.args.join(' '));
    assert.equal(answer.stderr, expected.stderr, expected.args.join(' '));
  }
});

// A checkout of scripts/run whose installing and building are done, with the built hand-over
// tool, a station program that only notes its start, and display tools on PATH that do the same.
function runCheckout(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'run-script-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const tool = path.join(REPO, 'build', 'bin', 'pellomar-hand-over');
  assert.ok(fs.existsSync(tool), `${tool} is missing: run scripts/build first`);
  const started = path.join(root, 'started');
  const write = (file, text) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, `#!/usr/bin/env bash\n${text}\n`, { mode: 0o755 });
  };
  fs.mkdirSync(path.join(root, 'build', 'bin'), { recursive: true });
  fs.mkdirSync(path.join(root, 'scripts'));
  fs.copyFileSync(RUN, path.join(root, 'scripts', 'run'));
  fs.symlinkSync(tool, path.join(root, 'build', 'bin', 'pellomar-hand-over'));
  for (const name of ['install-deps', 'build']) write(path.join(root, 'scripts', name), 'exit 0');
  const note = (name) => `echo ${name} >>'${started}'`;
  write(path.join(root, 'build', 'bin', 'pellomar'), note('pellomar'));
  write(path.join(root, 'shims', 'Xvfb'), `${note('Xvfb')}\necho 99 >&3\nexec sleep 60`);
  write(path.join(root, 'shims', 'trayer'), `${note('trayer')}\nexec sleep 60`);
  write(path.join(root, 'shims', 'xdotool'), '[ "$1" = getdisplaygeometry ] && echo 1280 800\nexit 0');

  const runtime = path.join(root, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = {
    PATH: `${path.join(root, 'shims')}:${process.env.PATH}`,
    HOME: path.join(root, 'home'),
    XDG_RUNTIME_DIR: runtime,
    XDG_CACHE_HOME: path.join(root, 'cache'),
  };
  return {
    root,
    guard: path.join(runtime, 'com.quillmere.pellomar-sim'),
    started: () => (fs.existsSync(started) ? fs.readFileSync(started, 'utf8').split('\n').filter(Boolean) : []),
    run: (args) =>
      new Promise((resolve) => {
        const child = spawn(path.join(root, 'scripts', 'run'), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
        let stdout = '';
        let stderr = '';
        child.stdout.on('data', (chunk) => (stdout += chunk));
        child.stderr.on('data', (chunk) => (stderr += chunk));
        child.on('exit', (status) => resolve({ status, stdout, stderr }));
      }),
  };
}

// The running copy's side of the single-instance guard: it notes what each start hands over and,
// unless it stands for an earlier version, answers that it took it.
async function runningCopy(t, guard, { answers }) {
  const handedOver = [];
  const server = net.createServer((socket) => {
    let text = '';
    socket.on('error', () => {}); // a start that hangs up before the answer
    socket.on('data', (chunk) => (text += chunk));
    socket.on('end', () => {
      handedOver.push(JSON.parse(text));
      if (answers) socket.end('taken\n');
      else socket.end();
    });
  });
  await new Promise((resolve) => server.listen(guard, resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return handedOver;
}

// A running copy that is stopped: its socket is there and queues connections, and nothing reads them.
async function stoppedCopy(t, guard) {
  const listen = `require('net').createServer(() => {}).listen(process.argv[1], () => console.log('ready'))`;
  const child = spawn(process.execPath, ['-e', listen, guard], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  await once(child.stdout, 'data');
  process.kill(child.pid, 'SIGSTOP');
}

const NO_DISPLAY_HERE =
  'scripts/run started no display and no tray for it; to start it here, choose Quit in its tray menu first.\n';

test('a second scripts/run hands over to the running station, starts no display for it and says what it learned', async (t) => {
  const cases = [
    {
      name: 'the running copy says it took the start',
      copy: (t, guard) => runningCopy(t, guard, { answers: true }),
      answer: {
        status: 0,
        stdout: `The station is already running: its Settings window opened on the display where it runs.\n${NO_DISPLAY_HERE}`,
        stderr: '',
      },
    },
    {
      name: 'a copy of an earlier version reads it and says nothing',
      copy: (t, guard) => runningCopy(t, guard, { answers: false }),
      answer: {
        status: 0,
        stdout:
          'The station is already running and was asked to open its Settings window on the display where it\n' +
          'runs; it does not say whether it did (a copy of an earlier version does not).\n' +
          NO_DISPLAY_HERE,
        stderr: '',
      },
    },
    {
      name: 'a stopped copy',
      copy: stoppedCopy,
      answer: {
        status: 1,
        stdout: '',
        stderr: 'scripts/run: a copy of the station runs but does not answer (stopped or hung?); end it first.\n',
      },
    },
  ];
  for (const { name, copy, answer } of cases) {
    const checkout = runCheckout(t);
    const handedOver = await copy(t, checkout.guard);
    assert.deepEqual(await checkout.run(['--virtual']), answer, name);
    assert.deepEqual(checkout.started(), [], `${name}: no Xvfb, tray or second program`);
    if (handedOver) assert.deepEqual(handedOver, [{ arguments: [], workingFolder: checkout.root }], name);
  }
});

test('with no station running, or only the socket file of one that crashed, scripts/run starts it', async (t) => {
  const cases = [
    { name: 'nothing there', leave: () => {} },
    {
      name: 'a crashed copy left its socket',
      leave: (guard) => {
        const crash = `require('net').createServer().listen(process.argv[1], () => process.kill(process.pid, 'SIGKILL'))`;
        spawnSync(process.execPath, ['-e', crash, guard]);
        assert.ok(fs.lstatSync(guard).isSocket());
      },
    },
  ];
  for (const { name, leave } of cases) {
    const checkout = runCheckout(t);
    leave(checkout.guard);
    const answer = await checkout.run(['--virtual']);
    assert.equal(answer.status, 0, name);
    assert.match(answer.stdout, /^The station runs on the virtual display :99, its icon in the tray started at the top right\.$/m, name);
    assert.deepEqual(checkout.started(), ['Xvfb', 'trayer', 'pellomar'], name);
  }
});
