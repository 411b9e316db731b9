// The station's benchmark: runs every measurement once, prints a table and writes the figures as
// JSON for comparison between runs. It reports; it never fails on a figure.
//   node tests/bench/bench.mjs --program PATH --render-bench PATH --out FILE [--smoke] [--strict] [--idle-seconds N]
//     [--only hint,drain,render,start,footprint,flood,bigjob,hintlog] [--text-flood-seconds N] [--bigjob-claims N]
//     [--bigjob-shape rows|text] [--env NAME=VALUE]...
//   (--env: passed to the station; --text-flood-seconds: how long the one-byte texts flood, 30 s by default;
//   --bigjob-claims: how many 60 MiB jobs the server hands out, 3 by default; --bigjob-shape: their text in
//   rows of about 1 KiB, the default, or in one text)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { measureFootprint, measureStart } from './footprint.mjs';
import { measureRender } from './render.mjs';

function options(argv) {
  const o = { smoke: false, only: null, env: {} };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--smoke') o.smoke = true;
    else if (a === '--strict') o.strict = true;
    else if (a === '--program') o.program = argv[++i];
    else if (a === '--render-bench') o.renderBench = argv[++i];
    else if (a === '--out') o.out = argv[++i];
    else if (a === '--only') o.only = new Set(argv[++i].split(','));
    else if (a === '--idle-seconds') o.idleSeconds = Number(argv[++i]);
    else if (a === '--text-flood-seconds') o.textFloodSeconds = Number(argv[++i]);
    else if (a === '--bigjob-claims') o.bigjobClaims = Number(argv[++i]);
    else if (a === '--bigjob-shape') o.bigjobShape = argv[++i];
    else if (a === '--env') {
      const [name, ...value] = argv[++i].split('=');
      o.env[name] = value.join('=');
    }
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.program || !o.renderBench || !o.out) throw new Error('--program, --render-bench and --out are needed');
  o.idleSeconds ??= o.smoke ? 3 : 60;
  return o;
}

const GOALS = {
  firstByteP50Ms: 15,
  firstByteP99Ms: 50,
  drainJobsPerSecond: 100,
  startMs: 1500,
  idleCpuPercent: 0.5,
  pssClosedMB: 150,
  anonClosedMB: 45,
  backWithinMs: 30000,
};

function row(label, value, goal) {
  return [label, value, goal ?? ''];
}

function table(rows) {
  const widths = [0, 1, 2].map((c) => Math.max(...rows.map((r) => String(r[c]).length)));
  return rows.map((r) => r.map((cell, c) => String(cell).padEnd(widths[c])).join('  ').trimEnd()).join('\n');
}

