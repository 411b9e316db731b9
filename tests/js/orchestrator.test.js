import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock } from './fakes/clock.js';
import { createFakeTransport } from './fakes/transport.js';
import { createJobServer, httpError } from './fakes/jobServer.js';
import { installFakeShell } from './fakes/shell.js';
import { HeldDocument } from '../../src/hosta/http.js';
import * as store from '../../src/shared/config.js';
import { buildAgentStatus, createOrchestrator, sessionKey } from '../../src/orchestrator/orchestrator.js';

const KITCHEN = { id: 'k', name: 'Kitchen', target: 'SP310RAW', language: 'tspl', orientation: 'normal' };
const BAR = { id: 'b', name: 'Bar', target: '127.0.0.1:9100', language: 'escpos', orientation: 'flipped', paperWidth: '58' };
const PAIRING = { agentId: 'a1', outletId: 'o1', outletName: 'Harbour Street', token: 'tok-1' };
const BASE = 'http://localhost:3000';

const job = (jobId, fields = {}) => ({
  jobId,
  target: 'SP310RAW',
  language: 'tspl',
  documentType: 'kot',
  payload: { orderId: jobId },
  ...fields,
});

// One orchestrator over the real configuration store, a fake shell holding the file, a fake
// server and a fake relay transport, with a clock that moves only when a test says so.
function setup({ file = { pairing: PAIRING, printers: [KITCHEN], apiBaseUrl: BASE }, dev = false } = {}) {
  const world = {
    file: file === null ? null : JSON.stringify(file),
    readFailure: null,
    writes: [],
    statuses: [],
    emitted: [],
    listeners: new Map(),
    reports: [],
    reportFailure: null,
    printAnswer: (args) => ({ bytes: 42, target: args.target }),
    testPrintAnswer: (args) => ({ bytes: 7, target: args.target }),
    autostart: 0,
    lines: [],
    updateCheck: async () => null,
  };
  const shell = installFakeShell({
    handlers: {
      read_config_file: () => {
        if (world.readFailure !== null) throw world.readFailure;
        return world.file;
      },
      write_config_file: ({ text }) => {
        world.writes.push(JSON.parse(text));
        world.file = text;
        return null;
      },
      report_agent_status: ({ status }) => {
        world.statuses.push(status);
        return null;
      },
      print_job: (args) => world.printAnswer(args),
      'http.dropDocument': () => null,
      run_test_print: (args) => world.testPrintAnswer(args),
      open_settings_window: () => null,
      is_dev: () => dev,
    },
  });
  world.shell = shell;
  world.clock = createFakeClock({ start: Date.UTC(2026, 2, 7, 9, 5, 2) });
  world.transport = createFakeTransport({ autoPong: true });
  world.server = createJobServer();
  world.orchestrator = createOrchestrator({
    shell: {
      invoke: (command, args) => shell.invoke(command, args),
      listen: async (event, handler) => {
        world.listeners.set(event, handler);
        return () => {};
      },
      emit: async (event, payload) => {
        world.emitted.push({ event, payload });
      },
      getVersion: async () => '0.3.2',
    },
    store,
    server: {
      ...world.server.http,
      reportJobResult: async (report) => {
        world.reports.push(report);
        if (world.reportFailure !== null) throw world.reportFailure;
      },
    },
    relayTransport: world.transport,
    log: (line) => world.lines.push(line),
    enableAutostart: async () => {
      world.autostart += 1;
    },
    checkForUpdate: (options) => world.updateCheck(options),
    engineUserAgent: 'TestEngine/1.0',
    clock: world.clock,
    timeText: (ms) => new Date(ms).toISOString().slice(11, 19),
  });
  world.fire = (event, payload) => world.listeners.get(event)({ event, payload });
  world.lastStatus = () => world.statuses.at(-1);
  world.config = () => JSON.parse(world.file);
  return world;
}

test('sessionKey is the address and token of a stored pairing, else null', () => {
  assert.equal(sessionKey({ apiBaseUrl: BASE, pairing: PAIRING }), 'http://localhost:3000|tok-1');
  assert.equal(sessionKey({ apiBaseUrl: BASE, pairing: null }), null);
  assert.equal(sessionKey({ apiBaseUrl: BASE }), null);
});

