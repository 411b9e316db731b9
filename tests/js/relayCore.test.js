import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock } from './fakes/clock.js';
import { createFakeTransport } from './fakes/transport.js';
import { lineBytes } from './fakes/relayLogDay.js';
import { createRelayClient } from '../../src/orchestrator/relayCore.js';
import {
  BACKOFF_STEPS_MS,
  DEFAULT_PING_MS,
  DEFAULT_SAFETY_POLL_MS,
  backoffDelayMs,
  classifyPluginMessage,
  classifyRelayText,
  decideClose,
  decideConnectFailure,
  handshakeStatus,
  relayUrl,
} from '../../src/orchestrator/relayPolicy.js';
import { errorText } from '../../src/shared/helpers.js';

const URL_LINE = 'connecting to ws://localhost:3000/api/print-agents/ws';
const HELLO_LINE = 'hello agentId=agent-7 pingMs=30000 safetyPollMs=600000';

// A client over a fake transport and a fake clock whose random source sits at the middle, so
// every backoff wait is exactly its step.
function setup({ autoPong = false, random = () => 0.5 } = {}) {
  const clock = createFakeClock({ random });
  const transport = createFakeTransport({ autoPong });
  const lines = [];
  const events = [];
  const world = { target: { apiBaseUrl: 'http://localhost:3000/', token: 'tok' }, changes: 0 };
  const client = createRelayClient({
    transport,
    getTarget: async () => (typeof world.target === 'function' ? world.target() : world.target),
    clock,
    log: (line) => lines.push(line),
    onHello: (hello) => events.push(['hello', hello]),
    onJobHint: (jobId) => events.push(['hint', jobId]),
    onDown: (down) => events.push(['down', down]),
    onUnauthorized: (report) => events.push(['unauthorized', report]),
    onChange: () => {
      world.changes += 1;
    },
  });
  const phase = () => client.getState().phase;
  // Lines written since the last call.
  let seen = 0;
  const newLines = () => lines.slice(seen, (seen = lines.length));
  return { clock, transport, lines, newLines, events, client, world, phase };
}

// Starts the client and brings its first socket to "connected".
async function connected(options) {
  const world = setup(options);
  world.client.start();
  await world.clock.settle();
  world.transport.last().answer();
  await world.clock.settle();
  world.transport.last().hello();
  await world.clock.settle();
  assert.equal(world.phase(), 'connected');
  world.newLines();
  world.events.length = 0;
  return world;
}

// The wait of the retry timer just armed.
const retryWait = ({ client, clock }) => client.getState().nextRetryAt - clock.now();

test('pure helpers: url, status, error text, backoff', () => {
  const urls = [
    ['http://localhost:3000', 'ws://localhost:3000/api/print-agents/ws'],
    ['HTTPS://shop.quillmere.example//', 'wss://shop.quillmere.example/api/print-agents/ws'],
    ['', '/api/print-agents/ws'],
    [undefined, '/api/print-agents/ws'],
  ];
  for (const [address, url] of urls) assert.equal(relayUrl(address), url);

  const statuses = [
    ['HTTP error: 401 Unauthorized', 401],
    ['WebSocket protocol error: HTTP error:   405', 405],
    ['HTTP error:426', 426],
    ['connection refused (os error 111)', null],
    ['HTTP error: 40', null],
    [undefined, null],
  ];
  for (const [text, status] of statuses) assert.equal(handshakeStatus(text), status, String(text));

  assert.equal(errorText('plain'), 'plain');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText({ message: 3 }), '[object Object]');
  assert.equal(errorText(null), 'null');

  const waits = [
    [0, () => 0.5, 1000],
    [3, () => 0.5, 8000],
    [6, () => 0.5, 60000],
    [99, () => 0.5, 60000],
    [-4, () => 0.5, 1000],
    [2.9, () => 0.5, 4000],
    ['2', () => 0.5, 1000],
    [NaN, () => 0.5, 1000],
    [0, () => 0, 750],
    [6, () => 0.9999, 74997],
    [1, () => 0.123, 1623],
  ];
  for (const [attempt, random, wait] of waits) assert.equal(backoffDelayMs(attempt, random), wait, `${attempt}`);
  // Without jitter the waits double from 1 s and stop at a minute.
  const plain = [0, 1, 2, 3, 4, 5, 6, 7].map((attempt) => backoffDelayMs(attempt, () => 0.5));
  assert.deepEqual(plain, [1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000]);
});

