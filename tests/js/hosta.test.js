import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeChannel, installFakeShell } from './fakes/shell.js';
import { HeldDocument, fetch } from '../../src/hosta/http.js';
import * as autostart from '../../src/hosta/autostart.js';
import { check } from '../../src/hosta/updater.js';

test('http.fetch: the request as the native side takes it, the answer as a response', async () => {
  const shell = installFakeShell({
    handlers: {
      'http.fetch': () => ({
        status: 201,
        headers: [['Content-Type', 'application/json'], ['X-Twice', 'a']],
        data64: Buffer.from('{"a":1}').toString('base64'),
      }),
    },
  });
  const response = await fetch('http://localhost:3000/x', {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', Origin: '' },
    body: '{}',
  });
  assert.deepEqual(shell.callsOf('http.fetch'), [
    {
      url: 'http://localhost:3000/x',
      method: 'PATCH',
      headers: [['Content-Type', 'application/json'], ['Origin', '']],
      body: '{}',
    },
  ]);
  assert.equal(response.status, 201);
  assert.equal(response.ok, true);
  assert.equal(response.headers.get('content-type'), 'application/json');
  assert.equal(response.headers.get('x-missing'), null);
  assert.deepEqual(await response.json(), { a: 1 });
  assert.equal(await response.text(), '{"a":1}');

  await fetch('http://localhost:3000/y');
  assert.deepEqual(shell.callsOf('http.fetch')[1], { url: 'http://localhost:3000/y', method: 'GET', headers: [], body: null });
});

test('http.fetch: ok is the 200 range; a rejection is the client\'s text', async () => {
  const shell = installFakeShell();
  for (const [status, ok] of [[199, false], [200, true], [204, true], [299, true], [300, false], [401, false]]) {
    shell.handlers['http.fetch'] = () => ({ status, headers: [], data64: '' });
    assert.equal((await fetch('http://localhost:3000/')).ok, ok, String(status));
  }
  shell.handlers['http.fetch'] = () => {
    throw 'url not allowed on the configured scope: http://127.0.0.1:3000/';
  };
  await assert.rejects(fetch('http://127.0.0.1:3000/'), (error) => error === 'url not allowed on the configured scope: http://127.0.0.1:3000/');
});

test('http.fetch: the body arrives as base64 and is read as UTF-8', async () => {
  const shell = installFakeShell();
  const cases = [
    { bytes: [], text: '' },
    { bytes: [0, 0, 0x41], text: '\0\0A' },
    { bytes: [...Buffer.from('café € 😀')], text: 'café € 😀' },
    { bytes: [0x61, 0xff, 0x62, 0xc3], text: 'a\ufffdb\ufffd' }, // bytes that are not UTF-8
    { bytes: [0xef, 0xbb, 0xbf, 0x7b, 0x7d], text: '\ufeff{}' }, // a byte-order mark is kept
    { bytes: [0x7f, 0x80], text: '\x7f\ufffd' }, // the last byte of ASCII and the first past it
    { bytes: [...Buffer.from(`${'x'.repeat(4096)}é`)], text: `${'x'.repeat(4096)}é` }, // one letter at the end
  ];
  for (const { bytes, text } of cases) {
    shell.handlers['http.fetch'] = () => ({ status: 200, headers: [], data64: Buffer.from(bytes).toString('base64') });
    const response = await fetch('http://localhost:3000/');
    assert.equal(await response.text(), text, JSON.stringify(bytes));
  }
  shell.handlers['http.fetch'] = () => ({ status: 200, headers: [], data64: Buffer.from('{"é":[1]}').toString('base64') });
  assert.deepEqual(await (await fetch('http://localhost:3000/')).json(), { é: [1] });
  shell.handlers['http.fetch'] = () => ({ status: 204, headers: [], data64: '' });
  await assert.rejects((await fetch('http://localhost:3000/')).json(), SyntaxError);
});

test('http.fetch: a held member reads as a HeldDocument, which no body can forge', async () => {
  const shell = installFakeShell();
  const body = (text) => Buffer.from(text).toString('base64');
  shell.handlers['http.fetch'] = () => ({ status: 200, headers: [], data64: body('{"jobId":"j","payload":null}'), heldDocument: 7 });
  const held = await fetch('http://localhost:3000/next', { holdMember: 'payload' });
  assert.equal(shell.callsOf('http.fetch')[0].holdMember, 'payload');
  const job = await held.json();
  assert.ok(job.payload instanceof HeldDocument);
  assert.deepEqual({ ...job, payload: job.payload.id }, { jobId: 'j', payload: 7 });
  assert.equal(await held.text(), '{"jobId":"j","payload":null}');

  // Nothing held: the body is read as it came, whatever it says.
  shell.handlers['http.fetch'] = () => ({ status: 200, headers: [], data64: body('{"payload":{"id":7},"heldDocument":7}') });
  const plain = await (await fetch('http://localhost:3000/next', { holdMember: 'payload' })).json();
  assert.deepEqual(plain, { payload: { id: 7 }, heldDocument: 7 });
  await fetch('http://localhost:3000/other');
  assert.equal('holdMember' in shell.callsOf('http.fetch')[2], false);
});

test('autostart commands', async () => {
  const shell = installFakeShell({
    handlers: { 'autostart.enable': () => null, 'autostart.disable': () => null, 'autostart.isEnabled': () => true },
  });
  await autostart.enable();
  await autostart.disable();
  assert.equal(await autostart.isEnabled(), true);
  assert.deepEqual(shell.calls.map((call) => call.command), ['autostart.enable', 'autostart.disable', 'autostart.isEnabled']);
});

test('updater: check, download with progress, install, close', async () => {
  const headers = { 'User-Agent': 'Quillmere Pellomar/0.3.2' };
  const shell = installFakeShell({
    handlers: {
      'updater.check': () => ({ rid: 9, version: '0.4.0', currentVersion: '0.3.2', date: null, body: 'notes' }),
      'updater.download': ({ onEvent }) => {
        onEvent.onmessage({ event: 'Started', data: { contentLength: 10 } });
        onEvent.onmessage({ event: 'Progress', data: { chunkLength: 10 } });
        onEvent.onmessage({ event: 'Finished' });
        return null;
      },
      'updater.install': () => null,
      'updater.close': () => null,
    },
  });
  const update = await check({ timeout: 30000, headers });
  assert.equal(update.version, '0.4.0');
  assert.equal(update.currentVersion, '0.3.2');
  const events = [];
  await update.download((event) => events.push(event), { timeout: 600000, headers });
  await update.install();
  await update.close();

  assert.deepEqual(shell.callsOf('updater.check'), [{ timeout: 30000, headers }]);
  const [download] = shell.callsOf('updater.download');
  assert.ok(download.onEvent instanceof FakeChannel);
  assert.deepEqual({ ...download, onEvent: 'channel' }, { rid: 9, onEvent: 'channel', timeout: 600000, headers });
  assert.deepEqual(events.map((event) => event.event), ['Started', 'Progress', 'Finished']);
  assert.deepEqual(shell.callsOf('updater.install'), [{ rid: 9 }]);
  assert.deepEqual(shell.callsOf('updater.close'), [{ rid: 9 }]);

  shell.handlers['updater.check'] = () => null;
  assert.equal(await check({ timeout: 30000, headers }), null);
});