test('the status record: labels for each state of the station, in the record order', () => {
  const station = {
    mode: 'relay',
    pollState: { lastAt: Date.UTC(2026, 2, 7, 9, 5, 2), lastError: null },
    relay: { phase: 'connected' },
  };
  const update = { state: 'idle', label: 'Check for updates...', busy: false };
  const lastPrint = { at: Date.UTC(2026, 2, 7, 9, 6, 0), language: 'escpos', ok: false, detail: 'Bar: refused' };
  const timeText = (ms) => new Date(ms).toISOString().slice(11, 19);
  const status = buildAgentStatus({
    config: { pairing: PAIRING, printers: [KITCHEN, BAR] },
    station,
    update,
    lastPrint,
    lastUnpairReason: null,
    timeText,
  });
  assert.deepEqual(Object.keys(status), [
    'paired', 'hasPrinters', 'lastUnpairReason', 'pairedLabel', 'pollLabel', 'realtimeLabel', 'printerLabel',
    'lastPrintLabel', 'lastPrint', 'pollState', 'realtime', 'updateLabel', 'updateBusy', 'update',
  ]);
  assert.equal(status.pairedLabel, 'Paired: Harbour Street');
  assert.equal(status.pollLabel, 'Job queue: checked at 09:05:02');
  assert.equal(status.realtimeLabel, 'Instant job alerts: connected (relay)');
  assert.equal(status.printerLabel, 'Printers: Kitchen, Bar');
  assert.equal(status.lastPrintLabel, 'Last print: ESCPOS FAILED at 09:06:00');
  assert.deepEqual(status.lastPrint, { ...lastPrint, at: '2026-03-07T09:06:00.000Z' });
  assert.deepEqual(status.pollState, { lastAt: '2026-03-07T09:05:02.000Z', lastError: null });
  assert.deepEqual(status.realtime, {
    available: true,
    connected: true,
    lastError: null,
    text: 'connected (relay)',
    mode: 'relay',
  });

  const cases = [
    {
      name: 'not paired',
      config: { pairing: null, printers: [] },
      station: { mode: 'stopped', pollState: { lastAt: null, lastError: null } },
      expect: {
        pairedLabel: 'Not paired',
        pollLabel: 'Job queue: not paired',
        realtimeLabel: 'Instant job alerts: not paired',
        printerLabel: 'Printers: none configured (see Settings)',
      },
    },
    {
      name: 'no outlet name',
      config: { pairing: { ...PAIRING, outletName: '' }, printers: [KITCHEN] },
      station: { mode: 'fallback', pollState: { lastAt: null, lastError: null }, relay: { phase: 'retry-wait' } },
      expect: {
        pairedLabel: 'Paired: o1',
        pollLabel: 'Job queue: starting...',
        realtimeLabel: 'Instant job alerts: reconnecting (checking every 20 s)',
      },
    },
    {
      name: 'queue error',
      config: { pairing: PAIRING, printers: [KITCHEN] },
      station: { mode: 'fallback', pollState: { lastAt: 5, lastError: 'connection refused' }, relay: { phase: 'no-relay' } },
      expect: {
        pollLabel: 'Job queue: error -- connection refused',
        realtimeLabel: 'Instant job alerts: not on this server (checking every 20 s)',
      },
    },
  ];
  for (const { name, config, station: stationStatus, expect } of cases) {
    const built = buildAgentStatus({ config, station: stationStatus, update, lastPrint: null, timeText });
    for (const [field, value] of Object.entries(expect)) assert.equal(built[field], value, `${name}: ${field}`);
    assert.equal(built.lastPrintLabel, 'Last print: none yet', name);
  }
});

test('start-up: the first line, the listeners, the station started, launch at login applied once', async () => {
  const world = setup();
  await world.orchestrator.start();
  assert.equal(world.lines[0], '[window] orchestrator page loaded');
  assert.deepEqual([...world.listeners.keys()], ['tray-command', 'config-changed', 'agent-command']);
  assert.equal(world.orchestrator.station.getStatus().mode, 'fallback');
  assert.equal(world.orchestrator.state().runningKey, 'http://localhost:3000|tok-1');
  assert.equal(world.autostart, 1);
  assert.equal(world.config().autoLaunchDefaultApplied, true);
  assert.equal(world.shell.callsOf('open_settings_window').length, 0);
  assert.ok(!world.lines.includes('first run: no pairing yet -- opening Settings'));
  assert.equal(world.lastStatus().pairedLabel, 'Paired: Harbour Street');
  // The first update check waits a minute.
  assert.ok(world.clock.pending().includes(60000));

  // The next start of the program finds the flag and leaves the start entry alone.
  const again = setup({ file: world.config() });
  await again.orchestrator.start();
  assert.equal(again.autostart, 0);
  assert.equal(again.writes.length, 0);
});

