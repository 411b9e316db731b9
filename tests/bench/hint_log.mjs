// Relay-log growth under a hostile relay: hints sent flat out whose claims find nothing, with
// short ids and with ids of 1 MiB, and hints whose claims are refused with a new 16 MiB text each
// time; then a day of each kind of server that repeats itself (tests/js/fakes/relayLogDay.js:
// claims refused with a new text every 20 s, a relay that hangs up after every hello, a trickle
// of hints). The station scheduler runs over the fake relay, server and clock of the unit tests,
// in simulated time, so a run takes seconds; the figures are the bytes the lines would take in
// the log, with their time stamps. Bounded in count; stops by itself.
// `scripts/bench --only hintlog` runs it; on its own:
//   node tests/bench/hint_log.mjs [ROOT]   (ROOT: a checkout to measure, this one by default)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { DAY_MS, DAY_SCENARIOS, lineBytes, runLogDay } from '../js/fakes/relayLogDay.js';

const here = path.dirname(fileURLToPath(import.meta.url));

async function flood(root, { hints, idBytes, minutes, refusalBytes = 0 }) {
  const { createStation } = await import(`${root}/src/orchestrator/stationCore.js`);
  const { createFakeClock } = await import(`${root}/tests/js/fakes/clock.js`);
  const { createFakeTransport } = await import(`${root}/tests/js/fakes/transport.js`);
  const { createJobServer, httpError } = await import(`${root}/tests/js/fakes/jobServer.js`);
  const clock = createFakeClock();
  const transport = createFakeTransport({ autoPong: true });
  const server = createJobServer();
  if (refusalBytes > 0) {
    const body = 'e'.repeat(refusalBytes);
    let refusals = 0;
    server.http.claimNextJob = async () => {
      throw httpError(`${(refusals += 1)} ${body}`, 500);
    };
  }
  let bytes = 0;
  const station = createStation({
    loadConfig: async () => ({ apiBaseUrl: 'http://localhost:3000', pairing: { token: 't' }, printers: [] }),
    http: server.http,
    printJob: async () => ({ ok: true }),
    identity: async () => ({ appVersion: '0.3.2', os: 'bench' }),
    relayTransport: transport,
    clock,
    log: (line) => {
      bytes += lineBytes(line);
    },
  });
  station.start();
  await clock.settle();
  transport.last().answer();
  transport.last().hello();
  await station.idle();
  await clock.settle();
  const before = bytes;
  let sent = 0;
  for (let minute = 0; minute < minutes; minute += 1) {
    for (let i = 0; i < hints / minutes; i += 1) {
      const id = String((sent += 1)).padStart(8, '0');
      transport.last().job(id.padEnd(idBytes, 'x'));
    }
    await station.idle();
    await clock.advance(60000);
  }
  station.stop();
  return bytes - before;
}

const RUNS = [
  { what: 'hints finding nothing, 8-byte ids', hints: 20000, idBytes: 8, minutes: 1 },
  { what: 'hints finding nothing, 8-byte ids', hints: 200000, idBytes: 8, minutes: 10 },
  { what: 'hints finding nothing, 1 MiB ids', hints: 500, idBytes: 1 << 20, minutes: 1 },
  { what: 'hints whose claims are refused with 16 MiB', hints: 4, idBytes: 8, minutes: 1, refusalBytes: 16 << 20 },
];

// The log bytes of each run, then of each day after its first minute (`perDay`); `smoke` takes
// the first and the last run, shortened, and ten minutes of each day.
export async function measureHintLog({ smoke = false, root = path.resolve(here, '../..') } = {}) {
  const runs = smoke ? [{ ...RUNS[0], hints: 200 }, { ...RUNS[3], hints: 1 }] : RUNS;
  const results = [];
  for (const { what, ...run } of runs) results.push({ what, ...run, bytes: await flood(root, run) });
  // The days' servers are this checkout's; the station is ROOT's.
  const { createStation } = await import(`${root}/src/orchestrator/stationCore.js`);
  for (const scenario of DAY_SCENARIOS) {
    const { bytes, longest } = await runLogDay(createStation, scenario, smoke ? 600000 : DAY_MS);
    results.push({ what: scenario.what, perDay: !smoke, bytes, longest });
  }
  return results;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = path.resolve(process.argv[2] ?? path.join(here, '../..'));
  for (const r of await measureHintLog({ root })) {
    if (r.longest === undefined)
      console.log(`${r.what}: ${r.hints} over ${r.minutes} min: ${(r.bytes / 2 ** 20).toFixed(3)} MiB (${r.bytes} bytes)`);
    else console.log(`${r.what}: ${(r.bytes / 1e6).toFixed(3)} MB a day (${r.bytes} bytes), longest line ${r.longest} bytes`);
  }
}
