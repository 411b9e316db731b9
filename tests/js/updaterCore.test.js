import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock } from './fakes/clock.js';
import { createUpdater, describeUpdateError } from '../../src/orchestrator/updaterCore.js';

const SIX_HOURS = 6 * 60 * 60 * 1000;
const HEADERS = { 'User-Agent': 'Quillmere Pellomar/0.3.2' };
const UNREACHABLE = 'the update address could not be reached (check this PC’s internet connection).';
const INTERRUPTED = 'the download was interrupted (check this PC’s internet connection).';
const SIGNATURE =
  'The downloaded update did not pass the signature check, so it was NOT installed. This station keeps running as it is.';

const never = () => new Promise(() => {});

// An update handle as the self-update facility answers it.
function fakeUpdate({ version = '0.4.0', download = async () => {}, install = never } = {}) {
  const handle = {
    version,
    downloads: [],
    installs: 0,
    closed: 0,
    download(onEvent, options) {
      handle.downloads.push(options);
      return download(onEvent);
    },
    install() {
      handle.installs += 1;
      return install();
    },
    close() {
      handle.closed += 1;
      return Promise.resolve();
    },
  };
  return handle;
}

function setup({ dev = false, random = () => 0.5 } = {}) {
  const clock = createFakeClock({ random });
  const world = {
    clock,
    version: async () => '0.3.2',
    check: async () => null,
    checks: [],
    busy: false,
    whenIdle: async () => {},
    station: [],
    lines: [],
    // Each status label, as onChange saw it, without repeats.
    labels: [],
  };
  world.updater = createUpdater({
    currentVersion: () => world.version(),
    isDev: async () => dev,
    check: (options) => {
      world.checks.push(options);
      return world.check(options);
    },
    isBusy: () => world.busy,
    hold: () => world.station.push('hold'),
    release: () => world.station.push('release'),
    whenIdle: () => world.whenIdle(),
    clock,
    log: (line) => {
      world.lines.push(line);
      return world.writing?.(line);
    },
    onChange: () => {
      const { label } = world.updater.getStatus();
      if (world.labels.at(-1) !== label) world.labels.push(label);
    },
  });
  world.status = () => world.updater.getStatus();
  return world;
}

test('describeUpdateError', () => {
  const cases = [
    ['minisign: signature verification failed', 'download', SIGNATURE],
    [new Error('The PUBLIC KEY could not be decoded'), 'check', SIGNATURE],
    ['bad publickey', 'install', SIGNATURE],
    ['public  key', 'install', 'public  key'],
    ['Could not fetch a valid release JSON from the remote', 'check', 'no update information was found at the update address yet.'],
    ['server answered 404', 'check', 'no update information was found at the update address yet.'],
    ['Not Found', 'check', 'no update information was found at the update address yet.'],
    ['server answered 404', 'download', 'server answered 404'],
    ['error sending request for url (https://downloads.quillmere.example/pellomar/latest.json)', 'check', UNREACHABLE],
    ['DNS lookup failed', 'check', UNREACHABLE],
    ['operation timed out', 'download', INTERRUPTED],
    ['TLS handshake: certificate verify failed', 'download', INTERRUPTED],
    ['connection reset (os error 10054)', 'check', UNREACHABLE],
    ['error sending request: connection refused', 'install', 'error sending request: connection refused'],
    [{ message: '' }, 'install', '[object Object]'],
    ['Hosta updater: installer exited; HOSTA gave up', 'install', 'app updater: installer exited; app gave up'],
    [42, 'download', '42'],
  ];
  for (const [error, phase, sentence] of cases) assert.equal(describeUpdateError(error, phase), sentence, `${error} / ${phase}`);
});

// The causes the native HTTP client gives for each kind of failure, word for word as its own
// tests produce them on loopback.
const NATIVE_SENDING_CAUSES = [
  'dns error: the host name could not be resolved',
  'connection refused',
  'connection reset by peer',
  'operation timed out',
  'tls handshake failed: operation timed out',
  'tls handshake failed: wrong version number',
  'tls handshake failed: certificate verify failed (certificate has expired)',
  'tls handshake failed: certificate verify failed (unable to get local issuer certificate)',
  'tls handshake failed: certificate verify failed (X509 verify error 7)',
];
const NATIVE_READING_CAUSES = [
  'operation timed out',
  'connection reset by peer',
  'connection closed before the message was complete',
];

