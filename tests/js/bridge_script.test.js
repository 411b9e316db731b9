// The shell's injected global object and the bridge world's relay, run against a fake message
// handler. In the view the two run in separate script worlds and meet only through events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

// Objects made inside the page's context compare by their JSON form.
const plain = (value) => JSON.parse(JSON.stringify(value));

const source = readFileSync(new URL('../../native/hosta/gtk/bridge_script.js', import.meta.url), 'utf8');
const worldSource = readFileSync(new URL('../../native/hosta/gtk/bridge_world.js', import.meta.url), 'utf8');

// The native side's delivery: one call with the items, [channel, index, message] each.
const deliver = (shell, ...items) => shell.__channels(JSON.stringify(items));

// A window whose native side answers each posted call with `answer(request)`.
function loadShell(answer, { decode = atob } = {}) {
  const posted = [];
  const window = new EventTarget();
  window.webkit = {
    messageHandlers: {
      hosta: {
        postMessage: async (text) => {
          const request = JSON.parse(text);
          posted.push(request);
          return JSON.stringify(answer(request));
        },
      },
    },
  };
  const errors = [];
  const context = vm.createContext({ window, CustomEvent, atob: decode, console: { error: (e) => errors.push(e) } });
  vm.runInContext(worldSource, context);
  vm.runInContext(source, context);
  return { shell: window.__HOSTA__, posted, errors, window };
}

test('invoke resolves with the answer and rejects with the error text', async () => {
  const { shell, posted } = loadShell(({ cmd }) =>
    cmd === 'is_dev' ? { ok: true, value: false } : { ok: false, value: `Command ${cmd} not found` },
  );
  assert.equal(await shell.invoke('is_dev'), false);
  await assert.rejects(shell.invoke('nope', { a: 1 }), (error) => error === 'Command nope not found');
  assert.deepEqual(posted, [
    { cmd: 'is_dev', args: {} },
    { cmd: 'nope', args: { a: 1 } },
  ]);
});

test('app.getVersion and app.getPlatform ask the shell', async () => {
  const { shell, posted } = loadShell(({ cmd }) => ({ ok: true, value: cmd === 'app.version' ? '0.3.2' : 'linux' }));
  assert.equal(await shell.app.getVersion(), '0.3.2');
  assert.equal(await shell.app.getPlatform(), 'linux');
  assert.deepEqual(posted.map((call) => call.cmd), ['app.version', 'app.platform']);
});

test('events reach the listeners of their name until they unlisten', async () => {
  const { shell, posted, errors } = loadShell(() => ({ ok: true, value: null }));
  const heard = [];
  const unlisten = await shell.event.listen('tray-command', (e) => heard.push(e));
  await shell.event.listen('tray-command', () => {
    throw new Error('a failing handler');
  });
  shell.__event('tray-command', 'poll-now');
  shell.__event('agent-status', {});
  unlisten();
  shell.__event('tray-command', 'check-update');
  assert.deepEqual(plain(heard), [{ event: 'tray-command', payload: 'poll-now' }]);
  assert.equal(errors.length, 2);

  await shell.event.emit('config-changed', { reason: 'paired' });
  await shell.event.emit('config-changed');
  assert.deepEqual(posted, [
    { cmd: 'event.emit', args: { event: 'config-changed', payload: { reason: 'paired' } } },
    { cmd: 'event.emit', args: { event: 'config-changed', payload: null } },
  ]);
});

test('a channel travels as its id and hands items over in order', async () => {
  const { shell, posted } = loadShell(() => ({ ok: true, value: 1 }));
  const channel = new shell.Channel();
  const items = [];
  channel.onmessage = (item) => items.push(item);
  await shell.invoke('websocket.connect', { url: 'ws://127.0.0.1:1/', onMessage: channel });
  assert.equal(posted[0].args.onMessage, `__HOSTA_CHANNEL__:${channel.id}`);
  deliver(shell, [channel.id, 1, 'second']);
  assert.deepEqual(items, []);
  deliver(shell, [channel.id, 0, { type: 'Text', data: 'first' }]);
  deliver(shell, [channel.id + 100, 0, 'for nobody']);
  assert.deepEqual(plain(items), [{ type: 'Text', data: 'first' }, 'second']);
});