test('start-up without a configuration file opens Settings; a development run leaves launch at login alone', async () => {
  const world = setup({ file: null, dev: true });
  await world.orchestrator.start();
  assert.ok(world.lines.includes('first run: no pairing yet -- opening Settings'));
  assert.equal(world.shell.callsOf('open_settings_window').length, 1);
  assert.equal(world.autostart, 0);
  assert.equal(world.orchestrator.station.getStatus().mode, 'stopped');
  assert.equal(world.lastStatus().pairedLabel, 'Not paired');
});

test('an unreadable file: no Settings, no station, a read every 10 s, and the first good read starts it', async () => {
  const world = setup();
  world.readFailure = 'relay-config.json: Permission denied';
  await world.orchestrator.start();
  assert.equal(world.shell.callsOf('open_settings_window').length, 0);
  assert.equal(world.orchestrator.station.getStatus().mode, 'stopped');
  assert.ok(world.lines.includes('config read failed (relay-config.json: Permission denied); retrying every 10 s'));
  // Launch at login asked the facility, but recording the flag was refused and logged.
  assert.ok(world.lines.some((line) => line.startsWith('auto-launch default not applied: Settings not saved')));

  await world.clock.advance(10000);
  await world.clock.advance(10000);
  assert.equal(world.lines.filter((line) => line.startsWith('config read failed')).length, 1);
  world.readFailure = null;
  await world.clock.advance(10000);
  assert.ok(world.lines.includes('config read OK after 3 failed attempt(s)'));
  assert.equal(world.orchestrator.station.getStatus().mode, 'fallback');
  await world.clock.advance(60000);
  assert.equal(world.lines.filter((line) => line.startsWith('config read OK')).length, 1);
});

test('reconcile: a new token restarts the station, the same key leaves it, printer changes reach a relay-mode station', async () => {
  const world = setup();
  await world.orchestrator.start();
  const relay = world.transport.last();
  relay.answer();
  relay.hello();
  await world.clock.settle();
  assert.equal(world.orchestrator.station.getStatus().mode, 'relay');
  await world.clock.advance(1000);
  const heartbeats = world.server.heartbeats.length;

  await world.fire('config-changed', { reason: 'api-base-url-changed' });
  assert.equal(world.orchestrator.station.getStatus().mode, 'relay', 'same key: still running');

  world.file = JSON.stringify({ ...world.config(), printers: [KITCHEN, BAR] });
  await world.fire('config-changed', { reason: 'printer-changed' });
  await world.clock.advance(1000);
  assert.equal(world.server.heartbeats.length, heartbeats + 1);
  assert.deepEqual(world.server.heartbeats.at(-1).reportedPrinters, [
    { name: 'SP310RAW', language: 'tspl' },
    { name: '127.0.0.1:9100', language: 'escpos' },
  ]);

  world.file = JSON.stringify({ ...world.config(), pairing: { ...PAIRING, token: 'tok-2' } });
  await world.fire('config-changed', { reason: 'paired' });
  assert.equal(world.orchestrator.station.getStatus().mode, 'fallback', 'restarted: fallback until the next hello');
  assert.equal(world.transport.last().token, 'tok-2');

  world.file = JSON.stringify({ ...world.config(), pairing: null });
  await world.fire('config-changed', { reason: 'unpaired-explicit' });
  assert.equal(world.orchestrator.station.getStatus().mode, 'stopped');
  assert.equal(world.lastStatus().pairedLabel, 'Not paired');
});