test('classifiers', () => {
  const long = 'x'.repeat(100);
  const texts = [
    ['pong', { kind: 'pong' }],
    ['ping', { kind: 'ignore', note: 'non-JSON text: ping' }],
    // At most 80 bytes, the mark that says how much was left out included; a line break stays
    // inside the note.
    [long, { kind: 'ignore', note: `non-JSON text: ${'x'.repeat(51)}… [49 characters left out]` }],
    ['ok\n[process] the program ends', { kind: 'ignore', note: 'non-JSON text: ok\\n[process] the program ends' }],
    [
      '{"type":"hello","agentId":"a1","pingMs":20000,"safetyPollMs":120000}',
      { kind: 'hello', agentId: 'a1', pingMs: 20000, safetyPollMs: 120000 },
    ],
    [
      '{"type":"hello","agentId":7,"pingMs":4000,"safetyPollMs":"120000"}',
      { kind: 'hello', agentId: null, pingMs: DEFAULT_PING_MS, safetyPollMs: 120000 },
    ],
    [
      '{"type":"hello","pingMs":"soon","safetyPollMs":59999}',
      { kind: 'hello', agentId: null, pingMs: DEFAULT_PING_MS, safetyPollMs: DEFAULT_SAFETY_POLL_MS },
    ],
    ['{"type":"job","jobId":"j1"}', { kind: 'job', jobId: 'j1' }],
    ['{"type":"job","jobId":""}', { kind: 'ignore', note: 'unknown message: {"type":"job","jobId":""}' }],
    ['{"type":"job","jobId":5}', { kind: 'ignore', note: 'unknown message: {"type":"job","jobId":5}' }],
    ['null', { kind: 'ignore', note: 'unknown message: null' }],
  ];
  for (const [text, expected] of texts) assert.deepEqual(classifyRelayText(text), expected, text);

  // Whether a text is JSON is decided as JSON.parse decides it, without an exception for the
  // texts that are not: a flood of them made the page pile up one each.
  const edges = [
    '', ' ', 'x', '{', '}', '[]', '[]]', '{}}', '[1,]', '[,1]', '[1 2]', '1 2', ',', '{,}', '{"a":}', '{"a" 1}',
    '{"a":1,}', '{"a":1 "b":2}', '{"a":[}', '{"a":1}{}', '{"":""}', '[[[]]]', '[[[]]',
    '{"a":{"b":[1,{"c":null}]}}', '["a",{"b":[]},true,null,-1.5E+3]', '\t{"type":"other"}\r\n',
    '01', '-0', '-', '1.', '5.', '.5', '+1', '1e', '1.5e', '1e+5', '1E-5', '-0.0e-0', '0x10', 'NaN', 'Infinity',
    'tru', 'true', 'false ', 'nulls', '\u00a0 1', '\v1', '1\f', '""', '"unterminated', '"\\"', '"\\x"',
    '"\\u12G4"', '"\\u12"', '"\\u1234"', '"\\uaBcF"', '"\\u00@0"', '"\\u00`0"',
    '"\\/"', '"a\tb"', '"a\\tb"', '"\u2028"', '"\ud800"', '"\x7f"',
    `${'['.repeat(100000)}${']'.repeat(100000)}`,
  ];
  const parse = JSON.parse;
  let thrown = 0;
  JSON.parse = (...args) => {
    try {
      return parse(...args);
    } catch (error) {
      thrown += 1;
      throw error;
    }
  };
  try {
    for (const text of edges) {
      let json = true;
      try {
        parse(text);
      } catch {
        json = false;
      }
      const { note } = classifyRelayText(text);
      assert.equal(note.startsWith('unknown message: '), json, JSON.stringify(text.slice(0, 40)));
      assert.equal(note.startsWith('non-JSON text: '), !json, JSON.stringify(text.slice(0, 40)));
    }
  } finally {
    JSON.parse = parse;
  }
  assert.equal(thrown, 0);

  const items = [
    [null, { kind: 'ignore' }],
    [undefined, { kind: 'ignore' }],
    ['IO error: connection reset', { kind: 'dead', reason: 'read error: IO error: connection reset' }],
    ['e'.repeat(130), { kind: 'dead', reason: `read error: ${'e'.repeat(91)}… [39 characters left out]` }],
    ['reset\r\n\u2028x', { kind: 'dead', reason: 'read error: reset\\r\\n\\u2028x' }],
    [{ type: 'Close', data: { code: 4000, reason: 'replaced' } }, { kind: 'close', code: 4000, reason: 'replaced' }],
    [{ type: 'Close', data: null }, { kind: 'close', code: null, reason: '' }],
    [{ type: 'Close', data: { code: '4001', reason: 9 } }, { kind: 'close', code: null, reason: '' }],
    [{ type: 'Text', data: 'pong' }, { kind: 'pong' }],
    [{ type: 'Binary', data: [1, 2] }, { kind: 'ignore' }],
    [{ type: 'Ping', data: [] }, { kind: 'ignore' }],
    [{ type: 'Pong', data: [] }, { kind: 'ignore' }],
  ];
  for (const [item, expected] of items) assert.deepEqual(classifyPluginMessage(item), expected, JSON.stringify(item));

  const failures = [
    [401, { action: 'confirm-unpaired' }],
    [404, { action: 'no-relay', retryMs: 300000 }],
    [405, { action: 'no-relay', retryMs: 300000 }],
    [426, { action: 'no-relay', retryMs: 300000 }],
    [403, { action: 'backoff' }],
    [null, { action: 'backoff' }],
  ];
  for (const [status, expected] of failures) assert.deepEqual(decideConnectFailure(status), expected, String(status));

  const closes = [
    [4000, { action: 'wait', retryMs: 60000 }],
    [4001, { action: 'confirm-unpaired' }],
    [4002, { action: 'backoff' }],
    [1006, { action: 'backoff' }],
    [null, { action: 'backoff' }],
  ];
  for (const [code, expected] of closes) assert.deepEqual(decideClose(code), expected, String(code));
});