test('describeUpdateError reads every network failure of the native client as one', () => {
  const url = 'https://downloads.quillmere.example/pellomar/latest.json';
  const texts = [
    ...NATIVE_SENDING_CAUSES.map((cause) => `error sending request for url (${url}): ${cause}`),
    ...NATIVE_READING_CAUSES.map((cause) => `error reading the response body from url (${url}): ${cause}`),
  ];
  for (const text of texts) {
    assert.equal(describeUpdateError(text, 'check'), UNREACHABLE, text);
    assert.equal(describeUpdateError(text, 'download'), INTERRUPTED, text);
    assert.equal(describeUpdateError(text, 'install'), text, text);
  }
});

test('before any check', () => {
  const { status } = setup();
  assert.deepEqual(status(), {
    state: 'idle',
    availableVersion: null,
    percent: null,
    checkedAt: null,
    reason: null,
    currentVersion: null,
    busy: false,
    label: 'Check for updates...',
    message: 'Not checked yet. The station checks a minute after it starts, then every few hours.',
  });
});

test('the first check 60 s after start, then 6 hours plus jitter after each run', async () => {
  const world = setup();
  const { clock, updater, status } = world;
  updater.start();
  updater.start();
  await clock.advance(59999);
  assert.equal(world.checks.length, 0);
  await clock.advance(1);
  assert.deepEqual(world.checks, [{ timeout: 30000, headers: HEADERS }]);
  assert.deepEqual(world.lines, ['[update] checking (start-up); this is version 0.3.2', '[update] version 0.3.2 is the newest']);
  assert.deepEqual(status(), {
    state: 'up-to-date',
    availableVersion: null,
    percent: null,
    checkedAt: new Date(60000).toISOString(),
    reason: null,
    currentVersion: '0.3.2',
    busy: false,
    label: 'Check for updates...',
    message: 'Up to date. Version 0.3.2 is the newest.',
  });
  assert.deepEqual(clock.pending(), [SIX_HOURS + 450000]);
  await clock.advance(SIX_HOURS + 450000);
  assert.equal(world.checks.length, 2);
  assert.equal(world.lines[2], '[update] checking (scheduled); this is version 0.3.2');

  // A manual check pushes the next scheduled one away.
  await clock.advance(3600000);
  const { started, done } = updater.checkNow();
  assert.equal(started, true);
  await done;
  assert.equal(world.lines.at(-2), '[update] checking (manual); this is version 0.3.2');
  assert.deepEqual(clock.pending(), [SIX_HOURS + 450000]);
});

test('the jitter is a whole number of milliseconds below 15 minutes', async () => {
  for (const [random, jitter] of [[0, 0], [0.25, 225000], [0.9999999, 899999]]) {
    const { clock, updater } = setup({ random: () => random });
    updater.start();
    await clock.advance(60000);
    assert.deepEqual(clock.pending(), [SIX_HOURS + jitter]);
  }
});

test('download progress 25, 50, 75, 100; without a length no percentage', async () => {
  const cases = [
    [{ contentLength: 1000 }, ['Update: downloading...', 'Update: downloading 25%', 'Update: downloading 50%', 'Update: downloading 75%', 'Update: downloading 100%']],
    [{}, ['Update: downloading...']],
    [{ contentLength: 0 }, ['Update: downloading...']],
  ];
  for (const [started, labels] of cases) {
    const world = setup();
    let finish;
    const messages = [];
    world.check = async () =>
      fakeUpdate({
        download: async (onEvent) => {
          onEvent({ event: 'Started', data: started });
          for (let i = 0; i < 4; i += 1) {
            onEvent({ event: 'Progress', data: { chunkLength: 250 } });
            messages.push(world.status().message);
          }
          onEvent({ event: 'Progress', data: {} });
          onEvent({ event: 'Finished' });
          await new Promise((resolve) => {
            finish = resolve;
          });
        },
      });
    world.updater.checkNow();
    await world.clock.settle();
    assert.deepEqual(world.labels, ['Update: checking...', ...labels], JSON.stringify(started));
    if (started.contentLength) assert.equal(messages[0], 'Downloading version 0.4.0 (25%)...');
    else assert.equal(messages[0], 'Downloading version 0.4.0...');
    finish();
  }
});

test('checkNow is refused while a run is under way', async () => {
  const world = setup();
  world.check = async () => fakeUpdate({ download: never });
  const first = world.updater.checkNow();
  assert.equal(first.started, true);
  await world.clock.settle();
  assert.equal(world.status().state, 'downloading');
  const second = world.updater.checkNow();
  assert.equal(second.started, false);
  assert.equal(second.status.state, 'downloading');
  assert.equal(second.status.busy, true);
  await second.done;
  assert.equal(world.checks.length, 1);
});

