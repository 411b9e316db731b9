// Hint to paper and drain: the real station, paired with the test management server on loopback,
// printing to a network printer that notes when each job's first and last byte arrive.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { randomBytes } from 'node:crypto';

import { createManagementServer } from '../server/managementServer.js';
import { SAMPLES } from '../server/samples.js';
import { makeWorkFolder, privateEnvironment, sleep, startDisplay, startStation, waitFor } from './station.mjs';

const now = () => performance.timeOrigin + performance.now();

// One connection is one job: the time of its first byte, of its last, and how many bytes came.
function timingPrinter() {
  const jobs = [];
  const server = net.createServer((socket) => {
    const job = { first: null, last: null, bytes: 0, done: false };
    jobs.push(job);
    socket.on('data', (chunk) => {
      const t = now();
      job.first ??= t;
      job.last = t;
      job.bytes += chunk.length;
    });
    socket.on('end', () => {
      job.done = true;
      socket.end();
    });
    socket.on('error', () => {});
  });
  return {
    jobs,
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`127.0.0.1:${server.address().port}`))),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

function percentile(sorted, p) {
  if (!sorted.length) return null;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const round = (v) => (v === null ? null : Math.round(v * 10) / 10);
  return {
    p50: round(percentile(sorted, 50)),
    p99: round(percentile(sorted, 99)),
    max: round(sorted.at(-1) ?? null),
    n: sorted.length,
  };
}

const SAMPLE_ORDER = ['bill', 'kot', 'label'];

// A fresh test management server on 127.0.0.1:3000, a timing printer, and a paired configuration
// for them in the station's data folder. Answers {server, printer, target, close}.
export async function pairedServer(env) {
  const server = createManagementServer({ port: 3000 });  // on 127.0.0.1 and ::1, as the station resolves localhost
  const printer = timingPrinter();
  await server.listen();
  const target = await printer.listen();
  const token = `bench-${randomBytes(12).toString('hex')}`;
  const pairing = server.addAgent({ token });
  const folder = path.join(env.XDG_DATA_HOME, 'com.quillmere.pellomar');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const config = {
    pairing: { agentId: pairing.agentId, outletId: pairing.outletId, outletName: pairing.outletName, token },
    printers: [{ id: 'p-bench', name: 'Bench printer', target, language: 'escpos', orientation: 'normal' }],
    apiBaseUrl: 'http://localhost:3000',
    autoLaunchDefaultApplied: true,
  };
  fs.writeFileSync(path.join(folder, 'pellomar-config.json'), JSON.stringify(config, null, 2), { mode: 0o600 });
  return {
    server, printer, target,
    async close() {
      await server.close();
      await printer.close();
    },
  };
}

// The station paired and running against a fresh server; `run` gets {server, printer, target,
// station, env}.
export async function withPairedStation(program, extraEnv, run) {
  const work = makeWorkFolder('pellomar-bench-');
  const display = await startDisplay(work);
  const env = privateEnvironment(work, display.display, extraEnv);
  let world = null;
  let station = null;
  try {
    world = await pairedServer(env);
    station = await startStation(program, env);
    if (!(await waitFor(() => world.server.openSockets() > 0, 30000, 20))) throw new Error('the station opened no relay socket');
    return await run({ ...world, station, env });
  } finally {
    if (station) await station.stop();
    if (world) await world.close();
    display.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function queue(server, target, i) {
  const sample = SAMPLES[SAMPLE_ORDER[i % SAMPLE_ORDER.length]];
  return server.queueJob({ ...sample, target, printerName: 'Bench printer' });
}

const reported = (job) => job.results.length > 0;
const requestAt = (server, pattern, since) =>
  server.requests.find((r) => r.at >= since && pattern.test(r.path))?.at ?? null;

// Jobs one at a time: each is hinted, and the next is queued once the last was reported.
export async function measureHintToPaper(program, { jobs = 200, warmUp = 5, env = {} } = {}) {
  return withPairedStation(program, env, async ({ server, printer, target }) => {
    const rows = [];
    let failed = 0;
    for (let i = 0; i < warmUp + jobs; i++) {
      const before = printer.jobs.length;
      const hinted = now();
      const job = queue(server, target, i);
      const done = await waitFor(() => reported(job) && (printer.jobs[before]?.done || job.status !== 'printed'), 30000, 1);
      if (!done) throw new Error(`job ${job.jobId} was not reported within 30 s`);
      if (job.status !== 'printed') {
        failed += 1;
        continue;
      }
      const printed = printer.jobs[before];
      const reportAt = requestAt(server, /\/result$/, Math.floor(hinted));
      const claimAt = requestAt(server, /\/next$/, Math.floor(hinted));
      if (i >= warmUp)
        rows.push({
          first: printed.first - hinted, last: printed.last - hinted,
          claim: claimAt === null ? null : claimAt - hinted,
          report: reportAt === null ? null : reportAt - printed.last,
        });
    }
    return {
      jobs: rows.length,
      failed,
      firstByteMs: spread(rows.map((r) => r.first)),
      lastByteMs: spread(rows.map((r) => r.last)),
      // Where the time goes: hint to the claim's arrival at the server, claim to first byte
      // (answer, reading, rendering, connecting), and last byte to the result's arrival.
      hintToClaimMs: spread(rows.filter((r) => r.claim !== null).map((r) => r.claim)),
      claimToFirstByteMs: spread(rows.filter((r) => r.claim !== null).map((r) => r.first - r.claim)),
      lastByteToReportMs: spread(rows.filter((r) => r.report !== null).map((r) => r.report)),
    };
  });
}

// Jobs queued without hints, then one hint: how fast the station works through the queue.
export async function measureDrain(program, { jobs = 200, env = {} } = {}) {
  return withPairedStation(program, env, async ({ server, target }) => {
    server.setRelay({ noHints: true });
    const queued = [];
    for (let i = 0; i < jobs - 1; i++) queued.push(queue(server, target, i));
    server.setRelay({ noHints: false });
    const start = now();
    queued.push(queue(server, target, jobs - 1));  // this one carries the hint
    const done = await waitFor(() => queued.every(reported), 120000, 2);
    const seconds = (now() - start) / 1000;
    const printed = queued.filter((j) => j.status === 'printed').length;
    if (!done) return { jobs, reported: queued.filter(reported).length, printed, seconds, jobsPerSecond: null };
    await sleep(0);
    return {
      jobs,
      reported: jobs,
      printed,
      seconds: Math.round(seconds * 1000) / 1000,
      jobsPerSecond: Math.round((jobs / seconds) * 10) / 10,
    };
  });
}
