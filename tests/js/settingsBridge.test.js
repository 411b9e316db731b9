// The settings page's bridge over a fake shell, a fake configuration file and a fake server.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from './fakes/shell.js';
import { installFakeServer } from './fakes/server.js';
import { createFakeClock } from './fakes/clock.js';
import * as config from '../../src/shared/config.js';
import { createBridge, installBridge, PRINTER_GONE, TIMED_OUT } from '../../src/settings/bridge.js';

const BASE = 'http://localhost:3000';
const PAIRING = { agentId: 'a1', outletId: 'o1', outletName: 'Main St', token: 'tok-1', extra: 7 };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let shell;
let server;
let file;
let emitted;
let listeners;

// An event bus like the shell's: emits are recorded, and `deliver` reaches the page's listeners.
function installEvents() {
  emitted = [];
  listeners = [];
  shell.event = {
    async listen(name, handler) {
      const entry = { name, handler };
      listeners.push(entry);
      return () => {
        listeners = listeners.filter((other) => other !== entry);
      };
    },
    emit: async (name, payload) => {
      emitted.push({ name, payload });
      return shell.onEmit?.(name, payload);
    },
  };
}

const deliver = (name, payload) => {
  for (const entry of listeners.filter((l) => l.name === name)) entry.handler({ event: name, payload });
};

beforeEach(() => {
  file = null;
  shell = installFakeShell({
    handlers: {
      is_dev: () => false,
      read_config_file: () => file,
      write_config_file: ({ text }) => {
        file = text;
        return null;
      },
      get_hostname: () => 'COUNTER-PC',
    },
  });
  installEvents();
  server = installFakeServer(shell);
});

const stored = () => JSON.parse(file);
const configChanges = () => emitted.filter((e) => e.name === 'config-changed').map((e) => e.payload.reason);
const rejection = (promise) => promise.then(() => assert.fail('expected a failure'), (error) => error);

test('printers: add, update in place and remove, each telling main once', async () => {
  const { bridge } = createBridge({ shell });
  file = JSON.stringify({ apiBaseUrl: BASE, printers: [], other: 'kept' });

  const added = await bridge.addPrinter({ name: ' Kitchen ', target: ' 10.0.0.5:9100 ', language: 'escpos', paperWidth: '80' });
  const [kitchen] = added.printers;
  assert.match(kitchen.id, UUID);
  assert.deepEqual(Object.keys(kitchen), ['id', 'name', 'target', 'language', 'orientation', 'paperWidth']);
  await bridge.addPrinter({ name: 'Bar', target: 'BARRAW', orientation: 'flipped' });
  const bar = stored().printers[1];

  await bridge.updatePrinter(kitchen.id, { name: 'Kitchen 2', target: 'KITRAW', language: 'tspl', paperWidth: '' });
  assert.deepEqual(stored().printers, [
    { id: kitchen.id, name: 'Kitchen 2', target: 'KITRAW', language: 'tspl', orientation: 'normal' },
    bar,
  ]);

  const removed = await bridge.removePrinter(kitchen.id);
  assert.deepEqual(removed.printers, [bar]);
  // Removing an id that is gone still saves (nothing changes) and tells main.
  await bridge.removePrinter('gone');
  assert.deepEqual(stored().printers, [bar]);
  assert.equal(stored().other, 'kept');
  assert.deepEqual(configChanges(), Array(5).fill('printer-changed'));
});

test('an empty target is refused in the words of the system the shell names, asked once', async () => {
  file = JSON.stringify({ printers: [{ id: 'p1', name: 'A', target: 'A', language: 'tspl', orientation: 'normal' }] });
  const cases = [
    ['linux', 'Enter a CUPS queue name or host:port for this printer.'],
    ['windows', 'Enter a share name or host:port for this printer.'],
    [undefined, 'Enter a share name or host:port for this printer.'], // the shell cannot say
  ];
  for (const [system, message] of cases) {
    if (system === undefined) delete shell.handlers['app.platform'];
    else shell.handlers['app.platform'] = () => system;
    shell.calls.length = 0;
    const { bridge } = createBridge({ shell });
    assert.equal((await rejection(bridge.addPrinter({ name: 'X', target: ' ' }))).message, message, system);
    assert.equal((await rejection(bridge.updatePrinter('p1', { name: 'X', target: '' }))).message, message, system);
    assert.equal(await bridge.getPlatform(), system ?? null);
    assert.equal(shell.callsOf('app.platform').length, 1);
  }
});