test('printing a claimed job: the printer chosen by target, the result reported once, the last print shown', async () => {
  const world = setup({ file: { pairing: PAIRING, printers: [KITCHEN, BAR], apiBaseUrl: BASE } });
  const config = { pairing: PAIRING, printers: [KITCHEN, BAR], apiBaseUrl: BASE };
  const printed = await world.orchestrator.printJob(job('j1', { target: '127.0.0.1:9100', language: 'escpos', paperWidth: 80 }), config);
  assert.deepEqual(printed, { ok: true });
  assert.deepEqual(world.shell.callsOf('print_job'), [
    { target: '127.0.0.1:9100', language: 'escpos', documentType: 'kot', payload: { orderId: 'j1' }, flip: true, width: 58 },
  ]);
  assert.deepEqual(world.reports, [
    { apiBaseUrl: BASE, token: 'tok-1', jobId: 'j1', status: 'printed', error: undefined },
  ]);
  assert.equal(world.orchestrator.state().lastPrint.detail, '42 bytes to 127.0.0.1:9100 (Bar)');
  assert.equal(world.lastStatus().lastPrintLabel, 'Last print: ESCPOS ok at 09:05:02');

  // A document the claim left on the native side is passed on by its id.
  await world.orchestrator.printJob({ ...job('j1', { target: '127.0.0.1:9100' }), payload: new HeldDocument(9) }, config);
  assert.deepEqual(world.shell.callsOf('print_job')[1], {
    target: '127.0.0.1:9100', language: 'tspl', documentType: 'kot', payload: null, heldPayload: 9, flip: true, width: null,
  });

  const cases = [
    {
      name: 'no printer for the target',
      job: job('j2', { target: 'NOPE' }),
      expectReports: [
        [
          'failed',
          'No printer configured on this machine for "NOPE". Open Settings -> Printer and add it, or check the printer\'s target in the console.',
        ],
      ],
      detail:
        'No printer configured on this machine for "NOPE". Open Settings -> Printer and add it, or check the printer\'s target in the console.',
      printCalls: 0,
    },
    {
      name: 'the printer refuses',
      job: job('j3'),
      printAnswer: () => {
        throw 'Could not connect to the printer at 127.0.0.1:9101: Connection refused.';
      },
      expectReports: [['failed', 'Could not connect to the printer at 127.0.0.1:9101: Connection refused.']],
      detail: 'Kitchen: Could not connect to the printer at 127.0.0.1:9101: Connection refused.',
      printCalls: 1,
    },
    {
      name: 'printed, but the report is refused',
      job: job('j4'),
      reportFailure: Object.assign(new Error('Could not report the job result (HTTP 500).'), { status: 500 }),
      expectReports: [
        ['printed', undefined],
        ['failed', 'Could not report the job result (HTTP 500).'],
      ],
      detail: 'Kitchen: Could not report the job result (HTTP 500).',
      printCalls: 1,
    },
  ];
  for (const c of cases) {
    world.reports.length = 0;
    world.shell.calls.length = 0;
    world.printAnswer = c.printAnswer ?? ((args) => ({ bytes: 42, target: args.target }));
    world.reportFailure = c.reportFailure ?? null;
    const outcome = await world.orchestrator.printJob(c.job, config);
    assert.deepEqual(
      world.reports.map((report) => [report.status, report.error]),
      c.expectReports,
      c.name,
    );
    assert.deepEqual(outcome, { ok: false, error: c.expectReports.at(-1)[1] }, `${c.name}: the station hears the error the server was told`);
    assert.equal(world.shell.callsOf('print_job').length, c.printCalls, c.name);
    assert.equal(world.orchestrator.state().lastPrint.ok, false, c.name);
    assert.equal(world.orchestrator.state().lastPrint.detail, c.detail, c.name);
    assert.equal(world.lastStatus().lastPrintLabel, 'Last print: TSPL FAILED at 09:05:02', c.name);
  }
});

test("a claimed job's held document goes once the station is done with the job, printed or not", async () => {
  const world = setup();
  await world.orchestrator.start();
  await world.clock.advance(1000);
  world.server.jobs = [
    job('j1', { payload: new HeldDocument(1) }),
    job('j2', { target: 'NOPE', payload: new HeldDocument(2) }),
    job('j3'),
  ];
  await world.fire('tray-command', 'poll-now');
  assert.deepEqual(world.shell.callsOf('print_job').map((args) => args.heldPayload), [1, undefined]);
  assert.deepEqual(world.shell.callsOf('http.dropDocument'), [{ id: 1 }, { id: 2 }], 'j1 too: the print took its document, and the drop finds nothing');

  // A job handed out twice in one drain is not printed the second time.
  world.server.jobs = () => job('same', { payload: new HeldDocument(5) });
  world.shell.calls.length = 0;
  await world.fire('tray-command', 'poll-now');
  assert.equal(world.shell.callsOf('print_job').length, 1);
  assert.deepEqual(world.shell.callsOf('http.dropDocument'), [{ id: 5 }, { id: 5 }]);
});

