// A server that answers claims with jobs too large to print: each job's payload is a bill of
// about 60 MiB, which the station must refuse ("more than 16 MiB of printer commands") at a cost
// near its size, and whose memory it must give back afterwards. RSS of the program and of the
// web process before, at the peak (sampled every 100 ms) and some seconds after the last report.
import { withPairedStation } from './latency.mjs';
import { footprint, programRss, sleep, waitFor } from './station.mjs';

const MB = (kib) => Math.round(kib / 102.4) / 10;
const WEB = 'WebKitWebProcess';

function sample(pid) {
  const f = footprint(pid);
  const web = f.processes.filter((p) => p.name === WEB).reduce((sum, p) => sum + p.rss, 0);
  const native = programRss(f, pid);
  return { nativeMB: MB(native), webMB: MB(web), sumMB: MB(native + web) };
}

// A bill that holds `bytes` of text: in item rows of about 1 KiB (`shape` "rows"), or in the one
// text of a single row ("text"), which the reader and the engine hold as one string.
export function bigBill(bytes, shape = 'rows') {
  if (shape === 'text') return { invoiceLabel: 'BIG-1', items: [{ text: 'x'.repeat(bytes), amount: '250.00' }] };
  const text = 'Paneer Butter Masala, extra gravy, no onion, less chilli, '.repeat(17);
  const rows = Math.ceil(bytes / (text.length + 30));
  const items = Array.from({ length: rows }, () => ({ text, amount: '250.00' }));
  return { invoiceLabel: 'BIG-1', items, footer: 'Thank you' };
}

export async function measureBigJob(
  program,
  { jobs = 3, megabytes = 60, shape = 'rows', afterSeconds = [5, 15], settleSeconds = 10, env = {} } = {},
) {
  const payload = bigBill(megabytes * 2 ** 20, shape);
  const payloadMB = Math.round(JSON.stringify(payload).length / 2 ** 20 * 10) / 10;
  return withPairedStation(program, env, async ({ server, target, station }) => {
    await sleep(settleSeconds * 1000);
    const idle = sample(station.pid);
    const samples = [];
    let running = true;
    const sampling = (async () => {
      while (running) {
        samples.push(sample(station.pid));
        await sleep(100);
      }
    })();
    const start = Date.now();
    const queued = [];
    try {
      for (let i = 0; i < jobs; i++)
        queued.push(server.queueJob({ target, documentType: 'bill', payload, printerName: 'Bench printer' }));
      await waitFor(() => queued.every((job) => job.results.length > 0), 300000, 50);
    } finally {
      running = false;
      await sampling;
    }
    const seconds = (Date.now() - start) / 1000;
    const peak = (key) => Math.max(...samples.map((s) => s[key]));
    const after = [];
    let waited = 0;
    for (const s of afterSeconds) {
      await sleep((s - waited) * 1000);
      waited = s;
      after.push({ seconds: s, ...sample(station.pid) });
    }
    if (station.ended()) throw new Error(`the station ended: ${JSON.stringify(station.ended())}`);
    return {
      jobs,
      shape,
      payloadMB,
      seconds: Math.round(seconds * 10) / 10,
      outcomes: [...new Set(queued.map((job) => `${job.status}: ${job.results[0]?.error ?? ''}`))],
      idle,
      peak: { nativeMB: peak('nativeMB'), webMB: peak('webMB'), sumMB: peak('sumMB') },
      after,
    };
  });
}