test('printer refusals save nothing and tell nobody', async () => {
  const { bridge } = createBridge({ shell });
  file = JSON.stringify({ printers: [{ id: 'p1', name: 'A', target: 'A', language: 'tspl', orientation: 'normal' }] });
  const before = file;
  const cases = [
    [() => bridge.addPrinter({ name: '  ', target: 'X' }), 'Give this printer a name.'],
    [() => bridge.addPrinter({ name: 'X', target: '' }), 'Enter a share name or host:port for this printer.'],
    [() => bridge.updatePrinter('p2', { name: 'X', target: 'X' }), PRINTER_GONE],
  ];
  for (const [call, message] of cases) assert.equal((await rejection(call())).message, message);

  // After a failed read the store refuses, so the file (and its pairing) is never replaced.
  shell.handlers.read_config_file = () => Promise.reject('/data/pellomar-config.json: Permission denied (os error 13)');
  assert.equal(
    (await rejection(bridge.addPrinter({ name: 'X', target: 'X' }))).message,
    'Settings not saved: the settings file could not be read (/data/pellomar-config.json: Permission denied (os error 13)).',
  );
  assert.equal(file, before);
  assert.deepEqual(emitted, []);
});

test('a failing emit never fails or holds up the change it follows', async () => {
  const cases = [
    () => Promise.reject('event.emit: no such window'),
    () => {
      throw new Error('thrown at once');
    },
    () => new Promise(() => {}),
  ];
  for (const emit of cases) {
    shell.event.emit = emit;
    const { bridge } = createBridge({ shell });
    const saved = await bridge.addPrinter({ name: 'A', target: 'A' });
    assert.equal(saved.printers.at(-1).name, 'A');
  }
});

test('connectivity check and installed printers go to the native commands', async () => {
  const { bridge } = createBridge({ shell });
  file = JSON.stringify({
    printers: [
      { id: 'p1', name: 'A', target: 'A', language: 'tspl' },
      { id: 'p2', name: 'B', target: '10.0.0.5:9100', language: 'escpos' },
    ],
  });
  const answer = { p1: { kind: 'share', ok: true, detail: 'Found among this PC\'s shared printers (A).' } };
  shell.handlers.check_printer_connectivity = () => answer;
  shell.handlers.list_printers = () => [{ name: 'SP310 RAW', displayName: 'SP310 RAW', isDefault: false, shareName: 'SP310RAW' }];
  assert.deepEqual(await bridge.checkPrinterConnectivity(), answer);
  assert.deepEqual(shell.callsOf('check_printer_connectivity'), [
    { printers: [{ id: 'p1', target: 'A' }, { id: 'p2', target: '10.0.0.5:9100' }] },
  ]);
  assert.equal((await bridge.listPrinters())[0].shareName, 'SP310RAW');
  shell.handlers.check_printer_connectivity = () => Promise.reject('invalid args `printers` for command `check_printer_connectivity`: x');
  assert.equal(await rejection(bridge.checkPrinterConnectivity()), 'invalid args `printers` for command `check_printer_connectivity`: x');
});

test('pairing stores the answer as received, with the PC name sent along', async () => {
  const { bridge } = createBridge({ shell });
  file = JSON.stringify({ pairing: null, printers: [], apiBaseUrl: `${BASE}/` });
  server.on('POST', '/api/print-agents/pair', { status: 200, body: PAIRING });
  assert.deepEqual(await bridge.pair(' 123456 '), PAIRING);
  assert.equal(server.last().url, `${BASE}/api/print-agents/pair`);
  assert.equal(server.last().body, '{"code":"123456","name":"COUNTER-PC"}');
  assert.deepEqual(stored().pairing, PAIRING);
  assert.deepEqual(configChanges(), ['paired']);

  // A refused code: the server's sentence, nothing stored, nobody told.
  file = JSON.stringify({ pairing: null, apiBaseUrl: BASE });
  server.on('POST', '/api/print-agents/pair', { status: 400, body: { error: 'That code has expired. Get a new one.' } });
  assert.equal((await rejection(bridge.pair('999'))).message, 'That code has expired. Get a new one.');
  assert.equal(stored().pairing, null);
  assert.deepEqual(configChanges(), ['paired']);

  const unpaired = await bridge.unpair();
  assert.equal(unpaired.pairing, null);
  assert.deepEqual(configChanges(), ['paired', 'unpaired-explicit']);
});

