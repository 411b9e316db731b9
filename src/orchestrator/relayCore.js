// The relay client: keeps one WebSocket open to the server's relay endpoint, through which the
// server hints at each job the moment it is queued. It follows the policy of relayPolicy.js:
// when to connect, when a socket is dead, how long to wait before the next attempt, what a
// refusal or a close code means; every phase change goes through its transition table. It
// never claims or prints anything itself.
//
// Transport, clock, log and callbacks are passed in. Every callback of a socket or a timer
// carries the generation of the attempt that created it, and anything of an older generation
// does nothing.

import {
  CONNECT_TIMEOUT_MS,
  DEFAULT_PING_MS,
  DEFAULT_SAFETY_POLL_MS,
  HEALTHY_RESET_MS,
  HELLO_TIMEOUT_MS,
  PING_TEXT,
  PONG_TIMEOUT_MS,
  backoffDelayMs,
  canTransition,
  classifyPluginMessage,
  createRunNotes,
  decideClose,
  decideConnectFailure,
  handshakeStatus,
  nextPhase,
  relayUrl,
} from './relayPolicy.js';
import { callSafely, errorText, noop, systemClock } from '../shared/helpers.js';
import { LOG_ID_BYTES, logText } from '../shared/logText.js';

const LATE_FACTOR = 1.5;
const SLOW_PONG_RTT_MS = 2000;
const SUMMARY_PERIOD_MS = 600000;
const LOUD_REPEAT_EVERY = 10;

const seconds = (ms) => Math.round(ms / 1000);

