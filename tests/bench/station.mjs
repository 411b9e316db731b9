// The real station under a virtual display of its own, with private per-user folders, and the
// figures the benchmark reads from its processes: PSS from smaps_rollup and CPU time from stat.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const IDENTIFIER = 'com.quillmere.pellomar';
const LOADED_LINE = '[window] orchestrator page loaded';
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(check, timeoutMs, stepMs = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(stepMs);
  }
}

// A virtual display (Xvfb picks a free number) with an XEmbed tray for the station's icon.
export async function startDisplay(work) {
  const displayFile = path.join(work, 'display');
  const fd = fs.openSync(displayFile, 'w');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', fd],
  });
  fs.closeSync(fd);
  const number = await waitFor(() => {
    const text = fs.readFileSync(displayFile, 'utf8').trim();
    return text ? text : null;
  }, 30000);
  if (!number) throw new Error('Xvfb did not start.');
  const display = `:${number}`;
  const tray = spawn(
    'trayer',
    ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '200', '--height', '32',
      '--transparent', 'false'],
    { stdio: 'ignore', env: { ...process.env, DISPLAY: display } },
  );
  await waitFor(() => xdotool(display, ['search', '--class', 'trayer']) !== null, 30000, 100);
  return {
    display,
    stop() {
      tray.kill();
      xvfb.kill();
    },
  };
}

export function xdotool(display, args) {
  try {
    return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] })
      .toString()
      .trim();
  } catch {
    return null;
  }
}

// Private XDG folders, runtime folder (0700) and home, so nothing of another run or user is seen.
export function privateEnvironment(work, display, extra = {}) {
  const folders = {};
  for (const name of ['data', 'config', 'cache', 'runtime', 'home']) {
    folders[name] = path.join(work, name);
    fs.mkdirSync(folders[name], { recursive: true, mode: 0o700 });
    fs.chmodSync(folders[name], 0o700);
  }
  return {
    PATH: process.env.PATH,
    LANG: process.env.LANG ?? 'C.UTF-8',
    DISPLAY: display,
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    XDG_RUNTIME_DIR: folders.runtime,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    ...extra,
  };
}

export function relayLogPath(env) {
  return path.join(env.XDG_DATA_HOME, IDENTIFIER, 'relay-log.txt');
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// The page's stamp is local time with milliseconds: "2026-12-13 21:52:19.123  text".
function stampOf(line) {
  const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) {2}/.exec(line);
  if (!m) return null;
  const [, y, mo, d, h, mi, s, ms] = m.map(Number);
  return new Date(y, mo - 1, d, h, mi, s, ms).getTime();
}

// Starts the program and waits for the orchestrator page's first line. The start time runs from
// just before exec to the stamp the page put on that line.
export async function startStation(program, env, { timeoutMs = 60000 } = {}) {
  const log = relayLogPath(env);
  const output = [];
  const before = Date.now();
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (b) => output.push(b));
  child.stderr.on('data', (b) => output.push(b));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let ended = null;
  exited.then((e) => (ended = e));
  const line = await waitFor(() => {
    if (ended) return 'ended';  // a copy that handed over to another one ends with 0 at once
    return readText(log).split('\n').find((l) => l.endsWith(`  ${LOADED_LINE}`)) ?? null;
  }, timeoutMs, 5);
  const seen = Date.now();
  if (!line || line === 'ended') {
    child.kill('SIGKILL');
    throw new Error(
      `the station did not log "${LOADED_LINE}" (${ended ? `it ended: ${JSON.stringify(ended)}` : 'time-out'}):\n` +
        Buffer.concat(output).toString(),
    );
  }
  const stamped = stampOf(line);
  return {
    child,
    pid: child.pid,
    exited,
    output,
    startMs: stamped !== null ? stamped - before : seen - before,
    ended: () => ended,
    async stop() {
      if (ended) return;
      child.kill('SIGTERM');
      if (!(await waitFor(() => ended, 5000))) child.kill('SIGKILL');
      await exited;
    },
  };
}

function children() {
  const byParent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readText(`/proc/${entry}/stat`);
    const close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    if (!byParent.has(ppid)) byParent.set(ppid, []);
    byParent.get(ppid).push(Number(entry));
  }
  return byParent;
}

// The program and every process it started, at any depth (the web engine's processes, and
// the sandbox launcher between them where there is one).
export function processTree(pid) {
  const byParent = children();
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    found.push(p);
    queue.push(...(byParent.get(p) ?? []));
  }
  return found;
}

function processName(pid) {
  const argv0 = readText(`/proc/${pid}/cmdline`).split('\0')[0];
  return argv0 ? path.basename(argv0) : readText(`/proc/${pid}/comm`).trim();
}

// PSS in KiB of one process, split as smaps_rollup splits it.
export function pssOf(pid) {
  const text = readText(`/proc/${pid}/smaps_rollup`);
  const field = (name) => {
    const m = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text);
    return m ? Number(m[1]) : 0;
  };
  return {
    pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem'), rss: field('Rss'),
    uss: field('Private_Clean') + field('Private_Dirty'),
  };
}

export function footprint(pid) {
  const processes = processTree(pid).map((p) => ({ pid: p, name: processName(p), ...pssOf(p) }));
  const total = { pss: 0, anon: 0, file: 0, shmem: 0, rss: 0, uss: 0 };
  for (const p of processes) for (const k of Object.keys(total)) total[k] += p[k];
  return { processes, total };
}

// RSS in KiB of the program's own processes in a footprint of the program started as `pid`: the
// station's process and the one that was started, which watches over it.
export function programRss(f, pid) {
  const name = f.processes.find((p) => p.pid === pid)?.name;
  return f.processes.filter((p) => p.name === name).reduce((sum, p) => sum + p.rss, 0);
}

// Waits until the set of processes and the total PSS stop moving (within 1 % over a second).
export async function settledFootprint(pid, { timeoutMs = 30000, until = () => true } = {}) {
  const end = Date.now() + timeoutMs;
  let last = footprint(pid);
  for (;;) {
    await sleep(1000);
    const now = footprint(pid);
    const sameSet = now.processes.map((p) => p.pid).join() === last.processes.map((p) => p.pid).join();
    const steady = Math.abs(now.total.pss - last.total.pss) <= last.total.pss * 0.01;
    if ((sameSet && steady && until(now)) || Date.now() > end) return now;
    last = now;
  }
}

function cpuTicks(pid) {
  const stat = readText(`/proc/${pid}/stat`);
  const close = stat.lastIndexOf(')');
  if (close < 0) return 0;
  const fields = stat.slice(close + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime, stime
}

// CPU time of the whole tree over a quiet spell, as a percentage of one core.
export async function idleCpu(pid, seconds) {
  const start = new Map(processTree(pid).map((p) => [p, cpuTicks(p)]));
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  let ticks = 0;
  const byProcess = {};
  for (const p of processTree(pid)) {
    const used = cpuTicks(p) - (start.get(p) ?? 0);
    ticks += used;
    const name = processName(p);
    byProcess[name] = (byProcess[name] ?? 0) + (100 * used) / CLOCK_TICKS / elapsed;
  }
  return {
    seconds: elapsed,
    cpuSeconds: ticks / CLOCK_TICKS,
    percent: (100 * ticks) / CLOCK_TICKS / elapsed,
    byProcess,
  };
}

export function makeWorkFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}