test('wait for a moment with nothing printing: busy, hold, idle, re-check, then install', async () => {
  const world = setup();
  const { clock, updater, status } = world;
  const handle = fakeUpdate();
  world.check = async () => handle;
  world.busy = true;
  let idleWaits = 0;
  world.whenIdle = async () => {
    idleWaits += 1;
    // A test print starts while the first wait for idle runs.
    if (idleWaits === 1) world.busy = true;
  };
  updater.checkNow();
  await clock.settle();
  assert.equal(status().state, 'waiting');
  assert.equal(status().label, 'Update: restarts when idle');
  assert.equal(
    status().message,
    'Version 0.4.0 is downloaded and checked. The station restarts to install it as soon as nothing is printing, and stays paired.',
  );
  assert.deepEqual(world.station, []);

  world.busy = false;
  await clock.advance(5000);
  assert.deepEqual(world.station, ['hold', 'release'], 'backed off: something began meanwhile');
  assert.equal(status().state, 'waiting');
  world.busy = false;
  await clock.advance(4999);
  assert.equal(handle.installs, 0);
  await clock.advance(1);
  assert.deepEqual(world.station, ['hold', 'release', 'hold']);
  assert.equal(handle.installs, 1);
  assert.equal(status().state, 'installing');
  assert.equal(status().label, 'Update: restarting...');
  assert.equal(status().message, 'Installing version 0.4.0. The station is restarting now and comes back by itself.');
  assert.equal(updater.isInstalling(), true);
  assert.deepEqual(handle.downloads, [{ timeout: 600000, headers: HEADERS }]);
  assert.deepEqual(world.lines, [
    '[update] checking (manual); this is version 0.3.2',
    '[update] version 0.4.0 is available; downloading',
    '[update] version 0.4.0 downloaded and verified; waiting for a moment with nothing printing',
    '[update] nothing printing; installing version 0.4.0 (the station restarts now)',
  ]);
});

test('the installing line is written before the installer starts, since the program ends in it', async () => {
  const world = setup();
  const { clock, updater } = world;
  const handle = fakeUpdate();
  world.check = async () => handle;
  let written;
  world.writing = (line) => (line.startsWith('[update] nothing printing') ? new Promise((done) => (written = done)) : undefined);
  updater.checkNow();
  await clock.settle();
  assert.equal(world.lines.at(-1), '[update] nothing printing; installing version 0.4.0 (the station restarts now)');
  assert.equal(handle.installs, 0, 'the line is still being written');
  written();
  await clock.settle();
  assert.equal(handle.installs, 1);
});

test('an install that neither ends the program nor fails releases the station after 5 minutes', async () => {
  const world = setup();
  const { clock, updater, status } = world;
  world.check = async () => fakeUpdate();
  updater.start();
  await clock.advance(60000);
  assert.equal(status().state, 'installing');
  await clock.advance(299999);
  assert.deepEqual(world.station, ['hold']);
  await clock.advance(1);
  assert.deepEqual(world.station, ['hold', 'release']);
  assert.equal(world.lines.at(-1), '[update] the installer did not end the app within 5 minutes; releasing the station');
  assert.equal(status().state, 'installing');
  assert.equal(updater.checkNow().started, false);
  await clock.advance(2 * SIX_HOURS);
  assert.equal(world.checks.length, 1, 'no further check until the program restarts');
});

test('an install that fails or returns releases the station and ends in "failed"', async () => {
  const cases = [
    [() => Promise.reject('failed to start the installer: access denied (os error 5)'), 'failed to start the installer: access denied (os error 5)'],
    [async () => null, 'the installer started but the app did not restart'],
  ];
  for (const [install, reason] of cases) {
    const world = setup();
    const handle = fakeUpdate({ install });
    world.check = async () => handle;
    await world.updater.checkNow().done;
    assert.deepEqual(world.station, ['hold', 'release']);
    assert.equal(handle.closed, 1);
    const status = world.status();
    assert.deepEqual([status.state, status.reason, status.availableVersion, status.checkedAt], ['failed', reason, '0.4.0', new Date(0).toISOString()]);
    assert.equal(status.message, `Could not update: ${reason}`);
    assert.equal(world.lines.at(-1), `[update] install failed: ${reason}`);
    await world.clock.advance(300000);
    assert.deepEqual(world.station, ['hold', 'release'], 'the hold limit was cancelled');
  }
});