test('a hello that arrives before the connect call answers is acted on when it answers', async () => {
  const { client, clock, transport, newLines, events, phase } = setup();
  client.start();
  await clock.settle();
  assert.equal(phase(), 'connecting');
  assert.equal(transport.last().token, 'tok');
  transport.last().hello();
  await clock.settle();
  assert.equal(phase(), 'connecting', 'held until the call answers');
  transport.last().answer();
  await clock.settle();
  assert.equal(phase(), 'connected');
  assert.deepEqual(newLines(), ['relay client started', URL_LINE, HELLO_LINE]);
  assert.deepEqual(events, [['hello', { agentId: 'agent-7', pingMs: 30000, safetyPollMs: 600000, told: true }]]);
  const state = client.getState();
  assert.deepEqual(
    { ...state },
    {
      phase: 'connected',
      lastError: null,
      connectedAt: clock.now(),
      lastPongAt: null,
      nextRetryAt: null,
      hints: 0,
      pongs: 0,
      agentId: 'agent-7',
      pingMs: 30000,
      safetyPollMs: 600000,
      running: true,
      attempt: 0,
    },
  );
  state.hints = 99;
  assert.equal(client.getState().hints, 0, 'getState answers a copy');
});

test('an open socket without hello for 15 s is dead', async () => {
  const { client, clock, transport, newLines, events, phase } = setup();
  client.start();
  await clock.settle();
  transport.last().answer(5);
  await clock.settle();
  assert.equal(phase(), 'awaiting-hello');
  await clock.advance(14999);
  assert.equal(phase(), 'awaiting-hello');
  await clock.advance(1);
  assert.deepEqual(newLines(), [
    'relay client started',
    URL_LINE,
    'socket open, waiting for hello',
    'socket down: no hello within 15 s',
    'reconnect in 1.0 s (no hello within 15 s)',
  ]);
  assert.equal(phase(), 'retry-wait');
  assert.equal(client.getState().lastError, 'no hello within 15 s');
  assert.deepEqual(transport.closed, [5]);
  assert.deepEqual(events, [['down', { phase: 'retry-wait', reason: 'no hello within 15 s', told: true }]]);
  await clock.advance(1000);
  assert.equal(transport.connects.length, 2);
  assert.equal(phase(), 'connecting');
  assert.equal(client.getState().lastError, 'no hello within 15 s', 'a new attempt leaves lastError in place');
});

test('a connect call that never answers is given up after 30 s and closed when it answers late', async () => {
  const { client, clock, transport, newLines, phase } = setup();
  client.start();
  await clock.advance(30000);
  assert.equal(phase(), 'retry-wait');
  assert.deepEqual(newLines().slice(2), ['connect failed: no answer to the connect within 30 s', 'reconnect in 1.0 s (connect failed)']);
  transport.connects[0].answer(9);
  await clock.settle();
  assert.deepEqual(transport.closed, [9]);
  assert.equal(phase(), 'retry-wait');
});

test('pings every period; no pong for 75 s kills the socket', async () => {
  const world = await connected();
  const { clock, transport, newLines, phase } = world;
  await clock.advance(60000);
  assert.deepEqual(transport.sent, [
    { id: 1, text: 'ping' },
    { id: 1, text: 'ping' },
  ]);
  await clock.advance(14999);
  assert.equal(phase(), 'connected');
  await clock.advance(1);
  assert.deepEqual(newLines(), ['socket down: no pong for 75 s', 'reconnect in 1.0 s (no pong for 75 s)']);
  assert.equal(phase(), 'retry-wait');
  assert.deepEqual(transport.closed, [1]);
});

