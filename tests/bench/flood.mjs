// A relay server that floods the station with 1 MiB binary messages over loopback: the memory of
// the native process and of the web engine's page process before, during and after the flood,
// flat out and at a slow pace.
import { withPairedStation } from './latency.mjs';
import { footprint, settledFootprint, sleep } from './station.mjs';

const MB = (kib) => Math.round(kib / 102.4) / 10;
const WEB = 'WebKitWebProcess';

// RSS in MB of the native process and of the web process(es), and the tree's PSS.
function sample(pid) {
  const f = footprint(pid);
  const rss = (name) => f.processes.filter((p) => p.name === name).reduce((sum, p) => sum + p.rss, 0);
  const native = f.processes.find((p) => p.pid === pid)?.rss ?? 0;
  return { nativeMB: MB(native), webMB: MB(rss(WEB)), pssMB: MB(f.total.pss) };
}

const peak = (samples, key) => Math.max(...samples.map((s) => s[key]));

async function floodOnce(server, pid, { seconds, perSecond, afterSeconds }) {
  const samples = [];
  let flooding = true;
  const sampling = (async () => {
    while (flooding) {
      samples.push(sample(pid));
      await sleep(500);
    }
  })();
  const sent = await server.flood({ bytes: 1 << 20, seconds, perSecond });
  flooding = false;
  await sampling;
  // The web engine collects its garbage some time after the flood.
  await sleep(afterSeconds * 1000);
  const after = sample(pid);
  return {
    seconds,
    perSecond,
    afterSeconds,
    messages: sent.messages,
    mbPerSecond: Math.round((sent.bytes / 2 ** 20 / seconds) * 10) / 10,
    peak: { nativeMB: peak(samples, 'nativeMB'), webMB: peak(samples, 'webMB'), pssMB: peak(samples, 'pssMB') },
    after,
  };
}

export async function measureFlood(program, { seconds = 30, settleSeconds = 20, afterSeconds = 10, env = {} } = {}) {
  return withPairedStation(program, env, async ({ server, station }) => {
    await sleep(settleSeconds * 1000);
    await settledFootprint(station.pid, { timeoutMs: 20000 });
    const idle = sample(station.pid);
    const flat = await floodOnce(server, station.pid, { seconds, perSecond: null, afterSeconds });
    const paced = await floodOnce(server, station.pid, { seconds, perSecond: 2, afterSeconds });
    if (station.ended()) throw new Error(`the station ended during the flood: ${JSON.stringify(station.ended())}`);
    return { idle, flat, paced, socketsOpen: server.openSockets() };
  });
}
