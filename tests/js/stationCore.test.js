import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock } from './fakes/clock.js';
import { createFakeTransport } from './fakes/transport.js';
import { createJobServer, httpError } from './fakes/jobServer.js';
import { DAY_SCENARIOS, lineBytes, runLogDay } from './fakes/relayLogDay.js';
import {
  MAX_JOBS_PER_DRAIN,
  alertsText,
  createStation,
  isInvalidTokenError,
  printerSignature,
  reportedPrinters,
} from '../../src/orchestrator/stationCore.js';
import { createSerialQueue } from '../../src/orchestrator/serialQueue.js';

const KITCHEN = { id: 'k', name: 'Kitchen', target: 'SP310RAW', language: 'tspl', orientation: 'normal' };
const BAR = { id: 'b', name: 'Bar', target: '10.0.0.5:9100', language: 'escpos', orientation: 'normal' };

// The relay client's own lines, left out where a test looks at the station's.
const RELAY_LINE =
  /^(relay client|connecting to|socket |hello agentId|hint: job|reconnect in|connect failed|connect still|no relay|ignored|connect refused|closed by server|alive:|pong rtt|ping timer)/;

const job = (jobId) => ({ jobId, target: 'SP310RAW', language: 'tspl', documentType: 'kot', payload: {} });

function setup() {
  const clock = createFakeClock();
  const transport = createFakeTransport({ autoPong: true });
  const server = createJobServer();
  const world = {
    clock,
    transport,
    server,
    config: { apiBaseUrl: 'http://localhost:3000', pairing: { token: 'tok', outletId: 'o1' }, printers: [KITCHEN] },
    printed: [],
    // When set, each print waits for the test to call the resolver it pushes here.
    printGates: null,
    // Jobs whose id is a key here fail with that reason, as the orchestrator answers them.
    refusals: {},
    unpaired: [],
    // The claimed jobs the station said it was done with, in order.
    done: [],
    lines: [],
    changes: 0,
  };
  world.station = createStation({
    loadConfig: async () => world.config,
    http: server.http,
    printJob: async (printJob) => {
      if (world.printGates !== null) await new Promise((resolve) => world.printGates.push(resolve));
      const reason = world.refusals[printJob.jobId];
      if (reason !== undefined) return { ok: false, error: reason };
      world.printed.push(printJob.jobId);
      return { ok: true };
    },
    identity: async () => ({ appVersion: '0.3.2', os: 'test-engine' }),
    onUnpaired: async (message) => {
      world.unpaired.push(message);
    },
    onJobDone: (doneJob) => {
      world.done.push(doneJob.jobId);
    },
    relayTransport: transport,
    clock,
    log: (line) => world.lines.push(line),
    onChange: () => {
      world.changes += 1;
    },
  });
  let seen = 0;
  // The station's lines written since the last call.
  world.newLines = () => world.lines.slice(seen, (seen = world.lines.length)).filter((line) => !RELAY_LINE.test(line));
  world.mode = () => world.station.getStatus().mode;
  return world;
}

// A started station whose relay socket has said hello; the connect catch-up has run.
async function inRelayMode(hello = {}) {
  const world = setup();
  world.station.start();
  await world.clock.settle();
  world.transport.last().answer();
  await world.clock.settle();
  world.transport.last().hello(hello);
  await world.station.idle();
  await world.clock.settle();
  assert.equal(world.mode(), 'relay');
  return world;
}

// A started station whose server has no relay: it polls every 20 s.
async function inFallbackMode() {
  const world = setup();
  world.station.start();
  await world.clock.settle();
  world.transport.last().refuse('HTTP error: 404 Not Found');
  await world.station.idle();
  await world.clock.settle();
  return world;
}

test('serial queue: one task at a time, in order, through failures', async () => {
  const queue = createSerialQueue();
  const order = [];
  const gates = [];
  const gated = (name) => () =>
    new Promise((resolve) => {
      order.push(`start ${name}`);
      gates.push(() => {
        order.push(`end ${name}`);
        resolve(name);
      });
    });
  const first = queue.run(gated('a'));
  const second = queue.run(async () => {
    order.push('start b');
    throw new Error('b failed');
  });
  const third = queue.run(gated('c'));
  assert.equal(queue.size(), 3);
  const idleBefore = queue.idle();
  await new Promise(setImmediate);
  assert.deepEqual(order, ['start a']);
  gates.shift()();
  assert.equal(await first, 'a');
  await assert.rejects(second, { message: 'b failed' });
  await new Promise(setImmediate);
  assert.equal(queue.size(), 1);
  const late = queue.run(async () => order.push('d'));
  gates.shift()();
  await idleBefore;
  assert.equal(await third, 'c');
  await late;
  await queue.idle();
  assert.deepEqual(order, ['start a', 'end a', 'start b', 'start c', 'end c', 'd']);
  assert.equal(queue.size(), 0);
});