test('after a machine sleep the watchdog fires late and measures the real silence', async () => {
  const world = await connected({ autoPong: true });
  const { clock, transport, newLines, phase, client } = world;
  await clock.advance(60000);
  assert.equal(client.getState().pongs, 2);
  transport.autoPong = false;
  await clock.sleep(200000);
  assert.deepEqual(newLines(), [
    'ping timer late: 200 s since the previous ping (expected 30 s)',
    'socket down: no pong for 200 s',
    'reconnect in 1.0 s (no pong for 200 s)',
  ]);
  assert.equal(phase(), 'retry-wait');
});

test('pongs keep the socket up; the log stays quiet but for unusual pongs and one summary per 10 min', async () => {
  const world = await connected({ autoPong: true });
  const { clock, transport, newLines, phase, client } = world;
  await clock.advance(600000);
  assert.equal(phase(), 'connected');
  assert.deepEqual(newLines(), ['alive: 20 pongs in the last 10 min, slowest 0 ms']);
  assert.equal(client.getState().lastPongAt, clock.now());

  transport.autoPong = false;
  await clock.advance(30000);
  await clock.advance(2500);
  transport.last().text('pong');
  await clock.advance(57500);
  transport.last().text('pong');
  assert.deepEqual(newLines(), ['pong rtt=2500 ms since-previous-pong=33 s', 'pong rtt=0 ms since-previous-pong=58 s']);
  assert.equal(client.getState().pongs, 22);
});

test('a pong answers one ping: a flood of unasked pongs writes no line', async () => {
  const { clock, transport, newLines, client } = await connected();
  await clock.advance(30000);
  await clock.advance(3000);
  for (let i = 0; i < 50; i += 1) transport.last().text('pong');
  await clock.advance(27000);
  await clock.advance(100);
  transport.last().text('pong');
  await clock.settle();
  assert.deepEqual(newLines(), ['pong rtt=3000 ms since-previous-pong=-']);
  assert.equal(client.getState().pongs, 51);
});

test('a failed ping send makes the socket dead', async () => {
  const { clock, transport, newLines, phase } = await connected();
  transport.failSends('IO error: broken pipe');
  await clock.advance(30000);
  assert.deepEqual(newLines(), ['socket down: ping send failed: IO error: broken pipe', 'reconnect in 1.0 s (ping send failed: IO error: broken pipe)']);
  assert.equal(phase(), 'retry-wait');
});

test('close 4000 waits 60 s without moving the backoff', async () => {
  const { client, clock, transport, newLines, events, phase } = await connected();
  transport.last().close(4000, 'replaced');
  await clock.settle();
  assert.deepEqual(newLines(), [
    'socket down: closed by server (code 4000, replaced) -- another copy of this station took over',
    'reconnect in 60.0 s (replaced by another connection)',
  ]);
  assert.equal(phase(), 'replaced-wait');
  assert.equal(client.getState().lastError, 'closed by server (code 4000, replaced)');
  assert.equal(client.getState().attempt, 0);
  assert.deepEqual(events, [
    ['down', { phase: 'replaced-wait', reason: 'closed by server (code 4000, replaced)', told: true }],
  ]);
  await clock.advance(59999);
  assert.equal(transport.connects.length, 1);
  await clock.advance(1);
  assert.equal(transport.connects.length, 2);
});

