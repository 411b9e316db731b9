import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeChannel, installFakeShell } from './fakes/shell.js';
import { log, transport } from '../../src/hosta/relay.js';

test('transport.connect: channel first, then the upgrade with the station headers', async () => {
  let channelHandlerAtConnect = null;
  const shell = installFakeShell({
    handlers: {
      'websocket.connect': ({ onMessage }) => {
        channelHandlerAtConnect = onMessage.onmessage;
        onMessage.onmessage({ type: 'Text', data: '{"type":"hello"}' });
        return 17;
      },
      'websocket.send': () => null,
    },
  });
  const items = [];
  const onMessage = (item) => items.push(item);
  const id = await transport.connect({ url: 'ws://localhost:3000/api/print-agents/ws', token: 'tok', onMessage });
  assert.equal(id, 17);
  assert.equal(channelHandlerAtConnect, onMessage, 'the handler is attached before the upgrade');
  assert.deepEqual(items, [{ type: 'Text', data: '{"type":"hello"}' }]);
  const [connect] = shell.callsOf('websocket.connect');
  assert.ok(connect.onMessage instanceof FakeChannel);
  assert.equal(connect.url, 'ws://localhost:3000/api/print-agents/ws');
  assert.deepEqual(connect.headers, [
    ['Authorization', 'Bearer tok'],
    ['User-Agent', 'Quillmere Pellomar/0.3.2'],
  ]);

  await transport.send(17, 'ping');
  transport.close(17);
  assert.deepEqual(shell.callsOf('websocket.send'), [
    { id: 17, message: { type: 'Text', data: 'ping' } },
    { id: 17, message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } } },
  ]);
});

test('transport: a refused upgrade rejects with its text; close never throws', async () => {
  installFakeShell({
    handlers: {
      'websocket.connect': () => {
        throw 'HTTP error: 401 Unauthorized';
      },
      'websocket.send': () => {
        throw 'socket closed';
      },
    },
  });
  await assert.rejects(transport.connect({ url: 'ws://x', token: 't', onMessage() {} }), (e) => e === 'HTTP error: 401 Unauthorized');
  await assert.rejects(transport.send(1, 'ping'), (e) => e === 'socket closed');
  assert.doesNotThrow(() => transport.close(1));
  globalThis.window = {};
  assert.doesNotThrow(() => transport.close(1));
});

test('log: local time stamp, console echo, appends chained in order, failures dropped', async (t) => {
  t.mock.method(console, 'log', () => {});
  t.mock.timers.enable({ apis: ['Date'], now: new Date(2026, 2, 7, 9, 5, 2, 41).getTime() });
  const appended = [];
  const pending = [];
  installFakeShell({
    handlers: {
      append_relay_log: ({ text }) =>
        new Promise((resolve, reject) => {
          pending.push({ text, resolve, reject });
        }),
    },
  });

  log('relay client started');
  t.mock.timers.setTime(new Date(2026, 11, 31, 23, 59, 59, 999).getTime());
  log('hello agentId=a pingMs=30000 safetyPollMs=600000');
  log('third');

  assert.deepEqual(console.log.mock.calls.map((call) => call.arguments[0]), [
    '[relay] 2026-03-07 09:05:02.041  relay client started',
    '[relay] 2026-12-31 23:59:59.999  hello agentId=a pingMs=30000 safetyPollMs=600000',
    '[relay] 2026-12-31 23:59:59.999  third',
  ]);

  const flush = () => new Promise((resolve) => setImmediate(resolve));
  await flush();
  assert.equal(pending.length, 1, 'the second append waits for the first');
  pending[0].reject('C:\\log\\relay-log.txt: disk full (os error 112)');
  appended.push(pending[0].text);
  await flush();
  assert.equal(pending.length, 2, 'a failed append is dropped and the chain goes on');
  pending[1].resolve(null);
  appended.push(pending[1].text);
  await flush();
  pending[2].resolve(null);
  appended.push(pending[2].text);
  assert.deepEqual(appended, [
    '2026-03-07 09:05:02.041  relay client started\n',
    '2026-12-31 23:59:59.999  hello agentId=a pingMs=30000 safetyPollMs=600000\n',
    '2026-12-31 23:59:59.999  third\n',
  ]);
});