test('reported printers, signatures, the 401 test', () => {
  assert.deepEqual(reportedPrinters([KITCHEN, { ...BAR, language: '' }]), [
    { name: 'SP310RAW', language: 'tspl' },
    { name: '10.0.0.5:9100', language: 'tspl' },
  ]);
  assert.deepEqual(reportedPrinters(undefined), []);
  assert.equal(printerSignature([KITCHEN]), '[{"name":"SP310RAW","language":"tspl"}]');
  assert.equal(
    printerSignature([KITCHEN]),
    printerSignature([{ ...KITCHEN, id: 'other', name: 'Renamed', orientation: 'flipped', paperWidth: '80' }]),
  );
  assert.notEqual(printerSignature([KITCHEN]), printerSignature([{ ...KITCHEN, language: 'escpos' }]));

  const cases = [
    [httpError('x', 401), true],
    [httpError('x', '401'), false],
    [httpError('x', 403), false],
    ['HTTP 401', false],
    [null, false],
    [undefined, false],
  ];
  for (const [error, expected] of cases) assert.equal(isInvalidTokenError(error), expected);
});

test('alertsText', () => {
  const cases = [
    [null, 'off'],
    [{ mode: 'stopped', relay: { phase: 'connected' } }, 'off'],
    [{ mode: 'relay', relay: { phase: 'connected' } }, 'connected (relay)'],
    [{ mode: 'fallback', relay: { phase: 'no-relay' } }, 'not on this server (checking every 20 s)'],
    [{ mode: 'fallback', relay: { phase: 'replaced-wait' } }, 'another copy of this station is connected (checking every 20 s)'],
    [{ mode: 'fallback', relay: { phase: 'checking-pairing' } }, 'checking the pairing (checking every 20 s)'],
    [{ mode: 'fallback', relay: { phase: 'retry-wait' } }, 'reconnecting (checking every 20 s)'],
    [{ mode: 'fallback', relay: { phase: 'awaiting-hello' } }, 'connecting (checking every 20 s)'],
    [{ mode: 'fallback' }, 'connecting (checking every 20 s)'],
  ];
  for (const [status, text] of cases) assert.equal(alertsText(status), text, JSON.stringify(status));
});

test('fallback mode: a heartbeat and one claim at start and every 20 s', async () => {
  const world = await inFallbackMode();
  const { clock, server, station } = world;
  assert.deepEqual(world.newLines(), ['station started: checking every 20 s until the relay says hello']);
  assert.deepEqual([server.heartbeats.length, server.claims], [1, 1]);
  assert.deepEqual(server.heartbeats[0], {
    apiBaseUrl: 'http://localhost:3000',
    token: 'tok',
    reportedPrinters: [{ name: 'SP310RAW', language: 'tspl' }],
    appVersion: '0.3.2',
    os: 'test-engine',
  });
  server.jobs.push(job('j1'), job('j2'));
  await clock.advance(19999);
  assert.equal(server.claims, 1);
  await clock.advance(1);
  await clock.advance(20000);
  assert.deepEqual([server.heartbeats.length, server.claims, world.printed], [3, 3, ['j1', 'j2']]);
  const status = station.getStatus();
  assert.equal(status.mode, 'fallback');
  assert.equal(status.pollState.lastError, null);
  assert.equal(status.pollState.lastAt.getTime(), clock.now());
  assert.deepEqual(status.counters, { heartbeats: 3, claims: 3, printed: 2, hints: 0 });
  assert.equal(status.relay.phase, 'no-relay');
  assert.equal(alertsText(status), 'not on this server (checking every 20 s)');
  assert.equal(status.queued, 0);
});

test('relay mode: one heartbeat and a catch-up drain on connect, no polling, safety drains', async () => {
  const world = setup();
  const { clock, server, station, transport } = world;
  station.start();
  await station.idle();
  server.jobs.push(job('old1'), job('old2'));
  transport.last().answer();
  await clock.settle();
  transport.last().hello({ safetyPollMs: 120000 });
  await station.idle();
  assert.equal(world.mode(), 'relay');
  assert.deepEqual(world.newLines(), [
    'station started: checking every 20 s until the relay says hello',
    'relay mode: no 20 s polling; safety drain every 120 s',
    'connect catch-up: 2 job(s) printed',
  ]);
  assert.deepEqual(world.printed, ['old1', 'old2']);
  assert.equal(server.heartbeats.length, 2, "the start's poll and the connect's catch-up");

  const claims = server.claims;
  await clock.advance(119999);
  assert.deepEqual([server.heartbeats.length, server.claims], [2, claims], 'no polling in relay mode');
  await clock.advance(1);
  assert.deepEqual(world.newLines(), ['safety drain: 0 job(s) printed']);
  assert.deepEqual([server.heartbeats.length, server.claims], [2, claims + 1], 'a safety drain sends no heartbeat');
  assert.equal(station.getStatus().safetyPollMs, 120000);
  assert.equal(alertsText(station.getStatus()), 'connected (relay)');
});