test('close 4001 and a handshake 401 wait for the pairing check until resume', async () => {
  const cases = [
    {
      fail: (transport) => transport.last().close(4001),
      line: 'closed by server (code 4001) -- no reconnect until the pairing is checked over HTTP',
      reason: 'closed by server (code 4001)',
      source: 'close-4001',
    },
    {
      fail: async (transport, clock) => {
        transport.last().close(1006, 'abnormal');
        await clock.advance(1000);
        transport.last().refuse('HTTP error: 401 Unauthorized');
      },
      line: 'connect refused: HTTP 401 -- no reconnect until the pairing is checked over HTTP',
      reason: 'connect refused: HTTP 401',
      source: 'handshake-401',
    },
  ];
  for (const { fail, line, reason, source } of cases) {
    const { client, clock, transport, newLines, events, phase } = await connected();
    await fail(transport, clock);
    await clock.settle();
    assert.ok(newLines().includes(line), line);
    assert.equal(phase(), 'checking-pairing');
    assert.equal(client.getState().lastError, reason);
    assert.equal(client.getState().nextRetryAt, null);
    assert.deepEqual(events.slice(-2), [
      ['down', { phase: 'checking-pairing', reason, told: true }],
      ['unauthorized', { source, told: true }],
    ]);
    const connects = transport.connects.length;
    await clock.advance(3600000);
    assert.equal(transport.connects.length, connects, 'no reconnect before resume');

    const attempt = client.getState().attempt;
    client.resume();
    assert.equal(phase(), 'retry-wait');
    assert.equal(retryWait({ client, clock }), BACKOFF_STEPS_MS[attempt]);
    assert.equal(newLines().at(-1), `reconnect in ${(BACKOFF_STEPS_MS[attempt] / 1000).toFixed(1)} s (pairing still valid)`);
    assert.equal(client.getState().attempt, attempt + 1);
    client.resume();
    assert.equal(client.getState().attempt, attempt + 1, 'resume outside checking-pairing does nothing');
    await clock.advance(BACKOFF_STEPS_MS[attempt]);
    assert.equal(transport.connects.length, connects + 1);
  }
});

test('a server without a relay is asked again every 5 minutes', async () => {
  for (const status of [404, 405, 426]) {
    const { client, clock, transport, newLines, events, phase } = setup();
    client.start();
    await clock.settle();
    transport.last().refuse(`WebSocket protocol error: HTTP error: ${status} Not Found`);
    await clock.settle();
    assert.deepEqual(newLines().slice(2), [
      `no relay on this server (HTTP ${status}) -- checking every 20 s instead`,
      `reconnect in 300.0 s (HTTP ${status})`,
    ]);
    assert.equal(phase(), 'no-relay');
    assert.equal(client.getState().lastError, `HTTP ${status}`);
    assert.equal(client.getState().attempt, 0);
    assert.deepEqual(events, [['down', { phase: 'no-relay', reason: `HTTP ${status}`, told: true }]]);
    await clock.advance(299999);
    assert.equal(transport.connects.length, 1);
    await clock.advance(1);
    assert.equal(transport.connects.length, 2);
  }
});

test('failures back off 1, 2, 4 ... 60 s; a socket healthy for 60 s starts the backoff over', async () => {
  const { client, clock, transport, phase } = setup();
  client.start();
  const waits = [];
  for (let i = 0; i < 9; i += 1) {
    await clock.settle();
    transport.last().refuse(`HTTP error: 50${i % 2} Bad Gateway`);
    await clock.settle();
    waits.push(retryWait({ client, clock }));
    await clock.advance(waits.at(-1));
  }
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000]);

  transport.last().answer();
  await clock.settle();
  transport.last().hello();
  await clock.advance(30000);
  transport.last().close(1006);
  await clock.settle();
  assert.equal(retryWait({ client, clock }), 60000, 'up only 30 s: the next step');

  await clock.advance(60000);
  transport.last().answer();
  await clock.settle();
  transport.last().hello();
  await clock.advance(60000);
  assert.equal(client.getState().attempt, 0);
  transport.last().close(4002, 'stale');
  await clock.settle();
  assert.equal(phase(), 'retry-wait');
  assert.equal(retryWait({ client, clock }), 1000, 'up 60 s: back to the first step');
});

test('a run of identical failures logs the 1st and every 10th only', async () => {
  const { client, clock, transport, newLines } = setup();
  client.start();
  for (let i = 0; i < 12; i += 1) {
    await clock.settle();
    transport.last().refuse('connection refused (os error 111)');
    await clock.settle();
    await clock.advance(retryWait({ client, clock }));
  }
  assert.deepEqual(newLines(), [
    'relay client started',
    URL_LINE,
    'connect failed: connection refused (os error 111)',
    'reconnect in 1.0 s (connect failed)',
    URL_LINE,
    URL_LINE,
    'connect still failing (11 times in a row): connection refused (os error 111)',
    'reconnect in 60.0 s (connect failed)',
  ]);
  assert.equal(client.getState().lastError, 'connection refused (os error 111)');

  // A different text starts a new run; a status gives the reason "HTTP {status}".
  await clock.settle();
  transport.last().refuse('HTTP error: 502 Bad Gateway');
  await clock.settle();
  assert.deepEqual(newLines(), ['connect failed: HTTP error: 502 Bad Gateway', 'reconnect in 60.0 s (HTTP 502)']);
  assert.equal(client.getState().lastError, 'HTTP 502');
});

