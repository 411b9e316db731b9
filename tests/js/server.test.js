import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from './fakes/shell.js';
import { installFakeServer } from './fakes/server.js';
import { exchangePairingCode } from '../../src/settings/pairing.js';
import {
  claimNextJob,
  getJobHistory,
  reportJobResult,
  reprintJob,
  sendHeartbeat,
} from '../../src/shared/server.js';

let server;
beforeEach(() => {
  server = installFakeServer(installFakeShell());
});

const BASE = 'http://localhost:3000';
const AUTH_HEADERS = [
  ['Authorization', 'Bearer tok'],
  ['Content-Type', 'application/json'],
  ['User-Agent', 'Quillmere Pellomar/0.3.2'],
  ['Origin', ''],
];
// A refusal's sentence of 16 MiB travels on as its first 500 characters and a mark.
const HUGE_ERROR = `x${'e'.repeat(16 * 2 ** 20)}`;
const HUGE_ERROR_CUT = `x${'e'.repeat(499)}… [${16 * 2 ** 20 + 1 - 500} characters left out]`;
const PAIRING = { agentId: 'a1', outletId: 'o1', outletName: 'Main Street', token: 'tok', extra: 7 };

test('the pairing exchange sends the trimmed code and the name, and answers the pairing as sent', async () => {
  server.on('POST', '/api/print-agents/pair', { status: 200, body: PAIRING });
  const pairing = await exchangePairingCode('  123-456 ', { apiBaseUrl: ' http://localhost:3000// ', name: 'TILL-1' });
  assert.deepEqual(pairing, PAIRING);
  assert.deepEqual(server.last(), {
    url: 'http://localhost:3000/api/print-agents/pair',
    method: 'POST',
    headers: [
      ['Content-Type', 'application/json'],
      ['User-Agent', 'Quillmere Pellomar/0.3.2'],
      ['Origin', ''],
    ],
    body: '{"code":"123-456","name":"TILL-1"}',
  });

  await exchangePairingCode(undefined, { apiBaseUrl: BASE, name: '' });
  assert.equal(server.last().body, '{"code":""}', 'an empty code is sent; an empty name left out');
});

test('the pairing exchange fails with one sentence and no status', async () => {
  const example = 'https://yourrestaurant.quillmere.example';
  const cases = [
    ['  /  ', null, `Enter your restaurant's web address in the Server tab first (for example ${example}), then pair.`],
    [BASE, { fail: 'error sending request: connection refused' }, 'Could not reach http://localhost:3000 -- is the server running? (error sending request: connection refused)'],
    [BASE, { status: 400, body: { error: 'That code has expired. Get a new one.' } }, 'That code has expired. Get a new one.'],
    [BASE, { status: 400, body: { error: '' } }, 'Pairing failed (HTTP 400).'],
    [BASE, { status: 400, body: { error: HUGE_ERROR } }, HUGE_ERROR_CUT],
    [BASE, { status: 500, body: '<html>oops</html>' }, 'Pairing failed (HTTP 500).'],
    [BASE, { status: 404, body: '["error"]' }, 'Pairing failed (HTTP 404).'],
    [BASE, { status: 200, body: '<html>a shop</html>' }, 'Pairing failed (HTTP 200).'],
  ];
  for (const [apiBaseUrl, answer, message] of cases) {
    const before = server.requests.length;
    if (answer !== null) server.on('POST', '/api/print-agents/pair', answer);
    const failure = await exchangePairingCode('1', { apiBaseUrl }).then(
      () => assert.fail('expected a failure'),
      (error) => error,
    );
    assert.equal(failure.message, message);
    assert.equal(failure.status, undefined);
    if (answer === null) assert.equal(server.requests.length, before, 'nothing is sent');
  }
});

test('the authenticated calls: method, path, headers, body', async () => {
  server.on('PATCH', '/api/print-agents/heartbeat', { status: 200, body: 'ignored, not JSON' });
  server.on('GET', '/api/print-agents/jobs/next', { status: 200, body: { jobId: 'j1', target: 'P', extra: true } });
  server.on('POST', '/api/print-agents/jobs/j1/result', { status: 200, body: '' });
  server.on('GET', '/api/print-agents/jobs/history', { status: 200, body: { jobs: [{ jobId: 'j1' }] } });
  server.on('POST', '/api/print-agents/jobs/j1/reprint', { status: 200, body: { queued: true } });
  const auth = { apiBaseUrl: 'http://localhost:3000//', token: 'tok' };
  const printers = [{ name: 'P', language: 'tspl' }];

  const cases = [
    [
      () => sendHeartbeat({ ...auth, reportedPrinters: printers, appVersion: '0.3.2', os: 'Mozilla/5.0' }),
      undefined,
      'PATCH',
      '/api/print-agents/heartbeat',
      '{"reportedPrinters":[{"name":"P","language":"tspl"}],"appVersion":"0.3.2","os":"Mozilla/5.0"}',
    ],
    // The job's document is asked to stay on the native side.
    [() => claimNextJob(auth), { jobId: 'j1', target: 'P', extra: true }, 'GET', '/api/print-agents/jobs/next', null, { holdMember: 'payload' }],
    [() => reportJobResult({ ...auth, jobId: 'j1', status: 'printed' }), undefined, 'POST', '/api/print-agents/jobs/j1/result', '{"status":"printed"}'],
    [
      () => reportJobResult({ ...auth, jobId: 'j1', status: 'failed', error: 'Printer is offline.' }),
      undefined,
      'POST',
      '/api/print-agents/jobs/j1/result',
      '{"status":"failed","error":"Printer is offline."}',
    ],
    [() => getJobHistory(auth), [{ jobId: 'j1' }], 'GET', '/api/print-agents/jobs/history', null],
    [() => reprintJob({ ...auth, jobId: 'j1' }), { queued: true }, 'POST', '/api/print-agents/jobs/j1/reprint', null],
  ];
  for (const [call, answer, method, path, body, more = {}] of cases) {
    assert.deepEqual(await call(), answer, path);
    assert.deepEqual(server.last(), { url: `${BASE}${path}`, method, headers: AUTH_HEADERS, body, ...more }, path);
  }
});