test('hints: the hinted job, nothing queued, another job and a drain, a burst in order', async () => {
  const world = await inRelayMode();
  const { clock, server, station, transport } = world;
  world.newLines();
  world.printed.length = 0;
  const socket = transport.last();

  server.jobs.push(job('j1'));
  socket.job('j1');
  await station.idle();
  socket.job('j2');
  await station.idle();
  server.jobs.push(job('older'), job('j3'), job('j4'));
  socket.job('j3');
  await station.idle();
  assert.deepEqual(world.newLines(), [
    'hint j1: printed in 0 ms',
    'hint j2: nothing queued (already claimed)',
    'hint j3: claimed older instead -- draining',
    'hint j3: 3 job(s) printed',
  ]);
  assert.deepEqual(world.printed, ['j1', 'older', 'j3', 'j4']);

  server.jobs.push(job('a'), job('b'));
  for (const id of ['a', 'b', 'c']) socket.job(id);
  assert.equal(station.getStatus().queued, 3);
  await station.idle();
  await clock.settle();
  assert.deepEqual(world.newLines(), ['hint a: printed in 0 ms', 'hint b: printed in 0 ms', 'hint c: nothing queued (already claimed)']);
  assert.equal(station.getStatus().counters.hints, 6);
});

test('jobs that fail are logged as failed with their reason, and counted apart from the printed ones', async () => {
  const world = await inRelayMode();
  const { clock, server, station, transport } = world;
  world.newLines();
  const socket = transport.last();
  const NO_PRINTER = 'No printer configured on this machine for "NOPE".';
  const REFUSED = 'Could not connect to the printer at 127.0.0.1:9101: Connection refused.';
  world.refusals = { j5: NO_PRINTER, older: REFUSED, j7: REFUSED, s1: REFUSED };

  server.jobs.push(job('j5'));
  socket.job('j5');
  await station.idle();
  server.jobs.push(job('older'), job('j6'));
  socket.job('j6');
  await station.idle();
  server.jobs.push(job('old'), job('j7'), job('j8'));
  socket.job('j7');
  await station.idle();
  assert.deepEqual(world.newLines(), [
    `hint j5 failed: ${NO_PRINTER}`,
    `hint j6: job older failed: ${REFUSED}`,
    'hint j6: claimed older instead -- draining',
    'hint j6: 1 job(s) printed, 1 failed',
    'hint j7: claimed old instead -- draining',
    `hint j7 drain: job j7 failed: ${REFUSED}`,
    'hint j7: 2 job(s) printed, 1 failed',
  ]);
  assert.equal(station.getStatus().pollState.lastError, null, 'a refused job is not a failure of the queue work');

  server.jobs.push(job('s1'), job('s2'));
  await clock.advance(600000);
  assert.deepEqual(world.newLines(), [`safety drain: job s1 failed: ${REFUSED}`, 'safety drain: 1 job(s) printed, 1 failed']);
  assert.deepEqual(world.printed, ['j6', 'old', 'j8', 's2']);

  const fallback = await inFallbackMode();
  fallback.newLines();
  fallback.refusals = { p1: NO_PRINTER };
  fallback.server.jobs.push(job('p1'));
  await fallback.clock.advance(20000);
  assert.deepEqual(fallback.newLines(), [`poll: job p1 failed: ${NO_PRINTER}`]);
});

test('a drain stops after 200 jobs, and at a job handed out twice', async () => {
  const world = setup();
  const { clock, server, station, transport } = world;
  station.start();
  await station.idle();
  world.newLines();
  let made = 0;
  server.jobs = () => job(`j${(made += 1)}`);
  transport.last().answer();
  transport.last().hello();
  await clock.settle();
  await station.idle();
  assert.deepEqual(world.newLines(), [
    'relay mode: no 20 s polling; safety drain every 600 s',
    'connect catch-up: stopped after 200 jobs; the next drain continues',
    'connect catch-up: 200 job(s) printed',
  ]);
  assert.equal(world.printed.length, MAX_JOBS_PER_DRAIN);
  assert.equal(server.claims, MAX_JOBS_PER_DRAIN + 1, "the start's poll and 200 claims");

  server.jobs = () => job('same');
  world.printed.length = 0;
  await station.checkNow();
  assert.deepEqual(world.newLines(), ['check now: the server handed out job same twice -- stopping this drain']);
  assert.deepEqual(world.printed, ['same'], 'the repeated job is not printed again');
});