test('sockets that go down within a minute: a run tells of ten, then counts until a socket stays up', async () => {
  const BRIEF = [URL_LINE, 'socket open, waiting for hello', HELLO_LINE, 'socket down: closed by server (code 1000)'];
  const told = (n) => Array.from({ length: n }, () => [...BRIEF, 'reconnect in (closed by server (code 1000))']).flat();
  // What the relay does with each connect.
  const opened = async (socket, clock) => {
    socket.answer();
    await clock.settle();
  };
  const acts = {
    brief: async (socket, clock) => {
      await opened(socket, clock);
      socket.hello();
      socket.close(1000);
    },
    silent: async (socket, clock) => {
      await opened(socket, clock);
      await clock.advance(15000);
    },
    refused: (socket) => socket.refuse('HTTP error: 503 Service Unavailable'),
    stays: async (socket, clock) => {
      await opened(socket, clock);
      socket.hello();
      await clock.advance(60000);
      socket.close(1000);
    },
  };
  const cases = [
    {
      name: 'ten told, the rest counted; stop writes the count',
      steps: [...Array(12).fill('brief'), 'stop'],
      lines: [...told(10), '2 more connections went down within a minute in the last 7 min', 'relay client stopped'],
    },
    {
      name: 'counted once per period while the run lasts',
      steps: [...Array(25).fill('brief'), 'stop'],
      lines: [
        ...told(10),
        '5 more connections went down within a minute in the last 10 min',
        '10 more connections went down within a minute in the last 10 min',
        'relay client stopped',
      ],
    },
    {
      name: 'a socket held back that stays up ends the run and is told of; its end is told',
      steps: [...Array(11).fill('brief'), 'stays', 'brief', 'stop'],
      lines: [
        ...told(10),
        '1 more connections went down within a minute in the last 7 min',
        HELLO_LINE,
        'socket down: closed by server (code 1000)',
        'reconnect in (closed by server (code 1000))',
        ...told(1),
        URL_LINE,
        'relay client stopped',
      ],
    },
    {
      name: 'a socket without a hello is one of the run; a refused connect is not, and keeps its lines',
      steps: [...Array(10).fill('brief'), 'refused', 'silent', 'brief', 'stop'],
      lines: [
        ...told(10),
        'connect failed: HTTP error: 503 Service Unavailable',
        'reconnect in (HTTP 503)',
        '2 more connections went down within a minute in the last 8 min',
        'relay client stopped',
      ],
    },
  ];
  for (const { name, steps, lines } of cases) {
    const world = setup();
    const { client, clock, transport, newLines, events } = world;
    client.start();
    await clock.settle();
    for (const step of steps) {
      if (step === 'stop') {
        client.stop();
        break;
      }
      await acts[step](transport.last(), clock);
      await clock.settle();
      await clock.advance(retryWait(world));
    }
    const written = newLines().map((line) => line.replace(/^reconnect in [\d.]+ s/, 'reconnect in'));
    assert.deepEqual(written.slice(1), lines, name);
    // The station is told which reports belong to connections held back.
    assert.ok(events.some(([, report]) => report.told === false), name);
  }
});

test('messages of the current socket', async () => {
  const { client, clock, transport, newLines, events, phase } = await connected();
  const socket = transport.last();
  socket.text('ping');
  socket.text('{"type":"job","jobId":""}');
  socket.item({ type: 'Binary', data: [1] });
  socket.job('j1');
  socket.hello({ pingMs: 60000, safetyPollMs: 120000, agentId: 'other' });
  await clock.settle();
  // The hint's own line is the receiver's: only it learns whether the hint finds a job.
  assert.deepEqual(newLines(), ['ignored non-JSON text: ping', 'ignored unknown message: {"type":"job","jobId":""}']);
  assert.deepEqual(events, [['hint', 'j1']], 'a further hello reports nothing');
  const state = client.getState();
  assert.deepEqual([state.hints, state.pingMs, state.safetyPollMs, state.agentId], [1, 60000, 120000, 'agent-7']);

  socket.item(null);
  socket.readError('IO error: connection reset by peer');
  await clock.settle();
  assert.deepEqual(newLines(), [
    'socket down: read error: IO error: connection reset by peer',
    'reconnect in 1.0 s (read error: IO error: connection reset by peer)',
  ]);
  assert.equal(phase(), 'retry-wait');

  socket.job('late');
  socket.close(4001);
  await clock.settle();
  assert.deepEqual(newLines(), [], 'items of an older socket are dropped');
});

test('a close without a code backs off', async () => {
  const { clock, transport, newLines, phase } = await connected();
  transport.last().close();
  await clock.settle();
  assert.deepEqual(newLines(), ['socket down: closed by server (code none)', 'reconnect in 1.0 s (closed by server (code none))']);
  assert.equal(phase(), 'retry-wait');
});

