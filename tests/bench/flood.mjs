// A relay server that floods the station over loopback: the memory of the native process and of
// the web engine's page process before, during and after each flood, and the growth of the relay
// log. Two stations, one per flood: 1 MiB binary messages (flat out, then at a slow pace), and
// small messages (one-byte texts, empty binary frames, one-byte pings) flat out.
import fs from 'node:fs';

import { withPairedStation } from './latency.mjs';
import { footprint, programRss, relayLogPath, settledFootprint, sleep } from './station.mjs';

const MB = (kib) => Math.round(kib / 102.4) / 10;
const WEB = 'WebKitWebProcess';

// RSS in MB of the native process and of the web process(es), and the tree's PSS.
function sample(pid) {
  const f = footprint(pid);
  const rss = (name) => f.processes.filter((p) => p.name === name).reduce((sum, p) => sum + p.rss, 0);
  const native = programRss(f, pid);
  return { nativeMB: MB(native), webMB: MB(rss(WEB)), pssMB: MB(f.total.pss) };
}

const peak = (samples, key) => Math.max(...samples.map((s) => s[key]));
const peakOf = (samples) => ({ nativeMB: peak(samples, 'nativeMB'), webMB: peak(samples, 'webMB'), pssMB: peak(samples, 'pssMB') });

function logBytes(env) {
  try {
    return fs.statSync(relayLogPath(env)).size;
  } catch {
    return 0;
  }
}

// Samples every half second while `work` runs; answers its result with the peak.
async function sampled(pid, work) {
  const samples = [];
  let running = true;
  const sampling = (async () => {
    while (running) {
      samples.push(sample(pid));
      await sleep(500);
    }
  })();
  try {
    return { ...(await work()), peak: peakOf(samples) };
  } finally {
    running = false;
    await sampling;
  }
}

const rate = (sent, seconds) => ({
  seconds,
  messages: sent.messages,
  mbPerSecond: Math.round((sent.bytes / 2 ** 20 / seconds) * 10) / 10,
  perSecond: Math.round(sent.messages / seconds),
});

async function floodOnce(server, pid, { kind, bytes, seconds, perSecond, afterSeconds }) {
  const flood = await sampled(pid, async () => rate(await server.flood({ kind, bytes, seconds, perSecond }), seconds));
  // The web engine collects its garbage some time after the flood.
  await sleep(afterSeconds * 1000);
  return { kind, bytes, perSecond, afterSeconds, ...flood, after: sample(pid) };
}

async function idleSample(pid, settleSeconds) {
  await sleep(settleSeconds * 1000);
  await settledFootprint(pid, { timeoutMs: 20000 });
  return sample(pid);
}

// 1 MiB binary messages flat out, then 2 a second.
async function binaryFlood(program, { seconds, settleSeconds, afterSeconds, env }) {
  return withPairedStation(program, env, async ({ server, station }) => {
    const idle = await idleSample(station.pid, settleSeconds);
    const flat = await floodOnce(server, station.pid, { kind: 'binary', bytes: 1 << 20, seconds, perSecond: null, afterSeconds });
    const paced = await floodOnce(server, station.pid, { kind: 'binary', bytes: 1 << 20, seconds, perSecond: 2, afterSeconds });
    if (station.ended()) throw new Error(`the station ended during the flood: ${JSON.stringify(station.ended())}`);
    return { idle, flat, paced, socketsOpen: server.openSockets() };
  });
}

// Messages written this many to a send, flat out: the fastest push of a server.
const PER_WRITE = 512;

// Small messages flat out, one kind after another: one-byte texts, empty binary frames, one-byte
// pings. For each, the memory at the peak and at each of `afterSeconds` after it ends, and the
// relay log's growth.
async function smallFlood(program, { seconds, textSeconds, settleSeconds, afterSeconds, env }) {
  return withPairedStation(program, env, async ({ server, station, env: stationEnv }) => {
    const idle = await idleSample(station.pid, settleSeconds);
    const logBefore = logBytes(stationEnv);
    const grown = () => logBytes(stationEnv) - logBefore;
    const floods = {};
    for (const [name, kind, bytes, length] of [
      ['text', 'text', 1, textSeconds],
      ['empty', 'binary', 0, seconds],
      ['ping', 'ping', 1, seconds],
    ]) {
      const flood = await sampled(station.pid, async () =>
        rate(await server.flood({ kind, bytes, seconds: length, perWrite: PER_WRITE }), length));
      flood.logGrowthBytes = grown();
      flood.after = [];
      let waited = 0;
      for (const s of afterSeconds) {
        await sleep((s - waited) * 1000);
        waited = s;
        flood.after.push({ seconds: s, ...sample(station.pid), logGrowthBytes: grown() });
      }
      floods[name] = flood;
    }
    if (station.ended()) throw new Error(`the station ended during the flood: ${JSON.stringify(station.ended())}`);
    return { idle, ...floods, socketsOpen: server.openSockets() };
  });
}

export async function measureFlood(
  program,
  {
    seconds = 30, textSeconds = seconds, settleSeconds = 20, afterSeconds = 10, smallAfterSeconds = [10, 30], env = {},
  } = {},
) {
  return {
    binary: await binaryFlood(program, { seconds, settleSeconds, afterSeconds, env }),
    small: await smallFlood(program, { seconds, textSeconds, settleSeconds, afterSeconds: smallAfterSeconds, env }),
  };
}
