// The relay client: keeps one WebSocket open to the server's relay endpoint, through which the
// server hints at each job the moment it is queued. It decides when to connect, when a socket
// is dead, how long to wait before the next attempt and what a refusal or a close code means;
// it never claims or prints anything itself.
//
// It imports nothing: transport, clock, log and callbacks are passed in. Every callback of a
// socket or a timer carries the generation of the attempt that created it, and anything of an
// older generation does nothing.

export const RELAY_PATH = '/api/print-agents/ws';
export const PING_TEXT = 'ping';
export const PONG_TEXT = 'pong';
export const DEFAULT_PING_MS = 30000;
export const MIN_PING_MS = 5000;
export const DEFAULT_SAFETY_POLL_MS = 600000;
export const MIN_SAFETY_POLL_MS = 60000;
// Two missed pongs and a margin.
export const PONG_TIMEOUT_MS = 75000;
export const HELLO_TIMEOUT_MS = 15000;
export const CONNECT_TIMEOUT_MS = 30000;
export const BACKOFF_STEPS_MS = Object.freeze([1000, 2000, 4000, 8000, 16000, 32000, 60000]);
export const BACKOFF_JITTER = 0.25;
export const HEALTHY_RESET_MS = 60000;
export const NO_RELAY_STATUSES = Object.freeze([404, 405, 426]);
export const NO_RELAY_RETRY_MS = 300000;
export const REPLACED_WAIT_MS = 60000;
export const CLOSE_REPLACED = 4000;
export const CLOSE_UNPAIRED = 4001;
export const CLOSE_STALE = 4002;

const LATE_FACTOR = 1.5;
const SLOW_PONG_RTT_MS = 2000;
const SUMMARY_PERIOD_MS = 600000;
const NOTE_CHARS = 80;
const READ_ERROR_CHARS = 120;
const LOUD_REPEAT_EVERY = 10;

// ---- pure helpers ----

// The relay URL for a server address: ws(s):// in place of http(s)://, RELAY_PATH appended.
export function relayUrl(apiBaseUrl) {
  return (
    String(apiBaseUrl ?? '')
      .replace(/\/+$/, '')
      .replace(/^http:\/\//i, 'ws://')
      .replace(/^https:\/\//i, 'wss://') + RELAY_PATH
  );
}

// The three-digit status of a handshake refusal ("... HTTP error: 401 ..."), or null.
export function handshakeStatus(text) {
  const found = /HTTP error:\s*(\d{3})/.exec(String(text ?? ''));
  return found === null ? null : Number(found[1]);
}

// A failure as text: a text unchanged, else its `message` when that is a text.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (typeof error?.message === 'string') return error.message;
  return String(error);
}

// The wait before reconnect attempt `attempt` (held within the steps), within ±25 %.
export function backoffDelayMs(attempt, random = Math.random) {
  const index = typeof attempt === 'number' && !Number.isNaN(attempt) ? Math.trunc(attempt) : 0;
  const step = BACKOFF_STEPS_MS[Math.min(Math.max(index, 0), BACKOFF_STEPS_MS.length - 1)];
  const factor = 1 - BACKOFF_JITTER + random() * 2 * BACKOFF_JITTER;
  return Math.round(step * factor);
}

// A hello's period when it is a finite number of at least `minimum`, else the default.
function periodOr(value, minimum, fallback) {
  const number = Number(value);
  return Number.isFinite(number) && number >= minimum ? number : fallback;
}

// One text frame from the server.
export function classifyRelayText(text) {
  if (text === PONG_TEXT) return { kind: 'pong' };
  const shown = String(text).slice(0, NOTE_CHARS);
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return { kind: 'ignore', note: `non-JSON text: ${shown}` };
  }
  if (message?.type === 'hello') {
    return {
      kind: 'hello',
      agentId: typeof message.agentId === 'string' ? message.agentId : null,
      pingMs: periodOr(message.pingMs, MIN_PING_MS, DEFAULT_PING_MS),
      safetyPollMs: periodOr(message.safetyPollMs, MIN_SAFETY_POLL_MS, DEFAULT_SAFETY_POLL_MS),
    };
  }
  if (message?.type === 'job' && typeof message.jobId === 'string' && message.jobId !== '') {
    return { kind: 'job', jobId: message.jobId };
  }
  return { kind: 'ignore', note: `unknown message: ${shown}` };
}