test('a job whose result cannot be reported is not printed, and its one line says why', async () => {
  const SENTENCE = 'The server sent this job with an id that cannot be sent back with its result, so the station did not print it.';
  const ways = [
    {
      name: 'a poll',
      act: async (world, jobId) => {
        world.server.jobs = [job(jobId, { payload: new HeldDocument(3) })];
        await world.clock.advance(20000);
      },
      line: (shown) => `poll: job ${shown} failed: ${SENTENCE}`,
    },
    {
      name: 'a drain',
      act: async (world, jobId) => {
        world.server.jobs = [job(jobId, { payload: new HeldDocument(3) })];
        await world.fire('tray-command', 'poll-now');
      },
      line: (shown) => `check now: job ${shown} failed: ${SENTENCE}`,
    },
    {
      name: 'a hint',
      act: async (world, jobId) => {
        const relay = world.transport.last();
        relay.answer();
        relay.hello();
        await world.clock.advance(1000);
        world.lines.length = 0;
        world.server.jobs = [job(jobId, { payload: new HeldDocument(3) })];
        relay.job(jobId);
        await world.orchestrator.station.idle();
      },
      line: (shown) => `hint ${shown} failed: ${SENTENCE}`,
    },
  ];
  for (const [jobId, shown] of [['A\ud800B', 'A\\ud800B'], ['A\udc00B', 'A\\udc00B']]) {
    for (const { name, act, line } of ways) {
      const label = `${name}, ${shown}`;
      const world = setup();
      await world.orchestrator.start();
      await world.clock.advance(1000);
      world.lines.length = 0;
      await act(world, jobId);
      assert.equal(world.shell.callsOf('print_job').length, 0, label);
      assert.deepEqual(world.reports, [], `${label}: the server is not called for it`);
      assert.deepEqual(world.lines.filter((text) => text.includes('failed')), [line(shown)], label);
      assert.deepEqual(world.shell.callsOf('http.dropDocument'), [{ id: 3 }], label);
      assert.equal(world.orchestrator.state().lastPrint.detail, SENTENCE, label);
    }
  }
});

test('test prints: the chosen or first printer, the installing refusal, no printer at all', async () => {
  const world = setup({ file: { pairing: PAIRING, printers: [KITCHEN, BAR], apiBaseUrl: BASE } });
  assert.deepEqual(await world.orchestrator.runTestPrint('escpos', 'b'), { ok: true, bytes: 7, target: '127.0.0.1:9100' });
  assert.deepEqual(await world.orchestrator.runTestPrint('tspl', 'gone'), { ok: true, bytes: 7, target: 'SP310RAW' });
  assert.deepEqual(world.shell.callsOf('run_test_print'), [
    { target: '127.0.0.1:9100', language: 'escpos', flip: true, width: 58 },
    { target: 'SP310RAW', language: 'tspl', flip: false, width: null },
  ]);
  assert.equal(world.lastStatus().lastPrintLabel, 'Last print: TSPL ok at 09:05:02');

  world.testPrintAnswer = () => {
    throw 'No such printer queue: SP310RAW.';
  };
  assert.deepEqual(await world.orchestrator.runTestPrint('tspl'), { ok: false, error: 'No such printer queue: SP310RAW.' });
  assert.equal(world.orchestrator.state().lastPrint.detail, 'Kitchen: No such printer queue: SP310RAW.');
  assert.equal(world.orchestrator.state().testPrintsInFlight, 0);

  const empty = setup({ file: { pairing: PAIRING, printers: [], apiBaseUrl: BASE } });
  const error = 'No printer configured. Open Settings -> Printer and add one first.';
  assert.deepEqual(await empty.orchestrator.runTestPrint('tspl'), { ok: false, error });
  assert.equal(empty.orchestrator.state().lastPrint.detail, error);
});

test('a test print while an update installs is refused and leaves the last print alone', async () => {
  const world = setup();
  let install;
  world.updateCheck = async () => ({
    version: '0.4.0',
    download: async () => {},
    install: () => new Promise((resolve) => {
      install = resolve;
    }),
    close: async () => {},
  });
  await world.orchestrator.start();
  await world.clock.advance(60000);
  assert.equal(world.orchestrator.updater.getStatus().state, 'installing');
  assert.equal(typeof install, 'function');
  assert.deepEqual(await world.orchestrator.runTestPrint('tspl'), {
    ok: false,
    error: 'The station is installing an update and restarts in a moment. Try the test print again in a minute.',
  });
  assert.equal(world.orchestrator.state().lastPrint, null);
  assert.equal(world.shell.callsOf('run_test_print').length, 0);
});