test('stop during a connect: the late answer closes its socket and changes nothing', async () => {
  const { client, clock, transport, newLines, events, phase } = setup();
  client.start();
  await clock.settle();
  const call = transport.last();
  call.hello();
  client.stop();
  assert.equal(phase(), 'stopped');
  newLines();
  call.answer(8);
  await clock.settle();
  assert.deepEqual(transport.closed, [8]);
  assert.equal(phase(), 'stopped');
  assert.deepEqual(newLines(), []);
  assert.deepEqual(events, []);
  assert.deepEqual(clock.pending(), []);
});

test('stop and start', async () => {
  const { client, clock, transport, newLines, phase } = await connected();
  client.stop();
  client.stop();
  const state = client.getState();
  assert.deepEqual(newLines(), ['relay client stopped']);
  assert.deepEqual([state.phase, state.running, state.lastError, state.connectedAt, state.nextRetryAt], ['stopped', false, null, null, null]);
  assert.deepEqual(transport.closed, [1]);
  assert.deepEqual(clock.pending(), []);
  client.start();
  await clock.settle();
  assert.equal(phase(), 'connecting');
  assert.deepEqual(newLines(), ['relay client started', URL_LINE]);
});

test('not paired: idle until stopped; a failed read of the target counts as not paired', async () => {
  for (const target of [null, () => Promise.reject(new Error('unreadable'))]) {
    const { client, clock, transport, world, newLines, phase } = setup();
    world.target = target;
    client.start();
    await clock.advance(600000);
    assert.equal(phase(), 'idle');
    assert.equal(client.getState().nextRetryAt, null);
    assert.equal(transport.connects.length, 0);
    assert.deepEqual(newLines(), ['relay client started']);
  }
});

test('callbacks that throw or reject do not stop the client', async () => {
  const clock = createFakeClock();
  const transport = createFakeTransport();
  const boom = () => {
    throw new Error('receiver failed');
  };
  const client = createRelayClient({
    transport,
    getTarget: async () => ({ apiBaseUrl: 'http://localhost:3000', token: 't' }),
    clock,
    log: boom,
    onHello: async () => {
      throw new Error('rejected');
    },
    onJobHint: boom,
    onDown: boom,
    onChange: boom,
  });
  client.start();
  await clock.settle();
  transport.last().answer();
  transport.last().hello();
  transport.last().job('j');
  await clock.settle();
  assert.equal(client.getState().phase, 'connected');
  transport.last().close(1006);
  await clock.settle();
  assert.equal(client.getState().phase, 'retry-wait');
});

test('ignored texts: the first ten noted, the rest of a run counted once per 10 minutes', async () => {
  const notes = (from, to) => Array.from({ length: to - from }, (_, i) => `ignored non-JSON text: t${from + i}`);
  const cases = [
    {
      name: 'a few texts are all noted, and no summary follows',
      steps: [{ texts: 3 }, { advance: 1200000 }],
      lines: notes(0, 3),
    },
    {
      name: 'a flood: ten notes, then one line per period while it lasts',
      steps: [{ texts: 25 }, { advance: 600000 }, { texts: 5 }, { advance: 600000 }, { advance: 600000 }],
      lines: [
        ...notes(0, 10),
        'ignored 15 more messages in the last 10 min',
        'ignored 5 more messages in the last 10 min',
      ],
    },
    {
      name: 'a quiet period ends the run: the next texts are noted again',
      steps: [{ texts: 11 }, { advance: 600000 }, { advance: 600000 }, { texts: 2 }],
      lines: [...notes(0, 10), 'ignored 1 more messages in the last 10 min', ...notes(11, 13)],
    },
    {
      name: 'a run that never passes ten notes writes no summary, and ends after a period without texts',
      steps: [{ texts: 9 }, { advance: 600000 }, { advance: 600000 }, { texts: 2 }],
      lines: notes(0, 11),
    },
    {
      name: 'a trickle stays one run: a period with notes only does not end it',
      steps: [{ texts: 9 }, { advance: 600000 }, { texts: 2 }, { advance: 600000 }],
      lines: [...notes(0, 10), 'ignored 1 more messages in the last 10 min'],
    },
    {
      name: 'stop writes the count so far',
      steps: [{ texts: 12 }, { advance: 120000 }, { stop: true }],
      lines: [...notes(0, 10), 'ignored 2 more messages in the last 2 min', 'relay client stopped'],
    },
  ];
  for (const { name, steps, lines } of cases) {
    const { client, clock, transport, newLines } = await connected({ autoPong: true });
    let sent = 0;
    for (const step of steps) {
      if (step.texts) for (let i = 0; i < step.texts; i += 1) transport.last().text(`t${sent++}`);
      // Bytes and pings are ignored without a note and count for nothing.
      transport.last().item({ type: 'Ping', data: [1] });
      if (step.advance) await clock.advance(step.advance);
      if (step.stop) client.stop();
    }
    await clock.settle();
    const ignoredLines = newLines().filter((line) => line.startsWith('ignored') || line === 'relay client stopped');
    assert.deepEqual(ignoredLines, lines, name);
    if (steps.at(-1).stop) assert.deepEqual(clock.pending(), [], name);
  }
});