// One item from the WebSocket client's channel. The client's only notice of a read failure is
// a plain text; pings are answered by the client itself.
export function classifyPluginMessage(item) {
  if (item === null || item === undefined) return { kind: 'ignore' };
  if (typeof item !== 'object') {
    return { kind: 'dead', reason: `read error: ${String(item).slice(0, READ_ERROR_CHARS)}` };
  }
  if (item.type === 'Close') {
    const code = typeof item.data?.code === 'number' ? item.data.code : null;
    const reason = typeof item.data?.reason === 'string' ? item.data.reason : '';
    return { kind: 'close', code, reason };
  }
  if (item.type === 'Text') return classifyRelayText(item.data);
  return { kind: 'ignore' };
}

// After the upgrade itself failed; `status` is the handshake's HTTP status or null.
export function decideConnectFailure(status) {
  if (status === 401) return { action: 'confirm-unpaired' };
  if (NO_RELAY_STATUSES.includes(status)) return { action: 'no-relay', retryMs: NO_RELAY_RETRY_MS };
  return { action: 'backoff' };
}

// After the server closed an open socket; `code` is the close code or null.
export function decideClose(code) {
  if (code === CLOSE_REPLACED) return { action: 'wait', retryMs: REPLACED_WAIT_MS };
  if (code === CLOSE_UNPAIRED) return { action: 'confirm-unpaired' };
  return { action: 'backoff' };
}

// ---- the client ----

// The real clock, for callers that pass none.
export const systemClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle),
  random: () => Math.random(),
};

const noop = () => {};