test('a channel gives bytes as numbers and reports the last item its handler has taken', async () => {
  const { shell, posted, errors } = loadShell(() => ({ ok: true, value: null }));
  const channel = new shell.Channel();
  const items = [];
  channel.onmessage = (item) => {
    items.push(item);
    if (item.type === 'Ping') throw new Error('a failing handler');
  };
  deliver(shell, [channel.id, 1, { data64: '/wA=', type: 'Ping' }]);
  assert.deepEqual(posted, [], 'an item that came early is not taken yet');
  deliver(shell, [channel.id, 0, { data64: 'AAH/', type: 'Binary' }]);
  // Taken while the first report is on its way: one report follows with the latest.
  deliver(shell, [channel.id, 2, { type: 'Text', data: 'x' }]);
  deliver(shell, [channel.id, 3, { data64: '', type: 'Binary' }]);
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(plain(items), [
    { type: 'Binary', data: [0, 1, 255] },
    { type: 'Ping', data: [255, 0] },
    { type: 'Text', data: 'x' },
    { type: 'Binary', data: [] },
  ]);
  assert.equal(errors.length, 1);
  assert.deepEqual(posted, [
    { cmd: '__channel_taken', args: { channel: channel.id, index: 1 } },
    { cmd: '__channel_taken', args: { channel: channel.id, index: 3 } },
  ]);
});

test('large bytes are decoded when the handler first reads them, small ones at once', () => {
  let decoded = 0;
  const { shell } = loadShell(() => ({ ok: true, value: null }), {
    decode: (text) => {
      decoded += 1;
      return atob(text);
    },
  });
  const channel = new shell.Channel();
  const items = [];
  channel.onmessage = (item) => items.push(item);
  const large = Buffer.alloc(8192, 7).toString('base64');
  deliver(
    shell,
    [channel.id, 0, { data64: large, type: 'Binary' }],
    [channel.id, 1, { data64: large, type: 'Binary' }],
    [channel.id, 2, { data64: 'AAH/', type: 'Pong' }],
  );
  assert.equal(decoded, 1, 'only the small item so far');
  assert.deepEqual(Object.keys(items[0]), ['type', 'data']);
  const data = items[0].data;
  assert.equal(decoded, 2);
  assert.equal(data.length, 8192);
  assert.ok(data.every((byte) => byte === 7));
  assert.equal(items[0].data, data, 'decoded once');
  items[1].data = 'replaced';
  assert.equal(items[1].data, 'replaced');
  assert.equal(decoded, 2, 'what is written over is never decoded');
  assert.deepEqual(plain(items[2]), { type: 'Pong', data: [0, 1, 255] });
  assert.equal(JSON.parse(JSON.stringify(items[0])).data.length, 8192);
});

test('a channel item is taken once the promise its handler answers has settled', async () => {
  const { shell, posted, errors } = loadShell(() => ({ ok: true, value: null }));
  const channel = new shell.Channel();
  const work = new Map();
  channel.onmessage = ({ data }) => {
    if (data === 'sync') return undefined;
    return new Promise((resolve, reject) => work.set(data, { resolve, reject }));
  };
  const flush = async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
  };
  const reports = () => posted.map((call) => call.args.index);
  ['sync', 'slow', 'quick', 'sync'].forEach((data, index) => deliver(shell, [channel.id, index, { type: 'Text', data }]));
  await flush();
  assert.deepEqual(reports(), [0], 'the items after a pending one wait with it');
  work.get('quick').resolve();
  await flush();
  assert.deepEqual(reports(), [0], 'an item that settles before an earlier one waits for it');
  work.get('slow').reject(new Error('the log write failed'));
  await flush();
  assert.deepEqual(reports(), [0, 3], 'a rejection counts as done');
  assert.equal(errors.length, 1);

  deliver(shell, [channel.id, 4, { type: 'Text', data: 'later' }]);
  await flush();
  assert.deepEqual(reports(), [0, 3]);
  work.get('later').resolve();
  await flush();
  assert.deepEqual(reports(), [0, 3, 4]);
});