test('saving the server address: the same origin keeps the pairing, another drops it', async () => {
  const { bridge } = createBridge({ shell });
  const cases = [
    // typed, stored before, pairing after, address after
    ['http://localhost:3000/', BASE, PAIRING, BASE],
    ['  HTTP://LOCALHOST:3000/some/page?x=1 ', `${BASE}/`, PAIRING, BASE],
    ['http://shop.localhost:3000', BASE, null, 'http://shop.localhost:3000'],
    ['https://yourrestaurant.quillmere.example', '', null, 'https://yourrestaurant.quillmere.example'],
  ];
  for (const [typed, before, pairingAfter, addressAfter] of cases) {
    file = JSON.stringify({ pairing: PAIRING, printers: [], apiBaseUrl: before });
    const answer = await bridge.saveApiBaseUrl(typed);
    assert.deepEqual(answer.pairing, pairingAfter, typed);
    assert.equal(answer.apiBaseUrl, addressAfter, typed);
    assert.deepEqual(stored().pairing, pairingAfter, typed);
  }
  assert.deepEqual(configChanges(), Array(cases.length).fill('api-base-url-changed'));

  // Without a pairing a new address is simply saved.
  file = JSON.stringify({ pairing: null, apiBaseUrl: BASE });
  assert.equal((await bridge.saveApiBaseUrl('http://localhost:8787')).apiBaseUrl, 'http://localhost:8787');
});

test('a refused server address saves nothing and reads nothing', async () => {
  const { bridge } = createBridge({ shell });
  file = JSON.stringify({ pairing: PAIRING, apiBaseUrl: BASE });
  const before = file;
  const cases = [
    ['', "Enter your restaurant's web address, for example https://yourrestaurant.quillmere.example."],
    ['localhost:3000', 'This pellomar connects only to a quillmere.example address, like https://yourrestaurant.quillmere.example.'],
    ['http://shop.quillmere.example/x', 'Use https:// for this address: https://shop.quillmere.example'],
    ['https://me:pw@shop.quillmere.example', 'Enter the address without a user name or password, like https://yourrestaurant.quillmere.example.'],
  ];
  const reads = shell.callsOf('read_config_file').length;
  for (const [typed, message] of cases) assert.equal((await rejection(bridge.saveApiBaseUrl(typed))).message, message);
  assert.equal(shell.callsOf('read_config_file').length, reads);
  assert.equal(file, before);
  assert.deepEqual(emitted, []);

  // A development run saves the development server for an empty box.
  const dev = createBridge({ shell, store: { ...config, isDevBuild: async () => true } }).bridge;
  assert.equal((await dev.saveApiBaseUrl('  ')).apiBaseUrl, BASE);
});

test('agent commands: the reply with the request id ends the wait, others pass by', async () => {
  const clock = createFakeClock({ start: 1700000000000, random: () => 0.123456789 });
  const { bridge, newRequestId } = createBridge({ shell, clock });
  assert.equal(newRequestId(), `1700000000000-${(0.123456789).toString(36).slice(2)}`);

  const cases = [
    [() => bridge.testPrint('escpos', 'p1'), { type: 'test-print', language: 'escpos', printerId: 'p1' }, { ok: true, bytes: 412, target: 'KITRAW' }],
    [() => bridge.testPrint('tspl', undefined), { type: 'test-print', language: 'tspl' }, { ok: false, error: 'No printer configured. Open Settings -> Printer and add one first.' }],
    [() => bridge.pollNow(), { type: 'poll-now' }, { ok: true }],
    [() => bridge.checkForUpdate(), { type: 'check-update' }, { ok: true, started: false }],
  ];
  for (const [call, sent, reply] of cases) {
    emitted = [];
    let done = false;
    const answer = call().finally(() => {
      done = true;
    });
    await clock.settle();
    const [request] = emitted;
    assert.equal(request.name, 'agent-command');
    assert.deepEqual(JSON.parse(JSON.stringify(request.payload)), { ...sent, requestId: request.payload.requestId });
    assert.deepEqual(Object.keys(request.payload).at(-1), 'requestId');
    deliver('agent-command-result', { requestId: 'someone-else', ok: true, bytes: 1, target: 'X' });
    deliver('agent-command-result', { ok: true });
    await clock.advance(14999);
    assert.equal(done, false, 'other replies do not end the wait');
    deliver('agent-command-result', { requestId: request.payload.requestId, ...reply });
    assert.deepEqual(await answer, { requestId: request.payload.requestId, ...reply });
    assert.equal(listeners.length, 0, 'the listener is removed');
    assert.deepEqual(clock.pending(), [], 'the time limit is cancelled');
  }
});

