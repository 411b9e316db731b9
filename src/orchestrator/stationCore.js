// The station scheduler: decides when the orchestrator talks to the server and does all of
// that talking one task at a time through one serial queue, so two claims never overlap.
//
// Relay mode (from the relay's hello until its socket goes down): a heartbeat and a catch-up
// drain per connect, one claim per hint, a safety drain every safetyPollMs. Fallback mode
// (otherwise): a heartbeat and one claim every 20 s. A 401 met by this work un-pairs.
//
// Configuration, server calls, printing, what becomes of a job the station is done with, socket
// transport, clock, log and change notice are passed in.

import { createRelayClient } from './relayCore.js';
import { DEFAULT_SAFETY_POLL_MS, createRunNotes } from './relayPolicy.js';
import { createSerialQueue } from './serialQueue.js';
import { callSafely, errorText, noop, systemClock } from '../shared/helpers.js';
import { LOG_ID_BYTES, logText } from '../shared/logText.js';

export const POLL_INTERVAL_MS = 20000;
// A guard against a server that never runs out of jobs to hand out.
export const MAX_JOBS_PER_DRAIN = 200;
export const RELAY_ERROR_RETRY_MS = 20000;

const SKIPPED = Object.freeze({ skipped: true });

export function isInvalidTokenError(error) {
  return error !== null && error !== undefined && error.status === 401;
}

// What the heartbeat reports per configured printer: its target as `name`, and its language.
export function reportedPrinters(printers) {
  return (Array.isArray(printers) ? printers : []).map((printer) => ({
    name: printer.target,
    language: printer.language || 'tspl',
  }));
}

// Two configurations report the same printers exactly when their signatures are equal.
export function printerSignature(printers) {
  return JSON.stringify(reportedPrinters(printers));
}

// The text after "Instant job alerts: " for a StationStatus.
export function alertsText(status) {
  if (!status || status.mode === 'stopped') return 'off';
  if (status.mode === 'relay') return 'connected (relay)';
  switch (status.relay?.phase) {
    case 'no-relay':
      return 'not on this server (checking every 20 s)';
    case 'replaced-wait':
      return 'another copy of this station is connected (checking every 20 s)';
    case 'checking-pairing':
      return 'checking the pairing (checking every 20 s)';
    case 'retry-wait':
      return 'reconnecting (checking every 20 s)';
    default:
      return 'connecting (checking every 20 s)';
  }
}

const emptyPollState = () => ({ lastAt: null, lastError: null });