test('the update waits while a test print runs and installs once it has finished', async () => {
  const world = setup();
  let finishTestPrint;
  world.testPrintAnswer = (args) =>
    new Promise((resolve) => {
      finishTestPrint = () => resolve({ bytes: 7, target: args.target });
    });
  let installed = 0;
  world.updateCheck = async () => ({
    version: '0.4.0',
    download: async () => {},
    install: () => {
      installed += 1;
      return new Promise(() => {});
    },
    close: async () => {},
  });
  await world.orchestrator.start();
  const testPrint = world.orchestrator.runTestPrint('tspl');
  await world.clock.advance(60000);
  await world.clock.advance(10000);
  assert.equal(world.orchestrator.updater.getStatus().state, 'waiting');
  assert.equal(installed, 0);
  finishTestPrint();
  await testPrint;
  await world.clock.advance(5000);
  assert.equal(installed, 1);
  assert.equal(world.orchestrator.updater.getStatus().state, 'installing');
});

test('a 401 on the queue un-pairs: pairing null in the file, the reason kept until a new pairing', async () => {
  const world = setup();
  world.server.claimError = httpError('This print agent was removed.', 401);
  await world.orchestrator.start();
  await world.clock.advance(1000);
  assert.equal(world.orchestrator.station.getStatus().mode, 'stopped');
  assert.equal(world.config().pairing, null);
  assert.equal(world.config().printers[0].target, 'SP310RAW');
  assert.equal(world.orchestrator.state().runningKey, null);
  const status = world.lastStatus();
  assert.equal(status.pairedLabel, 'Not paired');
  assert.equal(status.lastUnpairReason, 'This print agent was removed.');

  await world.fire('config-changed', { reason: 'printer-changed' });
  assert.equal(world.lastStatus().lastUnpairReason, 'This print agent was removed.');
  world.server.claimError = null;
  world.file = JSON.stringify({ ...world.config(), pairing: { ...PAIRING, token: 'tok-3' } });
  await world.fire('config-changed', { reason: 'paired' });
  assert.equal(world.lastStatus().lastUnpairReason, null);
  assert.equal(world.orchestrator.station.getStatus().mode, 'fallback');
});

test('status pushes from the station are gathered into one per 100 ms', async () => {
  const world = setup();
  await world.orchestrator.start();
  await world.clock.advance(1000);
  const before = world.statuses.length;
  for (let i = 0; i < 5; i += 1) world.orchestrator.requestStatus();
  await world.clock.advance(99);
  assert.equal(world.statuses.length, before);
  await world.clock.advance(1);
  assert.equal(world.statuses.length, before + 1);
});

test('tray commands and agent commands reach the station, the test print and the update controller', async () => {
  const world = setup();
  await world.orchestrator.start();
  await world.clock.advance(1000);
  world.server.jobs = [job('j1'), job('j2')];

  await world.fire('agent-command', { type: 'poll-now', requestId: 'r1' });
  assert.deepEqual(
    world.reports.map((report) => report.jobId),
    ['j1', 'j2'],
    'the answer comes after the drain',
  );
  assert.deepEqual(world.emitted.at(-1), { event: 'agent-command-result', payload: { requestId: 'r1', ok: true } });

  await world.fire('agent-command', { type: 'test-print', requestId: 'r2', language: 'escpos', printerId: 'k' });
  assert.deepEqual(world.emitted.at(-1).payload, { requestId: 'r2', ok: true, bytes: 7, target: 'SP310RAW' });

  await world.fire('agent-command', { type: 'check-update', requestId: 'r3' });
  assert.deepEqual(world.emitted.at(-1).payload, { requestId: 'r3', ok: true, started: true });
  await world.fire('agent-command', { type: 'unknown', requestId: 'r4' });
  assert.equal(world.emitted.at(-1).payload.requestId, 'r3');

  const claims = world.server.claims;
  await world.fire('tray-command', 'poll-now');
  assert.equal(world.server.claims, claims + 1);
  await world.fire('tray-command', 'test-print-escpos');
  assert.deepEqual(world.shell.callsOf('run_test_print').at(-1), {
    target: 'SP310RAW',
    language: 'escpos',
    flip: false,
    width: null,
  });
  await world.fire('tray-command', 'something-else');
});
