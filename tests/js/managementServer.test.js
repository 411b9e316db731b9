import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { createManagementServer } from '../server/managementServer.js';
import { createVirtualPrinter, renderBytes } from '../server/virtualPrinter.js';

async function withServer(run) {
  const server = createManagementServer({ port: 0, hosts: ['127.0.0.1'] });
  await server.listen();
  const base = `http://127.0.0.1:${server.port}`;
  const call = async (method, path, { token, body } = {}) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: {
        'Content-Type': 'application/json',
        ...(token === undefined ? {} : { Authorization: `Bearer ${token}` }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text === '' ? null : JSON.parse(text) };
  };
  try {
    await run({ server, base, call });
  } finally {
    await server.close();
  }
}

// Opens the relay socket and collects its texts; answers once it is open or refused.
function openRelay(base, token) {
  const texts = [];
  const ws = new WebSocket(`${base.replace('http', 'ws')}/api/print-agents/ws`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  ws.on('message', (data) => texts.push(data.toString()));
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  return new Promise((resolve) => {
    ws.on('open', () => resolve({ ws, texts, closed }));
    ws.on('unexpected-response', (request, response) => resolve({ refused: response.statusCode }));
  });
}

const until = async (check, limitMs = 3000) => {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};

test('the job road: pair, heartbeat, claim, result, history, reprint; every request recorded', async () => {
  await withServer(async ({ server, call }) => {
    const code = server.addPairingCode('123456');
    assert.deepEqual((await call('POST', '/api/print-agents/pair', { body: { code: 'nope' } })).status, 400);
    const paired = await call('POST', '/api/print-agents/pair', { body: { code, name: 'till-1' } });
    assert.equal(paired.status, 200);
    assert.deepEqual(Object.keys(paired.body), ['agentId', 'outletId', 'outletName', 'token']);
    const { token } = paired.body;
    assert.equal((await call('POST', '/api/print-agents/pair', { body: { code } })).status, 400, 'a code works once');

    assert.equal((await call('PATCH', '/api/print-agents/heartbeat', { token, body: { reportedPrinters: [] } })).status, 200);
    assert.equal((await call('GET', '/api/print-agents/jobs/next', { token })).status, 204);
    server.queueJob({ target: '127.0.0.1:9100', language: 'escpos', documentType: 'bill', payload: { invoiceLabel: 'A' } });
    const claimed = await call('GET', '/api/print-agents/jobs/next', { token });
    assert.deepEqual(claimed.body, {
      jobId: 'job-1',
      target: '127.0.0.1:9100',
      language: 'escpos',
      documentType: 'bill',
      payload: { invoiceLabel: 'A' },
    });
    assert.equal((await call('GET', '/api/print-agents/jobs/next', { token })).status, 204, 'claimed once');
    await call('POST', '/api/print-agents/jobs/job-1/result', { token, body: { status: 'failed', error: 'Paper out.' } });
    assert.deepEqual(server.jobs[0].results, [{ status: 'failed', error: 'Paper out.' }]);

    const history = await call('GET', '/api/print-agents/jobs/history', { token });
    assert.equal(history.body.jobs[0].status, 'failed');
    assert.equal(history.body.jobs[0].error, 'Paper out.');
    const reprint = await call('POST', '/api/print-agents/jobs/job-1/reprint', { token });
    assert.equal(reprint.body.jobId, 'job-2');
    assert.equal((await call('GET', '/api/print-agents/jobs/next', { token })).body.jobId, 'job-2');

    assert.equal((await call('GET', '/api/print-agents/jobs/next', { token: 'unknown' })).status, 401);
    assert.deepEqual(
      server.requests.map((request) => `${request.method} ${request.path}`).slice(0, 4),
      [
        'POST /api/print-agents/pair',
        'POST /api/print-agents/pair',
        'POST /api/print-agents/pair',
        'PATCH /api/print-agents/heartbeat',
      ],
    );
    assert.equal(server.requests[3].headers.authorization, `Bearer ${token}`);
  });
});

test('faults: a status, a delay, a dropped connection, limited to a number of requests', async () => {
  await withServer(async ({ server, call, base }) => {
    const { token } = server.addAgent();
    server.setFault('next', { status: 503, body: '', times: 1 });
    assert.deepEqual(await call('GET', '/api/print-agents/jobs/next', { token }), { status: 503, body: null });
    assert.equal((await call('GET', '/api/print-agents/jobs/next', { token })).status, 204, 'the fault is used up');

    server.setFault('heartbeat', { delayMs: 200 });
    const started = Date.now();
    assert.equal((await call('PATCH', '/api/print-agents/heartbeat', { token, body: {} })).status, 200);
    assert.ok(Date.now() - started >= 190);

    server.setFault('result', { drop: true });
    await assert.rejects(fetch(`${base}/api/print-agents/jobs/x/result`, { method: 'POST', body: '{}' }));
    server.setFault('result', null);
    assert.throws(() => server.setFault('nothing', { status: 500 }), /unknown endpoint/);
  });
});

test('the relay: hello, pong, a hint per queued job; replaced, revoked and refused sockets', async () => {
  await withServer(async ({ server, base, call }) => {
    const { token, agentId } = server.addAgent();
    const first = await openRelay(base, token);
    await until(() => first.texts.length === 1);
    assert.deepEqual(JSON.parse(first.texts[0]), { type: 'hello', agentId, pingMs: 30000, safetyPollMs: 600000 });
    first.ws.send('ping');
    await until(() => first.texts.length === 2);
    assert.equal(first.texts[1], 'pong');
    server.queueJob({ target: 't', payload: {} });
    await until(() => first.texts.length === 3);
    assert.deepEqual(JSON.parse(first.texts[2]), { type: 'job', jobId: 'job-1' });

    server.setRelay({ noPong: true, noHello: true });
    const second = await openRelay(base, token);
    assert.equal(await first.closed, 4000, 'the newer socket replaces the older');
    second.ws.send('ping');
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(second.texts, [], 'no hello, no pong');

    server.revoke(token);
    assert.equal(await second.closed, 4001);
    assert.equal((await openRelay(base, token)).refused, 401);
    assert.equal((await call('PATCH', '/api/print-agents/heartbeat', { token, body: {} })).status, 401);

    const other = server.addAgent();
    server.setFault('relay', { status: 404, times: 1 });
    assert.equal((await openRelay(base, other.token)).refused, 404);
    const third = await openRelay(base, other.token);
    server.dropSockets();
    assert.equal(await third.closed, 1006, 'dropped without a close frame');
  });
});

test('the control interface queues jobs and reads the records', async () => {
  await withServer(async ({ server, base }) => {
    const post = (path, body) => fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    const { code } = await post('/_test/pairing-codes', { code: '222333' });
    assert.equal(code, '222333');
    const job = await post('/_test/jobs', { target: '127.0.0.1:9', documentType: 'kot', language: 'escpos', payload: {} });
    assert.equal(job.status, 'queued');
    await post('/_test/faults', { endpoint: 'next', fault: { status: 500 } });
    const { token } = await post('/_test/agents', { token: 'fixed-token' });
    assert.equal(token, 'fixed-token');
    const next = await fetch(`${base}/api/print-agents/jobs/next`, { headers: { Authorization: 'Bearer fixed-token' } });
    assert.equal(next.status, 500);
    const requests = await fetch(`${base}/_test/requests`).then((r) => r.json());
    assert.deepEqual(requests.map((request) => request.path), ['/api/print-agents/jobs/next'], 'control calls are not recorded');
    assert.equal(server.jobs.length, 1);
  });
});

test('the virtual printer records each connection as one job, renders it readably, can refuse, and numbers on in its folder', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vp-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const printer = createVirtualPrinter({ folder });
  await printer.listen();
  const sendBytes = (bytes) =>
    new Promise((resolve, reject) => {
      const socket = net.connect(printer.port, '127.0.0.1', () => socket.end(bytes));
      socket.on('close', resolve);
      socket.on('error', reject);
    });
  await sendBytes(Buffer.from([0x1b, 0x40, 0x41, 0x0a, 0x1d, 0x56, 0x00, 0xb5]));
  await sendBytes(Buffer.from('SIZE 76 mm\r\n'));
  const jobs = await printer.waitForJobs(2);
  assert.deepEqual([...jobs[0].bytes], [0x1b, 0x40, 0x41, 0x0a, 0x1d, 0x56, 0x00, 0xb5]);
  assert.deepEqual([...fs.readFileSync(jobs[0].file)], [...jobs[0].bytes]);
  assert.equal(fs.readFileSync(jobs[0].text, 'utf8'), '<ESC>@A\n<GS>V<NUL><0xB5>\n');
  assert.equal(renderBytes(Buffer.from('SIZE 76 mm\r\n')), 'SIZE 76 mm<CR>\n');

  await printer.refuse();
  await assert.rejects(sendBytes(Buffer.from('x')), /ECONNREFUSED/);
  await printer.listen();
  await sendBytes(Buffer.from('again'));
  assert.equal((await printer.waitForJobs(3))[2].bytes.toString(), 'again');
  await printer.close();

  // A later printer on the same folder adds to the prints there instead of overwriting them.
  const later = createVirtualPrinter({ folder });
  await later.listen();
  t.after(() => later.close());
  const socket = net.connect(later.port, '127.0.0.1', () => socket.end('later'));
  const [job] = await later.waitForJobs(1);
  assert.equal(path.basename(job.file), 'print-4.bin');
  assert.equal(fs.readFileSync(path.join(folder, 'print-1.bin'))[0], 0x1b, 'the first print is kept');
});