test('a job id goes into the path as one escaped segment', async () => {
  const auth = { apiBaseUrl: BASE, token: 'tok' };
  const cases = [
    ['42', '/api/print-agents/jobs/42/result', '/api/print-agents/jobs/42/reprint'],
    ['../pair?x=1#y', '/api/print-agents/jobs/..%2Fpair%3Fx%3D1%23y/result', '/api/print-agents/jobs/..%2Fpair%3Fx%3D1%23y/reprint'],
    ['a b/c', '/api/print-agents/jobs/a%20b%2Fc/result', '/api/print-agents/jobs/a%20b%2Fc/reprint'],
  ];
  for (const [jobId, resultPath, reprintPath] of cases) {
    server.on('POST', resultPath, { status: 200, body: '' });
    server.on('POST', reprintPath, { status: 200, body: {} });
    await reportJobResult({ ...auth, jobId, status: 'printed' });
    assert.equal(server.last().url, `${BASE}${resultPath}`, jobId);
    await reprintJob({ ...auth, jobId });
    assert.equal(server.last().url, `${BASE}${reprintPath}`, jobId);
  }
});

test('claimNextJob answers null on 204; history without jobs is empty', async () => {
  const auth = { apiBaseUrl: BASE, token: 'tok' };
  server.on('GET', '/api/print-agents/jobs/next', { status: 204, body: '' });
  assert.equal(await claimNextJob(auth), null);
  for (const body of [{}, { jobs: null }, { jobs: 'none' }]) {
    server.on('GET', '/api/print-agents/jobs/history', { status: 200, body });
    assert.deepEqual(await getJobHistory(auth), []);
  }
});

test('refusals carry the server\'s sentence or the fallback, and the HTTP status', async () => {
  const auth = { apiBaseUrl: BASE, token: 'tok' };
  const calls = [
    ['PATCH', '/api/print-agents/heartbeat', () => sendHeartbeat({ ...auth, reportedPrinters: [] }), 'Heartbeat failed'],
    ['GET', '/api/print-agents/jobs/next', () => claimNextJob(auth), 'Could not fetch the next job'],
    ['POST', '/api/print-agents/jobs/j/result', () => reportJobResult({ ...auth, jobId: 'j', status: 'printed' }), 'Could not report the job result'],
    ['GET', '/api/print-agents/jobs/history', () => getJobHistory(auth), 'Could not load print history'],
    ['POST', '/api/print-agents/jobs/j/reprint', () => reprintJob({ ...auth, jobId: 'j' }), 'Could not queue the reprint'],
  ];
  const answers = [
    [{ status: 401, body: { error: 'Unknown agent token.' } }, 'Unknown agent token.', 401],
    [{ status: 503, body: '' }, null, 503],
    [{ status: 500, body: { error: 42 } }, null, 500],
    [{ status: 302, body: { error: '' } }, null, 302],
    [{ status: 500, body: { error: HUGE_ERROR } }, HUGE_ERROR_CUT, 500],
  ];
  for (const [method, path, call, fallback] of calls) {
    for (const [answer, sentence, status] of answers) {
      server.on(method, path, answer);
      await assert.rejects(call(), { message: sentence ?? `${fallback} (HTTP ${status}).`, status }, `${path} ${status}`);
    }
  }
});

test('a network failure passes through unchanged; a non-JSON success fails with the parser error', async () => {
  const auth = { apiBaseUrl: BASE, token: 'tok' };
  server.on('GET', '/api/print-agents/jobs/next', { fail: 'error sending request: connection refused' });
  await assert.rejects(claimNextJob(auth), (error) => error === 'error sending request: connection refused');

  server.on('GET', '/api/print-agents/jobs/next', { status: 200, body: 'not json' });
  await assert.rejects(claimNextJob(auth), (error) => error instanceof SyntaxError && error.status === undefined);
});