test('check and download failures', async () => {
  const cases = [
    {
      check: () => Promise.reject('error sending request for url (https://downloads.quillmere.example/pellomar/latest.json)'),
      state: 'failed',
      reason: UNREACHABLE,
      line: '[update] check failed: error sending request for url (https://downloads.quillmere.example/pellomar/latest.json)',
    },
    {
      check: () => Promise.reject('the updater does not have any endpoints set'),
      state: 'disabled',
      reason: 'Updates are switched off in this build.',
      line: '[update] check failed: the updater does not have any endpoints set',
    },
    {
      check: never,
      wait: 45000,
      state: 'failed',
      reason: UNREACHABLE,
      line: '[update] check failed: timed out waiting for the update address',
    },
    {
      check: async () => fakeUpdate({ download: () => Promise.reject('minisign signature verification failed') }),
      state: 'failed',
      reason: SIGNATURE,
      line: '[update] download failed: minisign signature verification failed',
      closed: 1,
    },
    {
      check: async () => fakeUpdate({ download: never }),
      wait: 630000,
      state: 'failed',
      reason: INTERRUPTED,
      line: '[update] download failed: timed out downloading the update',
      closed: 1,
    },
    {
      // The update server's texts: one line each, escaped, then cut to 300 bytes with the mark.
      check: async () =>
        fakeUpdate({ version: '9\n[process] x', download: () => Promise.reject(`bad signature\r\n${'e'.repeat(1 << 20)}`) }),
      state: 'failed',
      reason: SIGNATURE,
      line: `[update] download failed: bad signature\\r\\n${'e'.repeat(250)}… [${(1 << 20) + 15 - 265} characters left out]`,
      closed: 1,
    },
  ];
  for (const { check, wait = 0, state, reason, line, closed } of cases) {
    const world = setup();
    let handle = null;
    world.check = async () => (handle = await check());
    world.updater.checkNow();
    if (wait > 0) {
      await world.clock.advance(wait - 1);
      assert.ok(world.status().busy, `${line}: still waiting`);
    }
    await world.clock.advance(wait === 0 ? 0 : 1);
    const status = world.status();
    assert.deepEqual(
      [status.state, status.reason, status.percent, status.checkedAt],
      [state, reason, null, new Date(wait).toISOString()],
      line,
    );
    assert.equal(status.busy, false);
    assert.equal(status.label, 'Check for updates...');
    assert.equal(status.message, state === 'failed' ? `Could not update: ${reason}` : reason);
    assert.equal(world.lines.at(-1), line);
    for (const written of world.lines) assert.doesNotMatch(written, /[\r\n]/, line);
    if (handle?.version.includes('\n')) assert.ok(world.lines.includes('[update] version 9\\n[process] x is available; downloading'));
    if (closed !== undefined) assert.equal(handle.closed, closed);
  }
});

test('a development run is never checked', async () => {
  const world = setup({ dev: true });
  world.updater.start();
  await world.clock.advance(60000);
  const { state, reason, message, checkedAt } = world.status();
  assert.deepEqual([state, reason, message, checkedAt], [
    'disabled',
    'Updates are not checked in a development run.',
    'Updates are not checked in a development run.',
    null,
  ]);
  await world.updater.checkNow().done;
  assert.equal(world.checks.length, 0);
  assert.deepEqual(world.lines, []);
});

test('stop: a waiting update gives up at its next look and nothing more is scheduled', async () => {
  const world = setup();
  const handle = fakeUpdate();
  world.check = async () => handle;
  world.busy = true;
  world.updater.start();
  await world.clock.advance(60000);
  assert.equal(world.status().state, 'waiting');
  world.updater.stop();
  await world.clock.advance(5000);
  assert.equal(handle.closed, 1);
  assert.equal(handle.installs, 0);
  assert.equal(world.status().state, 'waiting');
  assert.deepEqual(world.clock.pending(), []);
});

test('a failed version question keeps the version known before', async () => {
  const world = setup();
  await world.updater.checkNow().done;
  world.version = () => Promise.reject('no version');
  await world.updater.checkNow().done;
  assert.equal(world.status().currentVersion, '0.3.2');
  assert.deepEqual(world.checks.at(-1), { timeout: 30000, headers: HEADERS });

  const fresh = setup();
  fresh.version = () => Promise.reject('no version');
  await fresh.updater.checkNow().done;
  assert.equal(fresh.status().message, 'Up to date. Version this version is the newest.');
  assert.deepEqual(fresh.checks[0].headers, { 'User-Agent': 'Quillmere Pellomar' });
});
