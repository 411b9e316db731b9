// Footprint of the station: PSS idle with Settings closed, with Settings open, and after Settings
// was closed again; CPU over an idle spell; the start time.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {
  footprint, idleCpu, makeWorkFolder, privateEnvironment, settledFootprint, sleep, startDisplay, startStation,
  waitFor, xdotool,
} from './station.mjs';

const SETTINGS_TITLE = '^Pellomar settings$';

function summary(f) {
  const byName = {};
  for (const p of f.processes) {
    const entry = (byName[p.name] ??= { count: 0, pss: 0, anon: 0, file: 0, shmem: 0, rss: 0, uss: 0 });
    entry.count += 1;
    for (const k of ['pss', 'anon', 'file', 'shmem', 'rss', 'uss']) entry[k] += p[k];
  }
  const mb = (kib) => Math.round(kib / 102.4) / 10;
  const processes = {};
  for (const [name, e] of Object.entries(byName))
    processes[name] = {
      count: e.count, pssMB: mb(e.pss), anonMB: mb(e.anon), fileMB: mb(e.file), shmemMB: mb(e.shmem), rssMB: mb(e.rss),
      ussMB: mb(e.uss),
    };
  return {
    pssMB: mb(f.total.pss), anonMB: mb(f.total.anon), fileMB: mb(f.total.file), shmemMB: mb(f.total.shmem),
    rssMB: mb(f.total.rss), ussMB: mb(f.total.uss),
    processCount: f.processes.length, processes,
  };
}

// One run of the real program. `idleSeconds` is the quiet spell for the CPU figure;
// `returnSeconds` how long to wait for the footprint to come back after Settings closes.
// `prepare(env)`, when given, sets the world up before the start (a paired configuration and its
// server) and answers something with close().
export async function measureFootprint(
  program, { idleSeconds = 60, returnSeconds = 30, settleSeconds = 30, env: extraEnv = {}, prepare } = {},
) {
  const work = makeWorkFolder('pellomar-bench-');
  const display = await startDisplay(work);
  const env = privateEnvironment(work, display.display, extraEnv);
  let station = null;
  let world = null;
  try {
    if (prepare) world = await prepare(env);
    station = await startStation(program, env);
    const pid = station.pid;
    // Let the start-up work finish (the page's first claims, compiling and collecting after the
    // start) before the first sample: what stays is the cost of a day of waiting.
    await sleep(settleSeconds * 1000);
    const closed = await settledFootprint(pid, { timeoutMs: 20000 });
    const cpu = await idleCpu(pid, idleSeconds);

    // A second start hands over to the running copy, which opens Settings.
    const second = spawnSync(program, [], { env, timeout: 20000 });
    if (second.status !== 0) throw new Error(`the second start ended with ${second.status ?? second.signal}`);
    const window = await waitFor(() => xdotool(display.display, ['search', '--onlyvisible', '--name', SETTINGS_TITLE]),
      20000, 50);
    if (!window) throw new Error('no settings window after a second start');
    await sleep(2000);
    const open = await settledFootprint(pid, { timeoutMs: 20000 });

    // Closing it the way a window manager's close does reaches the window's destroy.
    const closer = path.join(path.dirname(program), 'pellomar-close-window');
    const closing = spawnSync(closer, [window.split('\n')[0]], { env });
    if (closing.status !== 0) throw new Error(`the settings window could not be asked to close: ${closing.stderr}`);
    const closedAt = Date.now();
    // Back means the same number of processes and the anonymous memory within 5 % of before:
    // the file-backed share moves with whatever else maps the same libraries.
    const limit = closed.total.anon * 1.05;
    let after = footprint(pid);
    let backAfterMs = null;
    while (Date.now() - closedAt < returnSeconds * 1000) {
      after = footprint(pid);
      if (after.processes.length <= closed.processes.length && after.total.anon <= limit) {
        backAfterMs = Date.now() - closedAt;
        break;
      }
      await sleep(250);
    }
    const stillOpen = xdotool(display.display, ['search', '--onlyvisible', '--name', SETTINGS_TITLE]);
    if (station.ended()) throw new Error(`the station ended while Settings closed: ${JSON.stringify(station.ended())}`);
    return {
      startMs: station.startMs,
      idleCpu: {
        seconds: Math.round(cpu.seconds * 10) / 10,
        cpuSeconds: cpu.cpuSeconds,
        percent: Math.round(cpu.percent * 1000) / 1000,
        byProcess: Object.fromEntries(Object.entries(cpu.byProcess).map(([k, v]) => [k, Math.round(v * 1000) / 1000])),
      },
      settingsClosed: summary(closed),
      settingsOpen: summary(open),
      afterSettings: { ...summary(after), backAfterMs, windowStillShown: Boolean(stillOpen) },
    };
  } finally {
    if (station) await station.stop();
    if (world) await world.close();
    display.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Start time, exec to the orchestrator page's first relay-log line, over a few cold starts
// (each with fresh folders, as a first start after boot has them).
export async function measureStart(program, { runs = 3, env: extraEnv = {}, prepare } = {}) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const work = makeWorkFolder('pellomar-bench-');
    const display = await startDisplay(work);
    let world = null;
    try {
      const env = privateEnvironment(work, display.display, extraEnv);
      if (prepare) world = await prepare(env);
      const station = await startStation(program, env);
      times.push(station.startMs);
      await station.stop();
    } finally {
      if (world) await world.close();
      display.stop();
      fs.rmSync(work, { recursive: true, force: true });
    }
  }
  const sorted = [...times].sort((a, b) => a - b);
  return { runs: times, medianMs: sorted[Math.floor(sorted.length / 2)], minMs: sorted[0] };
}