// Calls a callback whose failure, thrown or as a rejected promise, must not stop the client.
function callSafely(callback, ...args) {
  try {
    const result = callback(...args);
    if (typeof result?.then === 'function') result.then(undefined, noop);
  } catch {
    // The state machine goes on whatever a receiver does.
  }
}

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
  let lastPongAt = null;
  let summary = { since: 0, pongs: 0, slowestMs: 0 };
  // The last connect failure's text and how often it has repeated in a row since.
  let failureText = null;
  let failureRepeats = 0;

  const write = (line) => callSafely(log, line);

  function update(changes) {
    Object.assign(state, changes);
    callSafely(onChange);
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

  function scheduleConnect(waitMs, reason, quiet = false) {
    if (!running) return;
    cancel('retry');
    if (!quiet) write(`reconnect in ${(waitMs / 1000).toFixed(1)} s (${reason})`);
    arm('retry', waitMs, connectAttempt);
    update({ nextRetryAt: clock.now() + waitMs });
  }

  function goDown(phase, reason, changes = {}) {
    update({ phase, lastError: reason, connectedAt: null, ...changes });
    callSafely(onDown, { phase, reason });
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
      update({ phase: 'idle', lastError: null, connectedAt: null, nextRetryAt: null });
      return;
    }

    const attemptGeneration = generation;
    const current = () => running && generation === attemptGeneration;
    const url = relayUrl(target.apiBaseUrl);
    if (failureRepeats === 0 || (failureRepeats + 1) % LOUD_REPEAT_EVERY === 0) write(`connecting to ${url}`);
    update({ phase: 'connecting', nextRetryAt: null });
    arm('connect', CONNECT_TIMEOUT_MS, () => {
      if (current()) connectFailed('no answer to the connect within 30 s');
    });

    let id;
    try {
      id = await transport.connect({
        url,
        token: target.token,
        onMessage: (item) => {
          if (current()) handleItem(item);
        },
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
    write('socket open, waiting for hello');
    update({ phase: 'awaiting-hello' });
    arm('hello', HELLO_TIMEOUT_MS, () => {
      if (current()) socketDead('no hello within 15 s');
    });
  }

  function connectFailed(text) {
    tearDown();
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
          ? `connect failed: ${text}`
          : `connect still failing (${failureRepeats + 1} times in a row): ${text}`,
      );
    }
    goDown('retry-wait', status === null ? text : `HTTP ${status}`);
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
    arm('healthy', HEALTHY_RESET_MS, () => {
      if (generation !== helloGeneration) return;
      attempt = 0;
      callSafely(onChange);
    });

    write(`hello agentId=${hello.agentId} pingMs=${hello.pingMs} safetyPollMs=${hello.safetyPollMs}`);
    update({
      phase: 'connected',
      lastError: null,
      connectedAt: now,
      nextRetryAt: null,
      agentId: hello.agentId,
      pingMs: hello.pingMs,
      safetyPollMs: hello.safetyPollMs,
    });
    callSafely(onHello, { agentId: hello.agentId, pingMs: hello.pingMs, safetyPollMs: hello.safetyPollMs });
  }

  function sendPing() {
    const now = clock.now();
    if (lastPingAt !== null && now - lastPingAt > LATE_FACTOR * pingPeriod) {
      write(
        `ping timer late: ${seconds(now - lastPingAt)} s since the previous ping (expected ${pingPeriod / 1000} s)`,
      );
    }
    lastPingAt = now;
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

  function takePong() {
    const now = clock.now();
    const rttMs = lastPingAt === null ? null : now - lastPingAt;
    const gapMs = lastPongAt === null ? null : now - lastPongAt;
    lastPongAt = now;
    if (state.phase === 'connected') armWatchdog(PONG_TIMEOUT_MS);
    summary.pongs += 1;
    summary.slowestMs = Math.max(summary.slowestMs, rttMs ?? 0);
    if ((rttMs !== null && rttMs > SLOW_PONG_RTT_MS) || (gapMs !== null && gapMs > LATE_FACTOR * pingPeriod)) {
      const rtt = rttMs === null ? '?' : `${rttMs} ms`;
      const gap = gapMs === null ? '-' : `${seconds(gapMs)} s`;
      write(`pong rtt=${rtt} since-previous-pong=${gap}`);
    }
    if (now - summary.since >= SUMMARY_PERIOD_MS) {
      const minutes = Math.round((now - summary.since) / 60000);
      write(`alive: ${summary.pongs} pongs in the last ${minutes} min, slowest ${summary.slowestMs} ms`);
      summary = { since: now, pongs: 0, slowestMs: 0 };
    }
    update({ lastPongAt: now, pongs: state.pongs + 1 });
  }

  function handleItem(item) {
    const message = classifyPluginMessage(item);
    switch (message.kind) {
      case 'dead':
        socketDead(message.reason);
        return;
      case 'close':
        closedByServer(message.code, message.reason);
        return;
      case 'pong':
        takePong();
        return;
      case 'hello':
        takeHello(message);
        return;
      case 'job':
        write(`hint: job ${message.jobId}`);
        update({ hints: state.hints + 1 });
        callSafely(onJobHint, message.jobId);
        return;
      case 'ignore':
        if (message.note !== undefined) write(`ignored ${message.note}`);
        return;
    }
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
    write(`socket down: ${reason}`);
    tearDown();
    goDown('retry-wait', reason);
    scheduleConnect(nextBackoffMs(), reason);
  }

  function holdForPairingCheck(source, reason) {
    write(`${reason} -- no reconnect until the pairing is checked over HTTP`);
    tearDown();
    goDown('checking-pairing', reason, { nextRetryAt: null });
    callSafely(onUnauthorized, { source });
  }

  function closedByServer(code, reason) {
    const text = `closed by server (code ${code ?? 'none'}${reason === '' ? '' : `, ${reason}`})`;
    const decision = decideClose(code);
    if (decision.action === 'confirm-unpaired') {
      holdForPairingCheck('close-4001', text);
      return;
    }
    if (decision.action === 'wait') {
      write(`socket down: ${text} -- another copy of this station took over`);
      tearDown();
      goDown('replaced-wait', text);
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
      write('relay client stopped');
      update({ phase: 'stopped', lastError: null, connectedAt: null, nextRetryAt: null });
    },

    // After the pairing check found the pairing still valid (or could not tell).
    resume() {
      if (!running || state.phase !== 'checking-pairing') return;
      update({ phase: 'retry-wait' });
      scheduleConnect(nextBackoffMs(), 'pairing still valid');
    },

    getState() {
      return { ...state, running, attempt };
    },
  };
}