test('an item is done when the work it started is done: its log line, the hint passed on', async () => {
  const clock = createFakeClock();
  const transport = createFakeTransport();
  const pending = [];
  const later = () => new Promise((resolve) => pending.push(resolve));
  const client = createRelayClient({
    transport,
    getTarget: async () => ({ apiBaseUrl: 'http://localhost:3000', token: 't' }),
    clock,
    log: later,
    onJobHint: later,
  });
  client.start();
  await clock.settle();
  transport.last().answer();
  transport.last().hello();
  await clock.settle();
  pending.splice(0).forEach((resolve) => resolve());

  const isDone = (work) => {
    const seen = { done: false };
    Promise.resolve(work).then(() => {
      seen.done = true;
    });
    return seen;
  };
  await clock.advance(32500);
  const pong = isDone(transport.last().text('pong'));
  const note = isDone(transport.last().text('not json'));
  const hint = isDone(transport.last().job('j1'));
  await clock.settle();
  assert.deepEqual([pong.done, note.done, hint.done, pending.length], [false, false, false, 3]);
  pending[0]();
  pending[1]();
  await clock.settle();
  assert.deepEqual([pong.done, note.done, hint.done], [true, true, false], 'the hint waits for its receiver');
  pending[2]();
  await clock.settle();
  assert.equal(hint.done, true);
  assert.equal(transport.last().item({ type: 'Binary', data: [1] }), undefined, 'an item that starts nothing is done at once');
});

test("the server's texts in the client's lines: one line each, escaped, then cut to their bytes", async () => {
  const forged = 'x\n[process] the page of the window main stopped: its process crashed; the program ends';
  const huge = 'e'.repeat(1 << 20);
  const controls = '\u0001'.repeat(1 << 20);
  const cases = [
    {
      name: "a hello's agent id, an id of at most 64 bytes",
      from: 'awaiting-hello',
      act: ({ transport }) => transport.last().hello({ agentId: forged }),
      line: 'hello agentId=x\\n[process] the page of the window … [51 characters left out] pingMs=30000 safetyPollMs=600000',
    },
    {
      name: 'a huge agent id',
      from: 'awaiting-hello',
      act: ({ transport }) => transport.last().hello({ agentId: huge }),
      line: `hello agentId=${'e'.repeat(31)}… [1048545 characters left out] pingMs=30000 safetyPollMs=600000`,
    },
    {
      name: "a close's reason",
      from: 'connected',
      act: ({ transport }) => transport.last().close(1011, 'bye\r\n\u0085\u2029\u007f\u009b'),
      line: 'socket down: closed by server (code 1011, bye\\r\\n\\u0085\\u2029\\u007f\\u009b)',
    },
    {
      name: 'a close reason of control characters: whole escapes only, 300 bytes with the mark',
      from: 'connected',
      act: ({ transport }) => transport.last().close(1011, controls),
      line: `socket down: closed by server (code 1011, ${'\\u0001'.repeat(44)}… [1048532 characters left out])`,
    },
    {
      name: 'a refused handshake',
      act: ({ transport }) => transport.last().refuse(new Error(`HTTP error: 500 ${huge}`)),
      line: `connect failed: HTTP error: 500 ${'e'.repeat(251)}… [1048325 characters left out]`,
      from: 'connecting',
    },
  ];
  for (const { name, from, act, line } of cases) {
    const world = from === 'connected' ? await connected() : setup();
    if (from !== 'connected') {
      world.client.start();
      await world.clock.settle();
    }
    if (from === 'awaiting-hello') world.transport.last().answer();
    await world.clock.settle();
    assert.equal(world.phase(), from, name);
    world.newLines();
    act(world);
    await world.clock.settle();
    const lines = world.newLines();
    assert.equal(lines[0], line, name);
    for (const written of lines) {
      assert.doesNotMatch(written, /[\n\r\u0085\u2028\u2029]/, name);
      assert.ok(lineBytes(written) <= 512, `${name}: ${lineBytes(written)} bytes in the log`);
    }
  }
});