test('an agent command without a reply fails after 15 s', async () => {
  const clock = createFakeClock();
  const { bridge, requestAgentCommand } = createBridge({ shell, clock });
  const answer = rejection(bridge.testPrint('tspl', 'p1'));
  await clock.advance(14999);
  assert.equal(listeners.length, 1);
  await clock.advance(1);
  assert.equal((await answer).message, 'Timed out waiting for the pellomar background process to respond.');
  assert.equal(listeners.length, 0);
  // A reply that comes late finds nobody waiting.
  deliver('agent-command-result', { requestId: emitted[0].payload.requestId, ok: true });

  // A limit of its own; a failed emit ends the wait with the emit's error.
  const short = rejection(requestAgentCommand({ type: 'poll-now' }, 500));
  await clock.advance(500);
  assert.equal((await short).message, TIMED_OUT);
  shell.event.emit = () => Promise.reject('event.emit failed');
  assert.equal(await rejection(bridge.pollNow()), 'event.emit failed');
  assert.equal(listeners.length, 0);
});

test('history and reprint ask the server only when paired', async () => {
  const { bridge } = createBridge({ shell });
  file = JSON.stringify({ pairing: null, apiBaseUrl: BASE });
  assert.deepEqual(await bridge.getJobHistory(), []);
  assert.equal((await rejection(bridge.reprintJob('j1'))).message, 'Not paired.');
  assert.equal(server.requests.length, 0);

  file = JSON.stringify({ pairing: PAIRING, apiBaseUrl: `${BASE}/` });
  server.on('GET', '/api/print-agents/jobs/history', { status: 200, body: { jobs: [{ jobId: 'j1', status: 'printed' }] } });
  server.on('POST', '/api/print-agents/jobs/j1/reprint', { status: 200, body: { queued: true } });
  assert.deepEqual(await bridge.getJobHistory(), [{ jobId: 'j1', status: 'printed' }]);
  assert.deepEqual(server.last().headers[0], ['Authorization', 'Bearer tok-1']);
  assert.deepEqual(await bridge.reprintJob('j1'), { queued: true });
  assert.equal(server.last().url, `${BASE}/api/print-agents/jobs/j1/reprint`);

  server.on('GET', '/api/print-agents/jobs/history', { status: 401, body: { error: 'Unknown agent token.' } });
  const failure = await rejection(bridge.getJobHistory());
  assert.deepEqual([failure.message, failure.status], ['Unknown agent token.', 401]);
  // A 401 here un-pairs nothing.
  assert.deepEqual(stored().pairing, PAIRING);
});

test('status, version, system and config come from the shell and the store', async () => {
  shell.handlers.get_agent_status = () => ({ paired: false, pairedLabel: 'Not paired' });
  shell.handlers['app.platform'] = () => 'linux';
  const { bridge } = createBridge({ shell });
  assert.deepEqual(await bridge.getStatus(), { paired: false, pairedLabel: 'Not paired' });
  assert.equal(await bridge.getVersion(), '0.3.2');
  assert.equal(await bridge.getPlatform(), 'linux');
  file = JSON.stringify({ testPrinterShare: 'SP310RAW' });
  const loaded = await bridge.getConfig();
  assert.equal(loaded.printers[0].target, 'SP310RAW');
});

test('the installed bridge redraws the page on every status push, once the page has a refresh', async () => {
  const page = {};
  installBridge(page, { shell });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(Object.keys(page.pellomar).sort(), [
    'addPrinter', 'checkForUpdate', 'checkPrinterConnectivity', 'getConfig', 'getJobHistory', 'getPlatform',
    'getStatus', 'getVersion', 'listPrinters', 'pair', 'pollNow', 'removePrinter', 'reprintJob', 'saveApiBaseUrl',
    'testPrint', 'unpair', 'updatePrinter',
  ]);
  deliver('agent-status', { paired: false });
  let redraws = 0;
  page.refresh = () => {
    redraws += 1;
  };
  deliver('agent-status', { paired: false });
  deliver('agent-status', { paired: true });
  deliver('agent-command-result', { requestId: 'x' });
  assert.equal(redraws, 2);
});