test('every claimed job is done once the station has finished with it, printed, refused or left', async () => {
  const world = await inRelayMode();
  const { server, station, transport } = world;
  const socket = transport.last();
  world.refusals = { j2: 'No printer configured on this machine for "NOPE".' };
  world.printGates = [];
  server.jobs.push(job('j1'));
  socket.job('j1');
  await world.clock.settle();
  assert.deepEqual(world.done, [], 'not while it prints');
  world.printGates.shift()();
  await world.clock.settle();
  assert.deepEqual(world.done, ['j1']);
  world.printGates = null;

  server.jobs.push(job('j2'), job('older'), job('j3'));
  socket.job('j2');
  socket.job('j3');
  await station.idle();
  server.jobs = () => job('same');
  await station.checkNow();
  assert.deepEqual(world.done, ['j1', 'j2', 'older', 'j3', 'same', 'same'], 'the repeated job too, unprinted');

  const fallback = await inFallbackMode();
  fallback.server.jobs.push(job('p1'));
  await fallback.clock.advance(20000);
  assert.deepEqual(fallback.done, ['p1']);
});

test('relay mode: a failed task brings a catch-up every 20 s until one succeeds; one line per run of texts', async () => {
  const world = await inRelayMode();
  const { clock, server, station } = world;
  world.newLines();
  server.claimError = httpError('Could not fetch the next job (HTTP 503).', 503);
  world.transport.last().job('j1');
  await station.idle();
  assert.deepEqual(world.newLines(), ['hint j1 failed: Could not fetch the next job (HTTP 503).']);
  assert.equal(station.getStatus().pollState.lastError, 'Could not fetch the next job (HTTP 503).');

  const claims = server.claims;
  await clock.advance(20000);
  await clock.advance(20000);
  assert.equal(server.claims, claims + 2, 'a retry every 20 s');
  assert.deepEqual(world.newLines(), [], 'the same text is not written again');

  server.claimError = null;
  await clock.advance(20000);
  assert.deepEqual(world.newLines(), ['retry after an error: 0 job(s) printed']);
  assert.equal(station.getStatus().pollState.lastError, null);
  await clock.advance(60000);
  assert.equal(server.claims, claims + 3, 'a success arms no retry');

  server.claimError = httpError('Could not fetch the next job (HTTP 503).', 503);
  await station.checkNow();
  assert.deepEqual(world.newLines(), ['check now failed: Could not fetch the next job (HTTP 503).'], 'after a success the text is written again');
});

test('a run of failed tasks writes ten lines whatever their texts, then a count per period; a success ends it', async () => {
  const cases = [
    {
      name: 'a new text every time: ten lines, then the rest counted',
      steps: [{ fail: 'new', polls: 40 }],
      lines: [
        ...Array.from({ length: 10 }, (_, i) => `poll failed: down ${i + 1}`),
        '21 more tasks failed with a new error text in the last 10 min',
        '9 more tasks failed with a new error text in the last 3 min',
      ],
    },
    {
      name: 'the same text again writes nothing and counts for nothing',
      steps: [{ fail: 'same', polls: 40 }],
      lines: ['poll failed: down'],
    },
    {
      name: 'a success ends the run with its count; the next failure is written again',
      steps: [{ fail: 'new', polls: 12 }, { polls: 1 }, { fail: 'new', polls: 1 }],
      lines: [
        ...Array.from({ length: 10 }, (_, i) => `poll failed: down ${i + 1}`),
        '2 more tasks failed with a new error text in the last 4 min',
        'poll failed: down 13',
      ],
    },
  ];
  for (const { name, steps, lines } of cases) {
    const world = await inFallbackMode();
    const { clock, server } = world;
    world.newLines();
    let failures = 0;
    for (const step of steps) {
      server.http.claimNextJob = async () => {
        if (step.fail === 'new') throw httpError(`down ${(failures += 1)}`, 500);
        if (step.fail === 'same') throw httpError('down', 500);
        return null;
      };
      for (let i = 0; i < step.polls; i += 1) await clock.advance(20000);
    }
    // A stop writes the count so far.
    world.station.stop();
    assert.deepEqual(world.newLines(), [...lines, 'station stopped'], name);
  }
});