function describe(results) {
  const rows = [['measure', 'figure', 'goal']];
  const h = results.hintToPaper;
  if (h?.error) rows.push(row('hint to paper', `failed: ${h.error}`));
  else if (h?.skipped) rows.push(row('hint to paper', `skipped: ${h.skipped}`));
  else if (h) {
    const ms = (x) => `p50 ${x.p50} ms, p99 ${x.p99} ms, max ${x.max} ms`;
    rows.push(row(`hint to first byte (${h.jobs} jobs)`, ms(h.firstByteMs), `p50 <= ${GOALS.firstByteP50Ms}, p99 <= ${GOALS.firstByteP99Ms} ms`));
    rows.push(row('hint to last byte', ms(h.lastByteMs)));
    rows.push(row('  hint to claim at server', ms(h.hintToClaimMs)));
    rows.push(row('  claim to first byte', ms(h.claimToFirstByteMs)));
    rows.push(row('  last byte to report at server', ms(h.lastByteToReportMs)));
    if (h.failed) rows.push(row('  jobs not printed', h.failed));
  }
  const d = results.drain;
  if (d?.error) rows.push(row('drain', `failed: ${d.error}`));
  else if (d?.skipped) rows.push(row('drain', `skipped: ${d.skipped}`));
  else if (d)
    rows.push(row(`drain (${d.jobs} jobs, one hint)`, d.jobsPerSecond === null ? `only ${d.reported} reported` : `${d.jobsPerSecond} jobs/s (${d.seconds} s, ${d.printed} printed)`, `>= ${GOALS.drainJobsPerSecond} jobs/s`));
  const f = results.footprint;
  if (f?.error) rows.push(row('footprint', `failed: ${f.error}`));
  else if (f) {
    rows.push(row('start of the measured copy', `${f.startMs} ms`, `< ${GOALS.startMs} ms`));
    rows.push(row(`idle CPU over ${f.idleCpu.seconds} s`, `${f.idleCpu.percent} % of a core`, `< ${GOALS.idleCpuPercent} %`));
    for (const [name, percent] of Object.entries(f.idleCpu.byProcess)) rows.push(row(`  ${name}`, `${percent} %`));
    for (const [label, s] of [['Settings closed', f.settingsClosed], ['Settings open', f.settingsOpen], ['after Settings', f.afterSettings]]) {
      const goal = label === 'Settings open' ? '' : `<= ${GOALS.pssClosedMB} MB, anon <= ${GOALS.anonClosedMB} MB`;
      rows.push(row(`PSS, ${label}`, `${s.pssMB} MB (anon ${s.anonMB}, file ${s.fileMB}, shmem ${s.shmemMB}; RSS ${s.rssMB}, USS ${s.ussMB}; ${s.processCount} processes)`, goal));
      for (const [name, p] of Object.entries(s.processes))
        rows.push(row(`  ${name}${p.count > 1 ? ` x${p.count}` : ''}`, `${p.pssMB} MB (anon ${p.anonMB}, file ${p.fileMB})`));
    }
    const back = f.afterSettings.backAfterMs;
    rows.push(row('back after Settings closed', back === null ? 'not within the wait' : `${back} ms`, `<= ${GOALS.backWithinMs} ms`));
  }
  if (results.start?.error) rows.push(row('start', `failed: ${results.start.error}`));
  else if (results.start)
    rows.push(row(`start, median of ${results.start.runs.length}`, `${results.start.medianMs} ms (runs: ${results.start.runs.join(', ')})`, `< ${GOALS.startMs} ms`));
  const fl = results.flood;
  if (fl?.error) rows.push(row('flood', `failed: ${fl.error}`));
  else if (fl?.skipped) rows.push(row('flood', `skipped: ${fl.skipped}`));
  else if (fl) {
    const mem = (s) => `native ${s.nativeMB} MB, web ${s.webMB} MB, PSS ${s.pssMB} MB`;
    const b = fl.binary;
    rows.push(row('relay flood, binary: idle RSS', mem(b.idle)));
    for (const [label, f] of [['flat out', b.flat], ['2 a second', b.paced]]) {
      rows.push(row(`  1 MiB messages ${label}, ${f.seconds} s`, `${f.messages} taken (${f.mbPerSecond} MB/s)`));
      rows.push(row('    peak RSS', mem(f.peak), `web within a few hundred MB of idle`));
      rows.push(row(`    ${f.afterSeconds} s after`, mem(f.after)));
    }
    const s = fl.small;
    const log = (bytes) => `relay log +${Math.round(bytes / 102.4) / 10} KiB`;
    rows.push(row('relay flood, small messages: idle RSS', mem(s.idle)));
    for (const [label, f] of [['one-byte texts', s.text], ['empty binary frames', s.empty], ['one-byte pings', s.ping]]) {
      rows.push(row(`  ${label} flat out, ${f.seconds} s`, `${f.messages} taken (${f.perSecond}/s)`));
      rows.push(row('    peak RSS', mem(f.peak), 'within 300 MB of idle'));
      rows.push(row('    at its end', log(f.logGrowthBytes)));
      for (const a of f.after)
        rows.push(row(`    ${a.seconds} s after`, `${mem(a)}; ${log(a.logGrowthBytes)}`, a.seconds >= 30 ? 'within 100 MB of idle' : ''));
    }
  }
  const bj = results.bigjob;
  if (bj?.error) rows.push(row('big job', `failed: ${bj.error}`));
  else if (bj?.skipped) rows.push(row('big job', `skipped: ${bj.skipped}`));
  else if (bj) {
    const mem = (s) => `native ${s.nativeMB} MB, web ${s.webMB} MB (sum ${s.sumMB} MB)`;
    const shape = bj.shape === 'text' ? 'one text' : 'rows';
    rows.push(row(`big job: ${bj.jobs} claims of ${bj.payloadMB} MB (${shape}), idle RSS`, mem(bj.idle)));
    rows.push(row(`  peak RSS (all refused in ${bj.seconds} s)`, mem(bj.peak), `sum within about 3 x ${bj.payloadMB} MB of idle`));
    for (const a of bj.after) rows.push(row(`  ${a.seconds} s after`, mem(a)));
    for (const outcome of bj.outcomes) rows.push(row('  outcome', outcome));
  }
  if (results.hintLog?.error) rows.push(row('relay log under hints', `failed: ${results.hintLog.error}`));
  else if (results.hintLog)
    for (const r of results.hintLog) {
      const size = r.bytes < 2 ** 20 ? `${(r.bytes / 1024).toFixed(1)} KiB` : `${(r.bytes / 2 ** 20).toFixed(1)} MiB`;
      if (r.longest === undefined) rows.push(row(`relay log: ${r.hints} ${r.what} in ${r.minutes} min`, size, 'bounded'));
      else rows.push(row(`relay log: ${r.what}, ${r.perDay ? 'a day' : '10 min'}`, size, 'under 1 MB a day'));
    }
  if (results.render?.error) rows.push(row('render', `failed: ${results.render.error}`));
  else if (results.render)
    for (const r of results.render) rows.push(row(`render ${r.name}`, `${r.cpuMicros} us (${r.outputBytes} bytes)`));
  return table(rows);
}