test('a batch reaches each channel in its order and is reported once per channel', async () => {
  const { shell, posted } = loadShell(() => ({ ok: true, value: null }));
  const [a, b] = [new shell.Channel(), new shell.Channel()];
  const heard = [];
  const pending = [];
  a.onmessage = (item) => heard.push(`a${item}`);
  b.onmessage = (item) => {
    heard.push(`b${item}`);
    if (item === 'slow') return new Promise((resolve) => pending.push(resolve));
    return undefined;
  };
  const flush = async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
  };
  const reports = () => posted.map(({ args }) => [args.channel === a.id ? 'a' : 'b', args.index]);
  deliver(
    shell,
    [a.id, 0, 0],
    [b.id, 0, 0],
    [a.id, 1, 1],
    [a.id, 3, 3], // early: waits for 2 of the next batch
    [b.id, 1, 'slow'],
    [b.id, 2, 2],
    [a.id + b.id, 0, 'for nobody'],
  );
  assert.deepEqual(heard, ['a0', 'b0', 'a1', 'bslow', 'b2']);
  await flush();
  assert.deepEqual(reports(), [['a', 1], ['b', 0]], 'one report each; b waits for the promise of its item 1');
  deliver(shell, [a.id, 4, 4], [a.id, 2, 2]);
  assert.deepEqual(heard, ['a0', 'b0', 'a1', 'bslow', 'b2', 'a2', 'a3', 'a4']);
  pending[0]();
  await flush();
  assert.deepEqual(reports(), [['a', 1], ['b', 0], ['a', 4], ['b', 2]]);
});

test('the global object cannot be replaced by a page', () => {
  const { shell, window } = loadShell(() => ({ ok: true, value: null }));
  assert.throws(() => {
    window.__HOSTA__ = {};
  });
  assert.equal(window.__HOSTA__, shell);
  assert.ok(Object.isFrozen(shell));
});

test('the page side never reaches the native handler itself: its calls leave as events', async () => {
  const window = new EventTarget();
  Object.defineProperty(window, 'webkit', {
    get() {
      throw new Error('the page world touched the native handler');
    },
  });
  const calls = [];
  window.addEventListener('__hosta_call', (event) => {
    const [, id, text] = /^(\d+):(.*)$/s.exec(event.detail);
    calls.push(JSON.parse(text));
    window.dispatchEvent(new CustomEvent('__hosta_answer', { detail: `${id}:{"ok":true,"value":"0.3.2"}` }));
  });
  vm.runInContext(source, vm.createContext({ window, CustomEvent, console }));
  assert.equal(await window.__HOSTA__.app.getVersion(), '0.3.2');
  assert.deepEqual(calls, [{ cmd: 'app.version', args: {} }]);
});

test('a failing native handler rejects the call with its message', async () => {
  const { shell } = loadShell(() => {
    throw new Error('hosta is gone');
  });
  await assert.rejects(shell.invoke('is_dev'), (error) => error === 'hosta is gone');
});

test('a call and its answer cross the worlds as they are, whatever they hold', async () => {
  const awkward = ['a:b', '1:2:3', '"quoted" \\ back', 'line\nbreak', 'caf\u00e9 \u20b9', ''];
  const { shell, posted } = loadShell(({ args }) => ({ ok: true, value: { echo: args.texts, at: '12:00' } }));
  const answers = await Promise.all([shell.invoke('echo', { texts: awkward }), shell.invoke('echo', { texts: ['x'] })]);
  assert.deepEqual(plain(answers), [
    { echo: awkward, at: '12:00' },
    { echo: ['x'], at: '12:00' },
  ]);
  assert.deepEqual(posted, [
    { cmd: 'echo', args: { texts: awkward } },
    { cmd: 'echo', args: { texts: ['x'] } },
  ]);
});