test('a failed task in fallback mode arms no retry', async () => {
  const world = await inFallbackMode();
  const { clock, server } = world;
  server.heartbeatError = 'error sending request: connection refused';
  await clock.advance(20000);
  await clock.advance(20000);
  assert.deepEqual(world.newLines().slice(1), ['poll failed: error sending request: connection refused']);
  assert.equal(server.heartbeats.length, 3);
  assert.equal(server.claims, 1, 'a failed heartbeat ends the task');
});

test('a 401 from the queue work un-pairs once and stops the station', async () => {
  const world = await inFallbackMode();
  const { clock, server, station, transport } = world;
  world.newLines();
  server.claimError = httpError('Unknown agent token.', 401);
  const tasks = [station.checkNow(), station.checkNow()];
  await clock.advance(20000);
  const outcomes = await Promise.all(tasks);
  assert.deepEqual(world.newLines(), ['check now: HTTP 401, the server no longer knows this pairing -- un-pairing', 'station stopped']);
  assert.deepEqual(world.unpaired, ['Unknown agent token.']);
  assert.equal(outcomes[0].unpaired, true);
  assert.equal(outcomes[0].ok, false);
  assert.deepEqual(outcomes[1], { skipped: true }, 'tasks still queued are skipped');
  const status = station.getStatus();
  assert.deepEqual([status.mode, status.relay.phase, status.pollState.lastAt, status.pollState.lastError], ['stopped', 'stopped', null, null]);
  const calls = [server.heartbeats.length, server.claims, transport.connects.length];
  await clock.advance(600000);
  assert.deepEqual([server.heartbeats.length, server.claims, transport.connects.length], calls, 'nothing runs after the un-pair');
  assert.deepEqual(clock.pending(), []);
});

test('a 401 of the start poll is written under the task name "poll"', async () => {
  const world = setup();
  world.server.claimError = httpError('Unknown agent token.', 401);
  world.station.start();
  await world.station.idle();
  assert.deepEqual(world.newLines(), [
    'station started: checking every 20 s until the relay says hello',
    'poll: HTTP 401, the server no longer knows this pairing -- un-pairing',
    'station stopped',
  ]);
  assert.deepEqual(world.unpaired, ['Unknown agent token.']);
});

test('a relay refusal leads to the pairing check, then resume', async () => {
  const cases = [
    { heartbeatError: null, phase: 'retry-wait', unpaired: [] },
    { heartbeatError: 'error sending request: timed out', phase: 'retry-wait', unpaired: [] },
    { heartbeatError: httpError('Unknown agent token.', 401), phase: 'stopped', unpaired: ['Unknown agent token.'] },
  ];
  for (const { heartbeatError, phase, unpaired } of cases) {
    const world = await inRelayMode();
    const { clock, server, station, transport } = world;
    world.newLines();
    server.heartbeatError = heartbeatError;
    transport.last().close(4001);
    await station.idle();
    await clock.settle();
    assert.equal(world.newLines()[1], 'checking the pairing over HTTP (close-4001)');
    assert.equal(station.getStatus().relay.phase, phase);
    assert.deepEqual(world.unpaired, unpaired);
    if (phase === 'retry-wait') {
      assert.equal(world.mode(), 'fallback');
      await clock.advance(1000);
      assert.equal(station.getStatus().relay.phase, 'connecting', 'reconnects on the backoff');
    }
  }
});

test('a pairing check skipped by the hold leaves the relay waiting while polling goes on', async () => {
  const world = setup();
  const { clock, server, station, transport } = world;
  station.start();
  await station.idle();
  station.hold();
  transport.last().refuse('HTTP error: 401 Unauthorized');
  await clock.settle();
  await station.idle();
  assert.equal(station.getStatus().relay.phase, 'checking-pairing');
  station.release();
  await station.idle();
  const heartbeats = server.heartbeats.length;
  await clock.advance(40000);
  assert.equal(server.heartbeats.length, heartbeats + 2);
  assert.equal(station.getStatus().relay.phase, 'checking-pairing');
  assert.equal(alertsText(station.getStatus()), 'checking the pairing (checking every 20 s)');
});