export function createStation({
  loadConfig,
  http,
  printJob,
  identity,
  onUnpaired = noop,
  onJobDone = noop,
  relayTransport,
  clock = systemClock,
  log = noop,
  onChange = noop,
}) {
  const queue = createSerialQueue();
  let mode = 'stopped';
  let generation = 0;
  let holding = false;
  let fallbackTimer = null;
  let safetyTimer = null;
  let retryTimer = null;
  let safetyPollMs = DEFAULT_SAFETY_POLL_MS;
  let lastSentPrinterSig = null;
  let pollState = emptyPollState();
  const counters = { heartbeats: 0, claims: 0, printed: 0, hints: 0 };

  const write = (line) => callSafely(log, line);
  const notify = () => callSafely(onChange);
  // Hints whose claims find nothing, or fail, cost the server nothing to send: a run of them
  // is noted sparingly. A hint that brings a job is not part of such a run.
  const fruitlessHints = createRunNotes({
    clock,
    write,
    summary: (count, minutes) => `${count} more hints brought no job in the last ${minutes} min`,
  });
  // A server that stays down may fail each task with a text of its own: a run of failures, with
  // no success between, writes its first lines and then counts.
  const failures = createRunNotes({
    clock,
    write,
    summary: (count, minutes) => `${count} more tasks failed with a new error text in the last ${minutes} min`,
  });
  const logId = (jobId) => logText(jobId, LOG_ID_BYTES);

  // ---- the pieces of server work ----

  async function heartbeat(config) {
    const { appVersion, os } = await identity();
    counters.heartbeats += 1;
    await http.sendHeartbeat({
      apiBaseUrl: config.apiBaseUrl,
      token: config.pairing.token,
      reportedPrinters: reportedPrinters(config.printers),
      appVersion,
      os,
    });
    return printerSignature(config.printers);
  }

  function claim(config) {
    counters.claims += 1;
    return http.claimNextJob({ apiBaseUrl: config.apiBaseUrl, token: config.pairing.token });
  }

  // Tells that the station has finished with a claimed job, printed or not: nothing of it is
  // needed after.
  const done = (job) => callSafely(onJobDone, job);

  // `printJob` reports the job's result to the server itself and answers {ok: false, error}
  // for a job that did not print. Answers the reason of such a failure, or null.
  async function print(job, config) {
    try {
      const outcome = await printJob(job, config);
      counters.printed += 1;
      return outcome?.ok === false ? errorText(outcome.error) : null;
    } finally {
      done(job);
    }
  }

  // Prints a job of a poll or a drain; a failure gets its own line, as it is counted apart.
  async function printIn(why, job, config) {
    const failure = await print(job, config);
    if (failure !== null) write(`${why}: job ${logId(job.jobId)} failed: ${logText(failure)}`);
    return failure === null;
  }

  const countText = ({ printed, failed }) => `${printed} job(s) printed${failed > 0 ? `, ${failed} failed` : ''}`;

  // Claims and prints until nothing is queued; answers how many jobs printed and how many failed.
  async function drain(why, config) {
    const seen = new Set();
    const count = { printed: 0, failed: 0 };
    while (count.printed + count.failed < MAX_JOBS_PER_DRAIN) {
      if (holding) {
        write(`${why}: stopped before the next job (an update is waiting to restart the station)`);
        return count;
      }
      const job = await claim(config);
      if (!job) return count;
      if (seen.has(job.jobId)) {
        done(job);
        write(`${why}: the server handed out job ${logId(job.jobId)} twice -- stopping this drain`);
        return count;
      }
      seen.add(job.jobId);
      count[(await printIn(why, job, config)) ? 'printed' : 'failed'] += 1;
    }
    write(`${why}: stopped after ${MAX_JOBS_PER_DRAIN} jobs; the next drain continues`);
    return count;
  }

  // ---- the works that tasks run ----

  const poll = async (config) => {
    await heartbeat(config);
    const job = await claim(config);
    if (job) await printIn('poll', job, config);
  };

  // A drain that says how many jobs it printed; when `quiet`, only if it printed or failed any.
  async function drainAndCount(why, config, quiet = false) {
    const count = await drain(why, config);
    if (!quiet || count.printed + count.failed > 0) write(`${why}: ${countText(count)}`);
    return count;
  }

  const catchUp = (why, quiet = false) => async (config) => {
    if (printerSignature(config.printers) !== lastSentPrinterSig) {
      lastSentPrinterSig = await heartbeat(config);
    }
    return drainAndCount(why, config, quiet);
  };

  const safetyDrain = (config) => drainAndCount('safety drain', config);

  // `shownId` is the job id as the log shows it; `noted` tells whether the hint's line was
  // written when it came. A hint held back then and bringing a job writes that line now.
  const hintLine = (shownId) => `hint: job ${shownId}`;
  const hintWork = (jobId, shownId, noted) => async (config) => {
    const name = `hint ${shownId}`;
    const startedAt = clock.now();
    const job = await claim(config);
    if (!job) {
      if (noted) write(`${name}: nothing queued (already claimed)`);
      else fruitlessHints.count();
      return;
    }
    if (noted) fruitlessHints.putBack();
    else write(hintLine(shownId));
    if (job.jobId === jobId) {
      const failure = await print(job, config);
      write(failure === null ? `${name}: printed in ${clock.now() - startedAt} ms` : `${name} failed: ${logText(failure)}`);
      return;
    }
    const firstPrinted = await printIn(name, job, config);
    write(`${name}: claimed ${logId(job.jobId)} instead -- draining`);
    const count = await drain(`${name} drain`, config);
    count[firstPrinted ? 'printed' : 'failed'] += 1;
    write(`${name}: ${countText(count)}`);
  };

  // A heartbeat; in relay mode its printer list counts as sent, so that a following printer
  // change with the same list sends nothing more.
  const pairingCheck = async (config) => {
    const signature = await heartbeat(config);
    if (mode === 'relay') lastSentPrinterSig = signature;
  };

  const printerListChanged = async (config) => {
    if (printerSignature(config.printers) === lastSentPrinterSig) return;
    lastSentPrinterSig = await heartbeat(config);
    write('printer list changed: heartbeat sent');
  };

  // The pairing check's heartbeat, then a drain (without a count line).
  const checkNowWork = async (config) => {
    await pairingCheck(config);
    const { printed, failed } = await drain('check now', config);
    return printed + failed;
  };

  // ---- tasks ----

  // Queues `work` under `name`; answers a promise of the TaskOutcome, which never rejects for
  // the work's own failure. `quietFailure`, when given, stands in for the failure's line.
  function runTask(name, work, quietFailure = null) {
    const queuedIn = generation;
    return queue.run(async () => {
      if (queuedIn !== generation || mode === 'stopped' || holding) return SKIPPED;
      const config = await loadConfig();
      if (!config?.pairing) return SKIPPED;
      try {
        const result = await work(config);
        if (queuedIn === generation) {
          pollState = { lastAt: new Date(clock.now()), lastError: null };
          failures.end();
          notify();
        }
        return { ok: true, result };
      } catch (error) {
        if (queuedIn !== generation) return { ok: false, error };
        const text = errorText(error);
        const repeated = text === pollState.lastError;
        pollState = { lastAt: new Date(clock.now()), lastError: text };
        if (isInvalidTokenError(error)) {
          write(`${name}: HTTP 401, the server no longer knows this pairing -- un-pairing`);
          await unpair(text);
          return { ok: false, unpaired: true, error };
        }
        // Sparingly within a run of failures; the same text again is neither written nor counted.
        if (quietFailure !== null) quietFailure();
        else if (!repeated && failures.take()) write(`${name} failed: ${logText(text)}`);
        else if (!repeated) failures.count();
        if (mode === 'relay') armRelayRetry();
        notify();
        return { ok: false, error };
      }
    });
  }

  // For tasks that timers and reports queue: nobody waits for their outcome.
  function queueInBackground(name, work) {
    runTask(name, work).catch(noop);
  }

  function armRelayRetry() {
    if (retryTimer !== null) return;
    retryTimer = clock.setTimeout(() => {
      retryTimer = null;
      if (mode === 'relay') queueInBackground('retry after an error', catchUp('retry after an error'));
    }, RELAY_ERROR_RETRY_MS);
  }

  function cancelFallbackTimer() {
    if (fallbackTimer !== null) clock.clearInterval(fallbackTimer);
    fallbackTimer = null;
  }

  function cancelSafetyTimer() {
    if (safetyTimer !== null) clock.clearInterval(safetyTimer);
    safetyTimer = null;
  }

  function cancelRetryTimer() {
    if (retryTimer !== null) clock.clearTimeout(retryTimer);
    retryTimer = null;
  }

  function startFallbackLoop() {
    cancelFallbackTimer();
    queueInBackground('poll', poll);
    fallbackTimer = clock.setInterval(() => queueInBackground('poll', poll), POLL_INTERVAL_MS);
  }

  async function unpair(text) {
    stop();
    try {
      await onUnpaired(text);
    } catch {
      // The station stays stopped; the next start reads the configuration afresh.
    }
  }

  // ---- reports of the relay client ----

  // A connection whose lines the relay client holds back (`told` false: one of a run that went
  // down within a minute) writes none here either, but for jobs its catch-up printed.
  function enterRelayMode(hello) {
    if (mode === 'stopped') return;
    cancelFallbackTimer();
    cancelRetryTimer();
    safetyPollMs = hello.safetyPollMs;
    // One heartbeat on every connect.
    lastSentPrinterSig = null;
    mode = 'relay';
    if (hello.told) write(`relay mode: no 20 s polling; safety drain every ${Math.round(safetyPollMs / 1000)} s`);
    queueInBackground('connect catch-up', catchUp('connect catch-up', !hello.told));
    cancelSafetyTimer();
    safetyTimer = clock.setInterval(() => queueInBackground('safety drain', safetyDrain), safetyPollMs);
    notify();
  }

  function enterFallbackMode(down) {
    if (mode === 'stopped') return;
    if (mode === 'relay') {
      cancelSafetyTimer();
      cancelRetryTimer();
      mode = 'fallback';
      if (down.told) write('fallback mode: heartbeat + jobs/next every 20 s until the relay is back');
      startFallbackLoop();
    }
    notify();
  }

  // Answers the promise of the hint's line and task.
  function takeHint(jobId) {
    if (mode === 'stopped') return Promise.resolve(SKIPPED);
    counters.hints += 1;
    const noted = fruitlessHints.take();
    const shownId = logId(jobId);
    const line = noted ? write(hintLine(shownId)) : undefined;
    const task = runTask(`hint ${shownId}`, hintWork(jobId, shownId, noted), noted ? null : () => fruitlessHints.count());
    return Promise.all([line, task]).then(([, outcome]) => outcome);
  }

  // A relay refusal (handshake 401 or close 4001): ask the server over HTTP, then let the
  // relay reconnect unless the pairing is gone or the check did not run.
  function checkPairing({ source, told }) {
    if (told) write(`checking the pairing over HTTP (${source})`);
    runTask('pairing check', pairingCheck)
      .then((outcome) => {
        if (outcome.skipped || outcome.unpaired) return;
        if (mode !== 'stopped') relay.resume();
      })
      .catch(noop);
  }

  const relay = createRelayClient({
    transport: relayTransport,
    getTarget: async () => {
      const config = await loadConfig();
      return config?.pairing ? { apiBaseUrl: config.apiBaseUrl, token: config.pairing.token } : null;
    },
    clock,
    log: write,
    onHello: enterRelayMode,
    onJobHint: takeHint,
    onDown: enterFallbackMode,
    onUnauthorized: checkPairing,
    onChange: notify,
  });

  // ---- the station's operations ----

  function start() {
    if (mode !== 'stopped') return;
    generation += 1;
    pollState = emptyPollState();
    mode = 'fallback';
    write('station started: checking every 20 s until the relay says hello');
    startFallbackLoop();
    relay.start();
    notify();
  }

  function stop() {
    if (mode === 'stopped') return;
    generation += 1;
    cancelFallbackTimer();
    cancelSafetyTimer();
    cancelRetryTimer();
    mode = 'stopped';
    relay.stop();
    fruitlessHints.end();
    failures.end();
    pollState = emptyPollState();
    write('station stopped');
    notify();
  }

  return {
    start,
    stop,

    printersChanged() {
      if (mode !== 'relay') return Promise.resolve(SKIPPED);
      return runTask('printer list changed', printerListChanged);
    },

    // Settles when the whole check, its drain included, has finished.
    checkNow() {
      return runTask('check now', checkNowWork);
    },

    // No new work starts; what is running finishes (a drain stops before its next claim).
    hold() {
      if (holding) return;
      holding = true;
      write('station on hold: no new work starts until released (an update is about to restart it)');
      notify();
    },

    release() {
      if (!holding) return;
      holding = false;
      write('station released from hold');
      // Picks up at once what the server queued during the hold.
      if (mode === 'relay') queueInBackground('catch-up after hold', catchUp('catch-up after hold'));
      if (mode === 'fallback') queueInBackground('poll after hold', poll);
      notify();
    },

    getStatus() {
      return {
        holding,
        mode,
        pollState: { ...pollState },
        relay: relay.getState(),
        safetyPollMs,
        queued: queue.size(),
        counters: { ...counters },
      };
    },

    idle: () => queue.idle(),
  };
}