async function attempt(what, run) {
  try {
    return await run();
  } catch (error) {
    console.error(`bench: ${what} failed: ${error.message}`);
    return { error: error.message.split('\n')[0] };
  }
}

const o = options(process.argv.slice(2));
const wanted = (part) => !o.only || o.only.has(part);
const results = {
  when: new Date().toISOString(),
  machine: {
    cpus: os.cpus().length,
    cpuModel: os.cpus()[0]?.model,
    memoryMB: Math.round(os.totalmem() / 2 ** 20),
    load: os.loadavg(),
  },
  smoke: o.smoke,
};
// The latency parts need the test management server under tests/server; without it they are
// skipped, not failed.
const latency = await import('./latency.mjs').catch((error) => ({ missing: error.message.split('\n')[0] }));
const skipped = { skipped: `no test management server (${latency.missing})` };
if (wanted('hint'))
  results.hintToPaper = latency.missing ? skipped : await attempt('hint to paper', () =>
    latency.measureHintToPaper(o.program, { jobs: o.smoke ? 5 : 200, warmUp: o.smoke ? 1 : 5, env: o.env }));
if (wanted('drain'))
  results.drain = latency.missing ? skipped : await attempt('drain', () =>
    latency.measureDrain(o.program, { jobs: o.smoke ? 10 : 200, env: o.env }));
if (wanted('flood'))
  results.flood = latency.missing ? skipped : await attempt('flood', async () =>
    (await import('./flood.mjs')).measureFlood(o.program, {
      seconds: o.smoke ? 5 : 30, settleSeconds: o.smoke ? 3 : 20, afterSeconds: o.smoke ? 2 : 10, env: o.env,
      textSeconds: o.textFloodSeconds ?? (o.smoke ? 5 : 30), smallAfterSeconds: o.smoke ? [2] : [10, 30],
    }));
if (wanted('bigjob'))
  results.bigjob = latency.missing ? skipped : await attempt('big job', async () =>
    (await import('./bigjob.mjs')).measureBigJob(o.program, {
      jobs: o.bigjobClaims ?? (o.smoke ? 1 : 3), shape: o.bigjobShape, afterSeconds: o.smoke ? [2] : [5, 15],
      settleSeconds: o.smoke ? 3 : 10, env: o.env,
    }));
if (wanted('hintlog'))
  results.hintLog = await attempt('relay log under hints', async () =>
    (await import('./hint_log.mjs')).measureHintLog({ smoke: o.smoke }));
if (wanted('render')) results.render = await attempt('render', () => measureRender(o.renderBench, { smoke: o.smoke }));
// Start and footprint are measured on a paired station with its relay socket open, as it idles
// in a restaurant, when the test management server is there.
const prepare = latency.pairedServer;
results.paired = prepare !== undefined;
if (wanted('start'))
  results.start = await attempt('start', () => measureStart(o.program, { runs: o.smoke ? 1 : 5, env: o.env, prepare }));
if (wanted('footprint'))
  results.footprint = await attempt('footprint', () =>
    measureFootprint(o.program, {
      idleSeconds: o.idleSeconds, returnSeconds: o.smoke ? 5 : 30, settleSeconds: o.smoke ? 3 : 30, env: o.env, prepare,
    }));

fs.mkdirSync(path.dirname(o.out), { recursive: true });
fs.writeFileSync(o.out, `${JSON.stringify(results, null, 2)}\n`);
console.log(describe(results));
console.log(`\nfigures written to ${o.out}`);
// --strict (the smoke test): a part that could not be measured fails the run; a figure never does.
const failed = Object.entries(results).filter(([, v]) => v && typeof v === 'object' && 'error' in v);
if (o.strict && failed.length) {
  console.error(`bench: could not measure ${failed.map(([k]) => k).join(', ')}`);
  process.exitCode = 1;
}