test('hold lets the running job finish and stops the drain before its next claim', async () => {
  const world = await inRelayMode();
  const { clock, server, station } = world;
  world.newLines();
  world.printGates = [];
  server.jobs.push(job('a'), job('b'));
  const check = station.checkNow();
  await clock.settle();
  assert.equal(world.printGates.length, 1, 'printing a');
  station.hold();
  const idle = station.idle();
  world.printGates.shift()();
  const outcome = await check;
  await idle;
  assert.deepEqual(outcome, { ok: true, result: 1 });
  assert.deepEqual(world.printed, ['a']);
  assert.deepEqual(world.newLines(), [
    'station on hold: no new work starts until released (an update is about to restart it)',
    'check now: stopped before the next job (an update is waiting to restart the station)',
  ]);

  world.printGates = null;
  assert.deepEqual(await station.checkNow(), { skipped: true });
  await clock.advance(600000);
  assert.deepEqual(world.printed, ['a'], 'the safety drain is skipped too');

  station.release();
  await station.idle();
  assert.deepEqual(world.newLines(), ['station released from hold', 'catch-up after hold: 1 job(s) printed']);
  assert.deepEqual(world.printed, ['a', 'b']);
});

test('release in fallback mode polls at once; stop and start keep the hold', async () => {
  const world = await inFallbackMode();
  const { clock, server, station } = world;
  world.newLines();
  station.hold();
  station.hold();
  station.stop();
  station.start();
  assert.equal(station.getStatus().holding, true);
  await clock.advance(40000);
  const heartbeats = server.heartbeats.length;
  station.release();
  station.release();
  await station.idle();
  assert.equal(server.heartbeats.length, heartbeats + 1);
  assert.deepEqual(world.newLines(), [
    'station on hold: no new work starts until released (an update is about to restart it)',
    'station stopped',
    'station started: checking every 20 s until the relay says hello',
    'station released from hold',
  ]);
});

test('printer list changes: skipped in fallback mode, a heartbeat in relay mode only when targets change', async () => {
  const fallback = await inFallbackMode();
  fallback.config.printers = [KITCHEN, BAR];
  assert.deepEqual(await fallback.station.printersChanged(), { skipped: true });
  await fallback.clock.advance(20000);
  assert.deepEqual(fallback.server.heartbeats.at(-1).reportedPrinters.map((printer) => printer.name), ['SP310RAW', '10.0.0.5:9100']);

  const world = await inRelayMode();
  const { server, station } = world;
  world.newLines();
  const heartbeats = server.heartbeats.length;
  world.config = { ...world.config, printers: [{ ...KITCHEN, name: 'Renamed', orientation: 'flipped' }] };
  await station.printersChanged();
  assert.equal(server.heartbeats.length, heartbeats, 'display names do not count');
  world.config = { ...world.config, printers: [KITCHEN, BAR] };
  await station.printersChanged();
  await station.printersChanged();
  assert.equal(server.heartbeats.length, heartbeats + 1);
  assert.deepEqual(world.newLines(), ['printer list changed: heartbeat sent']);
});

test('checkNow: skipped while stopped; in relay mode its heartbeat counts for the printer list', async () => {
  const stopped = setup();
  assert.deepEqual(await stopped.station.checkNow(), { skipped: true });
  assert.deepEqual(stopped.server.heartbeats, []);

  const world = await inRelayMode();
  const { server, station } = world;
  world.config = { ...world.config, printers: [KITCHEN, BAR] };
  await station.checkNow();
  const heartbeats = server.heartbeats.length;
  await station.printersChanged();
  assert.equal(server.heartbeats.length, heartbeats);
});

test('a configuration without a pairing skips the work', async () => {
  const world = setup();
  world.config = { ...world.config, pairing: null };
  world.station.start();
  await world.station.idle();
  assert.deepEqual(await world.station.checkNow(), { skipped: true });
  assert.deepEqual(world.server.heartbeats, []);
  assert.equal(world.station.getStatus().relay.phase, 'idle');
});

test('socket down: relay mode falls back and polls at once; in fallback mode only the change is told', async () => {
  const world = await inRelayMode();
  const { clock, server, station, transport } = world;
  world.newLines();
  const heartbeats = server.heartbeats.length;
  transport.last().close(1006);
  await station.idle();
  assert.equal(world.mode(), 'fallback');
  assert.deepEqual(world.newLines(), ['fallback mode: heartbeat + jobs/next every 20 s until the relay is back']);
  assert.equal(server.heartbeats.length, heartbeats + 1, 'a poll at once');

  const changes = world.changes;
  await clock.advance(1000);
  transport.last().refuse('connection refused');
  await clock.settle();
  assert.equal(world.mode(), 'fallback');
  assert.ok(world.changes > changes);
  assert.deepEqual(world.newLines(), []);

  await clock.advance(600000);
  assert.ok(!world.lines.includes('safety drain: 0 job(s) printed'), 'no safety drain in fallback mode');
});