export function createRelayClient({
  transport,
  getTarget,
  clock = systemClock,
  log = noop,
  onHello = noop,
  onJobHint = noop,
  onDown = noop,
  onUnauthorized = noop,
  onChange = noop,
} = {}) {
  const state = {
    phase: 'stopped',
    lastError: null,
    connectedAt: null,
    lastPongAt: null,
    nextRetryAt: null,
    hints: 0,
    pongs: 0,
    agentId: null,
    pingMs: DEFAULT_PING_MS,
    safetyPollMs: DEFAULT_SAFETY_POLL_MS,
  };
  let running = false;
  let generation = 0;
  let socketId = null;
  let pendingHello = null;
  let attempt = 0;
  const timers = { retry: null, connect: null, hello: null, watchdog: null, healthy: null };
  let pingTimer = null;
  let pingPeriod = DEFAULT_PING_MS;
  // Times on the current socket, all reset on every hello.
  let helloAt = null;
  let lastPingAt = null;
  // A pong answers the last ping once; any further pong before the next ping has no rtt.
  let pingAnswered = true;
  let lastPongAt = null;
  let summary = { since: 0, pongs: 0, slowestMs: 0 };
  // The last connect failure's text and how often it has repeated in a row since.
  let failureText = null;
  let failureRepeats = 0;
  // Whether the lines of the current attempt and its socket are written, and whether its socket
  // has stayed up a minute after its hello.
  let told = true;
  let settled = false;

  const write = (line) => callSafely(log, line);
  const ignoredTexts = createRunNotes({
    clock,
    write,
    summary: (count, minutes) => `ignored ${count} more messages in the last ${minutes} min`,
  });
  // A relay that hangs up on every socket within a minute costs the server nothing, and each
  // connection writes a handful of lines here and in the station. A run of such connections
  // writes the lines of its first ten; the others' are held back and counted. A socket that
  // stays up a minute after its hello ends the run; a connect that fails is not part of it.
  const briefSockets = createRunNotes({
    clock,
    write,
    summary: (count, minutes) => `${count} more connections went down within a minute in the last ${minutes} min`,
  });

  function update(changes) {
    Object.assign(state, changes);
    callSafely(onChange);
  }

  // The one way the phase changes: `event` must be listed for the current phase.
  function enter(event, changes = {}) {
    update({ ...changes, phase: nextPhase(state.phase, event) });
  }

  function cancel(name) {
    if (timers[name] !== null) clock.clearTimeout(timers[name]);
    timers[name] = null;
  }

  function arm(name, ms, fire) {
    cancel(name);
    timers[name] = clock.setTimeout(() => {
      timers[name] = null;
      fire();
    }, ms);
  }

  function nextBackoffMs() {
    const wait = backoffDelayMs(attempt, clock.random);
    attempt += 1;
    return wait;
  }

  function forgetFailures() {
    failureText = null;
    failureRepeats = 0;
  }

  // Raises the generation, so that everything of the socket being dropped goes quiet. The
  // retry timer is left alone.
  function tearDown() {
    generation += 1;
    for (const name of ['connect', 'hello', 'watchdog', 'healthy']) cancel(name);
    if (pingTimer !== null) clock.clearInterval(pingTimer);
    pingTimer = null;
    pendingHello = null;
    if (socketId !== null) {
      const id = socketId;
      socketId = null;
      closeSocket(id);
    }
  }

  function closeSocket(id) {
    try {
      transport.close(id);
    } catch {
      // Best effort: the socket is dropped either way.
    }
  }

  // Quiet, unless told otherwise, when the lines of the attempt are held back.
  function scheduleConnect(waitMs, reason, quiet = !told) {
    if (!running) return;
    cancel('retry');
    if (!quiet) write(`reconnect in ${(waitMs / 1000).toFixed(1)} s (${reason})`);
    arm('retry', waitMs, connectAttempt);
    update({ nextRetryAt: clock.now() + waitMs });
  }

  function goDown(event, reason, changes = {}) {
    enter(event, { lastError: reason, connectedAt: null, ...changes });
    callSafely(onDown, { phase: state.phase, reason, told });
  }

  // The socket of the current attempt went down: one more of a run when it had not settled.
  function socketGone() {
    if (!settled && !told) briefSockets.count();
  }

  async function connectAttempt() {
    if (!running) return;
    let target = null;
    try {
      target = await getTarget();
    } catch {
      target = null;
    }
    if (!running) return;
    tearDown();
    if (!target) {
      enter('no-target', { lastError: null, connectedAt: null, nextRetryAt: null });
      return;
    }

    const attemptGeneration = generation;
    const current = () => running && generation === attemptGeneration;
    const url = relayUrl(target.apiBaseUrl);
    told = briefSockets.take();
    settled = false;
    if (told && (failureRepeats === 0 || (failureRepeats + 1) % LOUD_REPEAT_EVERY === 0)) write(`connecting to ${url}`);
    enter('connect', { nextRetryAt: null });
    arm('connect', CONNECT_TIMEOUT_MS, () => {
      if (current()) connectFailed('no answer to the connect within 30 s');
    });

    let id;
    try {
      id = await transport.connect({
        url,
        token: target.token,
        onMessage: (item) => (current() ? handleItem(item) : undefined),
      });
    } catch (error) {
      if (current()) connectFailed(errorText(error));
      return;
    }
    if (!current()) {
      closeSocket(id);
      return;
    }
    cancel('connect');
    socketId = id;
    if (pendingHello !== null) {
      const hello = pendingHello;
      pendingHello = null;
      enterConnected(hello);
      return;
    }
    if (told) write('socket open, waiting for hello');
    enter('open');
    arm('hello', HELLO_TIMEOUT_MS, () => {
      if (current()) socketDead('no hello within 15 s');
    });
  }

  function connectFailed(text) {
    tearDown();
    // No socket came of the attempt: its lines are those of the failures' own rule.
    if (told) briefSockets.putBack();
    told = true;
    const status = handshakeStatus(text);
    const decision = decideConnectFailure(status);
    if (decision.action !== 'backoff') forgetFailures();

    if (decision.action === 'confirm-unpaired') {
      holdForPairingCheck('handshake-401', 'connect refused: HTTP 401');
      return;
    }
    if (decision.action === 'no-relay') {
      write(`no relay on this server (HTTP ${status}) -- checking every 20 s instead`);
      goDown('no-relay', `HTTP ${status}`);
      scheduleConnect(decision.retryMs, `HTTP ${status}`);
      return;
    }

    if (text === failureText) {
      failureRepeats += 1;
    } else {
      failureText = text;
      failureRepeats = 0;
    }
    // A run of identical failures logs its 1st, 11th, 21st, ... only.
    const quiet = failureRepeats > 0 && failureRepeats % LOUD_REPEAT_EVERY !== 0;
    if (!quiet) {
      write(
        failureRepeats === 0
          ? `connect failed: ${logText(text)}`
          : `connect still failing (${failureRepeats + 1} times in a row): ${logText(text)}`,
      );
    }
    goDown('connect-failed', status === null ? text : `HTTP ${status}`);
    scheduleConnect(nextBackoffMs(), status === null ? 'connect failed' : `HTTP ${status}`, quiet);
  }

  function enterConnected(hello) {
    cancel('hello');
    pingPeriod = hello.pingMs;
    const now = clock.now();
    helloAt = now;
    forgetFailures();
    lastPingAt = null;
    lastPongAt = null;
    summary = { since: now, pongs: 0, slowestMs: 0 };

    const helloGeneration = generation;
    if (pingTimer !== null) clock.clearInterval(pingTimer);
    pingTimer = clock.setInterval(() => {
      if (generation === helloGeneration && socketId !== null) sendPing();
    }, pingPeriod);
    armWatchdog(PONG_TIMEOUT_MS);
    const helloLine = `hello agentId=${logText(hello.agentId, LOG_ID_BYTES)} pingMs=${hello.pingMs} safetyPollMs=${hello.safetyPollMs}`;
    arm('healthy', HEALTHY_RESET_MS, () => {
      if (generation !== helloGeneration) return;
      attempt = 0;
      settled = true;
      briefSockets.end();
      // A socket held back that stays up is told of after all.
      if (!told) write(helloLine);
      told = true;
      callSafely(onChange);
    });

    if (told) write(helloLine);
    enter('hello', {
      lastError: null,
      connectedAt: now,
      nextRetryAt: null,
      agentId: hello.agentId,
      pingMs: hello.pingMs,
      safetyPollMs: hello.safetyPollMs,
    });
    callSafely(onHello, { agentId: hello.agentId, pingMs: hello.pingMs, safetyPollMs: hello.safetyPollMs, told });
  }

  function sendPing() {
    const now = clock.now();
    if (lastPingAt !== null && now - lastPingAt > LATE_FACTOR * pingPeriod) {
      write(
        `ping timer late: ${seconds(now - lastPingAt)} s since the previous ping (expected ${pingPeriod / 1000} s)`,
      );
    }
    lastPingAt = now;
    pingAnswered = false;
    const pingGeneration = generation;
    const id = socketId;
    Promise.resolve()
      .then(() => transport.send(id, PING_TEXT))
      .catch((error) => {
        if (running && generation === pingGeneration) socketDead(`ping send failed: ${errorText(error)}`);
      });
  }

  // The watchdog measures the silence on the clock rather than trusting its own firing: after
  // a machine sleep it fires late, and the silence is real.
  function armWatchdog(ms) {
    const watchGeneration = generation;
    arm('watchdog', ms, () => {
      if (generation !== watchGeneration) return;
      const silence = clock.now() - (lastPongAt ?? helloAt);
      if (silence >= PONG_TIMEOUT_MS) socketDead(`no pong for ${seconds(silence)} s`);
      else armWatchdog(PONG_TIMEOUT_MS - silence);
    });
  }

  // Answers the promise of its log lines, if it wrote any.
  function takePong() {
    const now = clock.now();
    const lines = [];
    const rttMs = lastPingAt === null || pingAnswered ? null : now - lastPingAt;
    pingAnswered = true;
    const gapMs = lastPongAt === null ? null : now - lastPongAt;
    lastPongAt = now;
    if (state.phase === 'connected') armWatchdog(PONG_TIMEOUT_MS);
    summary.pongs += 1;
    summary.slowestMs = Math.max(summary.slowestMs, rttMs ?? 0);
    if ((rttMs !== null && rttMs > SLOW_PONG_RTT_MS) || (gapMs !== null && gapMs > LATE_FACTOR * pingPeriod)) {
      const rtt = rttMs === null ? '?' : `${rttMs} ms`;
      const gap = gapMs === null ? '-' : `${seconds(gapMs)} s`;
      lines.push(write(`pong rtt=${rtt} since-previous-pong=${gap}`));
    }
    if (now - summary.since >= SUMMARY_PERIOD_MS) {
      const minutes = Math.round((now - summary.since) / 60000);
      lines.push(write(`alive: ${summary.pongs} pongs in the last ${minutes} min, slowest ${summary.slowestMs} ms`));
      summary = { since: now, pongs: 0, slowestMs: 0 };
    }
    update({ lastPongAt: now, pongs: state.pongs + 1 });
    return lines.length === 0 ? undefined : Promise.all(lines);
  }

  // Answers the promise of the work the item started (its log lines, the hint's task), if any,
  // so that the channel counts the item taken only once that is done.
  function handleItem(item) {
    const message = classifyPluginMessage(item);
    switch (message.kind) {
      case 'dead':
        socketDead(message.reason);
        return undefined;
      case 'close':
        closedByServer(message.code, message.reason);
        return undefined;
      case 'pong':
        return takePong();
      case 'hello':
        takeHello(message);
        return undefined;
      // The receiver writes the hint's line: only it learns whether the hint finds a job.
      case 'job':
        update({ hints: state.hints + 1 });
        return callSafely(onJobHint, message.jobId);
      case 'ignore':
        return message.note === undefined ? undefined : noteIgnored(message.note);
    }
    return undefined;
  }

  function noteIgnored(note) {
    if (ignoredTexts.take()) return write(`ignored ${note}`);
    ignoredTexts.count();
    return undefined;
  }

  function takeHello(hello) {
    if (socketId === null) {
      // The server greets the instant the upgrade completes, possibly before the connect
      // call has answered; act on it once it has.
      pendingHello = hello;
      return;
    }
    if (state.phase === 'connected') {
      pingPeriod = hello.pingMs;
      update({ pingMs: hello.pingMs, safetyPollMs: hello.safetyPollMs });
      return;
    }
    enterConnected(hello);
  }

  function socketDead(reason) {
    socketGone();
    if (told) write(`socket down: ${reason}`);
    tearDown();
    goDown('socket-lost', reason);
    scheduleConnect(nextBackoffMs(), reason);
  }

  function holdForPairingCheck(source, reason) {
    if (told) write(`${reason} -- no reconnect until the pairing is checked over HTTP`);
    tearDown();
    goDown('unauthorized', reason, { nextRetryAt: null });
    callSafely(onUnauthorized, { source, told });
  }

  function closedByServer(code, reason) {
    const text = `closed by server (code ${code ?? 'none'}${reason === '' ? '' : `, ${logText(reason)}`})`;
    const decision = decideClose(code);
    if (decision.action === 'confirm-unpaired') {
      socketGone();
      holdForPairingCheck('close-4001', text);
      return;
    }
    if (decision.action === 'wait') {
      socketGone();
      if (told) write(`socket down: ${text} -- another copy of this station took over`);
      tearDown();
      goDown('replaced', text);
      scheduleConnect(decision.retryMs, 'replaced by another connection');
      return;
    }
    socketDead(text);
  }

  return {
    start() {
      if (running) return;
      running = true;
      attempt = 0;
      write('relay client started');
      connectAttempt();
    },

    stop() {
      if (!running) return;
      running = false;
      cancel('retry');
      tearDown();
      ignoredTexts.end();
      briefSockets.end();
      write('relay client stopped');
      enter('stop', { lastError: null, connectedAt: null, nextRetryAt: null });
    },

    // After the pairing check found the pairing still valid (or could not tell).
    resume() {
      if (!running || !canTransition(state.phase, 'pairing-valid')) return;
      enter('pairing-valid');
      scheduleConnect(nextBackoffMs(), 'pairing still valid');
    },

    getState() {
      return { ...state, running, attempt };
    },
  };
}