test('connections the relay client holds back write no station lines, but for jobs their catch-up printed', async () => {
  const world = setup();
  const { clock, server, station, transport } = world;
  station.start();
  await station.idle();
  // Twelve sockets closed right after their hello, the twelfth with a job waiting, then one
  // closed with 4001, whose pairing check finds the pairing valid.
  for (let i = 0; i < 13; i += 1) {
    if (i === 11) server.jobs.push(job('j1'));
    transport.last().answer();
    await clock.settle();
    transport.last().hello();
    await station.idle();
    transport.last().close(i === 12 ? 4001 : 1000);
    await station.idle();
    await clock.advance(station.getStatus().relay.nextRetryAt - clock.now());
  }
  const lines = world.newLines();
  const cycle = [
    'relay mode: no 20 s polling; safety drain every 600 s',
    'connect catch-up: 0 job(s) printed',
    'fallback mode: heartbeat + jobs/next every 20 s until the relay is back',
  ];
  assert.deepEqual(lines, [
    'station started: checking every 20 s until the relay says hello',
    ...Array.from({ length: 10 }, () => cycle).flat(),
    'connect catch-up: 1 job(s) printed',
  ]);
  assert.deepEqual(world.printed, ['j1']);
  assert.equal(world.mode(), 'fallback');
  assert.equal(station.getStatus().relay.phase, 'connecting', 'the check let the relay client go on');
});

test('a day of a server that repeats itself costs the relay log under 1 MB, and no line passes 512 bytes', async () => {
  for (const scenario of DAY_SCENARIOS) {
    const { bytes, longest } = await runLogDay(createStation, scenario);
    assert.ok(bytes < 1000000, `${scenario.what}: ${bytes} bytes after the first minute`);
    assert.ok(longest <= 512, `${scenario.what}: a line of ${longest} bytes`);
  }
});

test('a stop makes queued work skip and finished work record nothing', async () => {
  const world = await inFallbackMode();
  const { server, station } = world;
  world.printGates = [];
  server.jobs.push(job('a'));
  const check = station.checkNow();
  const queuedBehind = station.checkNow();
  await world.clock.settle();
  station.stop();
  world.printGates.shift()();
  assert.deepEqual(await check, { ok: true, result: 1 });
  assert.deepEqual(await queuedBehind, { skipped: true });
  assert.deepEqual(station.getStatus().pollState, { lastAt: null, lastError: null });
});

test('a rejecting loadConfig rejects the task; a throwing onChange is ignored', async () => {
  const clock = createFakeClock();
  const station = createStation({
    loadConfig: async () => {
      throw new Error('cannot read');
    },
    http: createJobServer().http,
    printJob: async () => {},
    identity: async () => ({}),
    relayTransport: createFakeTransport(),
    clock,
    onChange: () => {
      throw new Error('push failed');
    },
  });
  station.start();
  await assert.rejects(station.checkNow(), { message: 'cannot read' });
  assert.deepEqual(station.getStatus().pollState, { lastAt: null, lastError: null });
  station.stop();
});

test('hints that bring no job: the first ten written, the rest counted once per 10 minutes', async () => {
  const hintLine = /^(hint|\d+ more hints)/;
  // Claims refused with a new text each time.
  const changingErrors = (server) => {
    let refusals = 0;
    server.http.claimNextJob = async () => {
      throw httpError(`down ${(refusals += 1)}`, 500);
    };
  };
  const fruitless = (from, to) =>
    Array.from({ length: to - from }, (_, i) => [
      `hint: job h${from + i}`,
      `hint h${from + i}: nothing queued (already claimed)`,
    ]);
  // A burst writes every line of its hints as they come, then the outcomes in turn.
  const burst = (from, to) => {
    const hints = fruitless(from, to);
    return [...hints.map(([got]) => got), ...hints.map(([, none]) => none)];
  };
  const cases = [
    {
      name: 'a flood: ten hints written, then one count per period while it lasts',
      steps: [{ fruitless: 25 }, { advance: 600000 }, { fruitless: 5 }, { advance: 600000 }, { advance: 600000 }],
      lines: [
        ...burst(0, 10),
        '15 more hints brought no job in the last 10 min',
        '5 more hints brought no job in the last 10 min',
      ],
    },
    {
      name: 'a quiet period ends the run: the next hints are written again',
      steps: [{ fruitless: 11 }, { advance: 600000 }, { advance: 600000 }, { fruitless: 1 }],
      lines: [...burst(0, 10), '1 more hints brought no job in the last 10 min', ...burst(11, 12)],
    },
    {
      name: 'a hint held back that brings its job writes all its lines',
      steps: [{ fruitless: 12 }, { job: 'j1' }, { advance: 600000 }],
      lines: [
        ...burst(0, 10),
        'hint: job j1',
        'hint j1: printed in 0 ms',
        '2 more hints brought no job in the last 10 min',
      ],
    },
    {
      name: 'hints that bring their jobs are not part of a run',
      steps: [{ jobs: 12 }, { fruitless: 1 }],
      lines: [
        ...Array.from({ length: 12 }, (_, i) => [`hint: job j${i}`, `hint j${i}: printed in 0 ms`]).flat(),
        ...burst(0, 1),
      ],
    },
    {
      name: 'claims refused with a new text each time are counted the same way',
      steps: [{ refused: true }, { fruitless: 12 }, { advance: 600000 }],
      lines: [
        ...fruitless(0, 10).map(([got]) => got),
        ...Array.from({ length: 10 }, (_, i) => `hint h${i} failed: down ${i + 1}`),
        '2 more hints brought no job in the last 10 min',
      ],
    },
    {
      name: 'stop writes the count so far',
      steps: [{ fruitless: 12 }, { advance: 120000 }, { stop: true }],
      lines: [...burst(0, 10), '2 more hints brought no job in the last 2 min'],
    },
  ];
  for (const { name, steps, lines } of cases) {
    const world = await inRelayMode();
    const { clock, server, station, transport } = world;
    world.lines.length = 0;
    let sent = 0;
    for (const step of steps) {
      if (step.refused) changingErrors(server);
      if (step.fruitless) for (let i = 0; i < step.fruitless; i += 1) transport.last().job(`h${sent++}`);
      if (step.job) {
        server.jobs.push(job(step.job));
        transport.last().job(step.job);
      }
      for (let i = 0; i < (step.jobs ?? 0); i += 1) {
        server.jobs.push(job(`j${i}`));
        transport.last().job(`j${i}`);
        await station.idle();
      }
      await station.idle();
      if (step.advance) await clock.advance(step.advance);
      if (step.stop) station.stop();
    }
    await clock.settle();
    assert.deepEqual(
      world.lines.filter((line) => hintLine.test(line)),
      lines,
      name,
    );
    if (steps.at(-1).stop) assert.equal(world.lines.at(-1), 'station stopped', name);
  }
});

test("the server's texts in the station's lines: one line each, escaped, then cut to their bytes", async () => {
  const forged = 'x\n[process] the page of the window main stopped: its process crashed; the program ends';
  // An id takes at most 64 bytes in a line, a text 300, each with its mark.
  const shown = 'x\\n[process] the page of the window … [51 characters left out]';
  const huge = 'e'.repeat(1 << 20);
  const hugeId = `${'e'.repeat(31)}… [1048545 characters left out]`;
  const cases = [
    {
      name: 'a hint that finds nothing',
      act: (world) => world.transport.last().job(forged),
      lines: [`hint: job ${shown}`, `hint ${shown}: nothing queued (already claimed)`],
    },
    {
      name: 'a huge hint that finds nothing',
      act: (world) => world.transport.last().job(huge),
      lines: [`hint: job ${hugeId}`, `hint ${hugeId}: nothing queued (already claimed)`],
    },
    {
      name: 'a huge hint that brings another job, which fails: two ids and a text in one line',
      act: (world) => {
        world.server.jobs.push(job(forged), job(huge));
        world.refusals[huge] = `refused\r\n${huge}`;
        world.transport.last().job(huge);
      },
      lines: [
        `hint: job ${hugeId}`,
        `hint ${hugeId}: claimed ${shown} instead -- draining`,
        `hint ${hugeId} drain: job ${hugeId} failed: refused\\r\\n${'e'.repeat(256)}… [1048320 characters left out]`,
        `hint ${hugeId}: 1 job(s) printed, 1 failed`,
      ],
    },
    {
      name: 'a claim refused with a text of its own',
      act: (world) => {
        world.server.claimError = httpError(`down\u2028${huge}`, 500);
        world.transport.last().job(forged);
      },
      lines: [`hint: job ${shown}`, `hint ${shown} failed: down\\u2028${'e'.repeat(257)}… [1048319 characters left out]`],
    },
    {
      name: 'a job handed out twice',
      act: (world) => {
        world.server.jobs = () => job(forged);
        return world.station.checkNow();
      },
      lines: [`check now: the server handed out job ${shown} twice -- stopping this drain`],
    },
  ];
  for (const { name, act, lines } of cases) {
    const world = await inRelayMode();
    world.lines.length = 0;
    await act(world);
    await world.station.idle();
    assert.deepEqual(world.lines, lines, name);
    for (const line of lines) assert.ok(lineBytes(line) <= 512, `${name}: ${lineBytes(line)} bytes in the log`);
  }
});
