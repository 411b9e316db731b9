// A management server for tests and for trying the station out: the print-agent HTTP API
// (pairing, heartbeat, jobs/next, result, history, reprint) and the relay WebSocket, on loopback
// only. Every request is recorded, and faults can be injected on any endpoint.
//
// Besides the API it answers a control interface under /_test/ (queue a job, set a fault,
// revoke a token, drop or close relay sockets, read the records and how relay sockets ended),
// which the shell scripts use; Node callers use the same operations directly.

import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

export const RELAY_PATH = '/api/print-agents/ws';
const API = '/api/print-agents';
const CLOSE_REPLACED = 4000;
const CLOSE_UNPAIRED = 4001;

// The endpoint names that faults and records use.
export const ENDPOINTS = Object.freeze(['pair', 'heartbeat', 'next', 'result', 'history', 'reprint', 'relay']);

const UNPAIRED_SENTENCE = 'This station is not paired with this server any more. Pair it again in Settings.';

function endpointOf(method, path) {
  if (path === `${API}/pair` && method === 'POST') return { name: 'pair' };
  if (path === `${API}/heartbeat` && method === 'PATCH') return { name: 'heartbeat' };
  if (path === `${API}/jobs/next` && method === 'GET') return { name: 'next' };
  if (path === `${API}/jobs/history` && method === 'GET') return { name: 'history' };
  const job = /^\/api\/print-agents\/jobs\/([^/]+)\/(result|reprint)$/.exec(path);
  if (job !== null && method === 'POST') return { name: job[2], jobId: decodeURIComponent(job[1]) };
  return null;
}

// `count` unmasked frames of one small message (at most 125 bytes) of `kind`, back to back.
function rawBatch(kind, payload, count) {
  const opcode = { text: 0x1, binary: 0x2, ping: 0x9 }[kind];
  const frame = Buffer.concat([Buffer.from([0x80 | opcode, payload.length]), payload]);
  return Buffer.concat(Array.from({ length: count }, () => frame));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

function send(response, status, body) {
  if (body === undefined || status === 204) {
    response.writeHead(status);
    response.end();
    return;
  }
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  response.writeHead(status, { 'Content-Type': 'application/json' });
  response.end(text);
}

const bearer = (headers) => /^Bearer (.+)$/.exec(headers.authorization ?? '')?.[1] ?? null;

// options: port (3000; 0 for any free one), hosts (the loopback addresses to listen on),
// outletName, pingMs, safetyPollMs, log (a line writer for people; none by default), onChange
// (told after a pairing, a queued job or a revocation, so that a runner can save `saved()`).
export function createManagementServer({
  port = 3000,
  hosts = ['127.0.0.1', '::1'],
  outletName = 'Test Kitchen',
  outletId = 'outlet-1',
  pingMs = 30000,
  safetyPollMs = 600000,
  log = () => {},
  onChange = () => {},
} = {}) {
  const state = {
    requests: [],
    codes: new Map(),
    agents: new Map(),
    jobs: [],
    faults: new Map(),
    relay: { noHello: false, noPong: false, noHints: false, pingMs, safetyPollMs },
    sockets: new Set(),
    // How each relay socket ended, in order: the close code the station sent, 1006 when it hung up
    // without one.
    endedSockets: [],
    nextJob: 1,
  };
  const servers = [];
  // What the runner wants scripts to know (the printer's target, the jobs folder).
  const info = {};
  const wss = new WebSocketServer({ noServer: true });

  // ---- pairing and agents ----

  function addPairingCode(code = String(100000 + (randomBytes(3).readUIntBE(0, 3) % 900000))) {
    state.codes.set(code, { outletId, outletName });
    return code;
  }

  // A paired agent without the pairing exchange, for tests that start already paired.
  function addAgent({ name = 'test station', token = randomBytes(24).toString('hex') } = {}) {
    const agent = { agentId: `agent-${state.agents.size + 1}`, outletId, outletName, token, name, revoked: false };
    state.agents.set(token, agent);
    return { agentId: agent.agentId, outletId, outletName, token };
  }

  // What a restart needs to keep its stations paired and its job ids new: every agent (revoked
  // ones too, so that ids stay unique) and the next job number. `restore` takes it back.
  function saved() {
    const agents = [...state.agents.values()].map(({ agentId, name, token, revoked }) => ({
      agentId,
      name,
      token,
      revoked,
    }));
    return { agents, nextJob: state.nextJob };
  }
  function restore({ agents = [], nextJob = 1 } = {}) {
    for (const { agentId, name, token, revoked = false } of agents) {
      state.agents.set(token, { agentId, outletId, outletName, token, name, revoked });
    }
    state.nextJob = Math.max(state.nextJob, nextJob);
  }

  const agentOf = (headers) => {
    const agent = state.agents.get(bearer(headers));
    return agent === undefined || agent.revoked ? null : agent;
  };

  // Revokes a token (or every token): its next call gets 401 and its relay socket closes 4001.
  function revoke(token = null) {
    for (const agent of state.agents.values()) {
      if (token === null || agent.token === token) agent.revoked = true;
    }
    for (const socket of state.sockets) {
      if (socket.agent.revoked) socket.ws.close(CLOSE_UNPAIRED, 'agent removed');
    }
    onChange();
  }

  // ---- jobs ----

  // Queues a job for the outlet and hints it to every relay socket; answers the job.
  function queueJob({ target, language = 'escpos', documentType = 'bill', payload = {}, paperWidth, printerName, jobId } = {}) {
    const job = {
      jobId: jobId ?? `job-${state.nextJob++}`,
      target,
      language,
      documentType,
      payload,
      ...(paperWidth === undefined ? {} : { paperWidth }),
      printerName: printerName ?? target,
      status: 'queued',
      error: null,
      createdAt: new Date().toISOString(),
      results: [],
    };
    state.jobs.push(job);
    log(`queued ${job.jobId}: ${documentType} in ${language} for ${target}`);
    if (!state.relay.noHints) {
      for (const socket of state.sockets) socket.ws.send(JSON.stringify({ type: 'job', jobId: job.jobId }));
    }
    onChange();
    return job;
  }

  const printJobOf = (job) => ({
    jobId: job.jobId,
    target: job.target,
    language: job.language,
    documentType: job.documentType,
    payload: job.payload,
    ...(job.paperWidth === undefined ? {} : { paperWidth: job.paperWidth }),
  });

  // ---- faults ----

  // A fault on one endpoint: {status, body} answers that instead, {delayMs} waits first,
  // {drop: true} destroys the connection without an answer; `times` limits how often.
  function setFault(endpoint, fault) {
    if (!ENDPOINTS.includes(endpoint)) throw new Error(`unknown endpoint ${endpoint}`);
    if (fault === null || fault === undefined) state.faults.delete(endpoint);
    else state.faults.set(endpoint, { ...fault });
  }

  function takeFault(endpoint) {
    const fault = state.faults.get(endpoint);
    if (fault === undefined) return null;
    if (typeof fault.times === 'number') {
      fault.times -= 1;
      if (fault.times <= 0) state.faults.delete(endpoint);
    }
    return fault;
  }

  function setRelay(options) {
    Object.assign(state.relay, options);
  }

  // Drops every relay socket without a close frame, or closes them with a code.
  function dropSockets() {
    for (const socket of state.sockets) socket.ws.terminate();
  }
  function closeSockets(code = 1000, reason = '') {
    for (const socket of state.sockets) socket.ws.close(code, reason);
  }

  // Floods every relay socket for `seconds` with messages of `bytes`: `kind` "binary" (random
  // bytes), "text" or "ping" (letters; a ping holds at most 125). Flat out, each batch is sent once
  // the last has been written out, a batch being as many messages as make about 4 KiB (a large
  // message alone); with `perSecond`, one message at a time at that pace. With `perWrite`, flat
  // out, each batch is that many small messages framed here and given to the socket as one write:
  // the fastest a server can push, with none of the library's work per message. Answers the
  // messages and bytes written out.
  async function flood({ kind = 'binary', bytes = 1 << 20, seconds = 10, perSecond = null, perWrite = null } = {}) {
    const payload = kind === 'binary' ? randomBytes(bytes) : Buffer.from('x'.repeat(bytes));
    const raw = perWrite && !perSecond && bytes <= 125 ? rawBatch(kind, payload, perWrite) : null;
    const batch = raw ? perWrite : perSecond ? 1 : Math.max(1, Math.floor(4096 / Math.max(1, bytes)));
    const sendOne = (ws, done) =>
      kind === 'ping' ? ws.ping(payload, undefined, done) : ws.send(payload, { binary: kind === 'binary' }, done);
    const sendBatch = (ws) =>
      new Promise((resolve) => {
        if (raw) {
          ws._socket.write(raw, () => resolve());
          return;
        }
        for (let i = 1; i < batch; i += 1) sendOne(ws);
        sendOne(ws, () => resolve());
      });
    const end = Date.now() + seconds * 1000;
    let messages = 0;
    await Promise.all(
      [...state.sockets].map(async ({ ws }) => {
        while (Date.now() < end && ws.readyState === ws.OPEN) {
          const started = Date.now();
          const late = new Promise((resolve) => setTimeout(resolve, Math.max(0, end - started)));
          await Promise.race([sendBatch(ws), late]);
          if (Date.now() >= end) break;
          messages += batch;
          const rest = perSecond ? 1000 / perSecond - (Date.now() - started) : 0;
          if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
        }
      }),
    );
    return { messages, bytes: messages * bytes };
  }

  // ---- the API ----

  async function api(request, response, url, body) {
    const endpoint = endpointOf(request.method, url.pathname);
    if (endpoint === null) {
      send(response, 404, { error: 'Not found.' });
      return;
    }
    const fault = takeFault(endpoint.name);
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.drop) {
      request.socket.destroy();
      return;
    }
    if (fault?.status) {
      send(response, fault.status, fault.body ?? { error: `Injected failure (HTTP ${fault.status}).` });
      return;
    }
    let json = {};
    try {
      json = body === '' ? {} : JSON.parse(body);
    } catch {
      send(response, 400, { error: 'The request body is not JSON.' });
      return;
    }

    if (endpoint.name === 'pair') {
      const code = String(json?.code ?? '');
      const outlet = state.codes.get(code);
      if (outlet === undefined) {
        send(response, 400, { error: 'That pairing code is not valid or has expired.' });
        return;
      }
      state.codes.delete(code);
      const pairing = addAgent({ name: typeof json.name === 'string' ? json.name : 'station' });
      log(`paired ${pairing.agentId} (${json.name ?? 'no name'})`);
      onChange();
      send(response, 200, pairing);
      return;
    }

    const agent = agentOf(request.headers);
    if (agent === null) {
      send(response, 401, { error: UNPAIRED_SENTENCE });
      return;
    }
    switch (endpoint.name) {
      case 'heartbeat':
        agent.printers = json?.reportedPrinters ?? [];
        agent.appVersion = json?.appVersion;
        send(response, 200, { ok: true });
        return;
      case 'next': {
        const job = state.jobs.find((candidate) => candidate.status === 'queued');
        if (job === undefined) {
          send(response, 204);
          return;
        }
        job.status = 'claimed';
        log(`claimed ${job.jobId}`);
        send(response, 200, printJobOf(job));
        return;
      }
      case 'result': {
        const job = state.jobs.find((candidate) => candidate.jobId === endpoint.jobId);
        if (job === undefined) {
          send(response, 404, { error: 'No such job.' });
          return;
        }
        job.results.push({ status: json?.status, error: json?.error });
        job.status = json?.status === 'printed' ? 'printed' : 'failed';
        job.error = json?.error ?? null;
        log(`result ${job.jobId}: ${job.status}${job.error ? ` (${job.error})` : ''}`);
        send(response, 200, { ok: true });
        return;
      }
      case 'history':
        send(response, 200, {
          jobs: state.jobs.map((job) => ({
            jobId: job.jobId,
            printerName: job.printerName,
            documentType: job.documentType,
            status: job.status,
            error: job.error ?? '',
            createdAt: job.createdAt,
            payload: job.payload,
          })),
        });
        return;
      case 'reprint': {
        const job = state.jobs.find((candidate) => candidate.jobId === endpoint.jobId);
        if (job === undefined) {
          send(response, 404, { error: 'No such job.' });
          return;
        }
        const copy = queueJob({ ...printJobOf(job), jobId: undefined, printerName: job.printerName });
        send(response, 200, { jobId: copy.jobId });
        return;
      }
      default:
        send(response, 404, { error: 'Not found.' });
    }
  }

  // ---- the control interface ----

  function control(request, response, url, body) {
    const json = body === '' ? {} : JSON.parse(body);
    const route = `${request.method} ${url.pathname}`;
    switch (route) {
      case 'POST /_test/pairing-codes':
        send(response, 200, { code: addPairingCode(json.code) });
        return;
      case 'POST /_test/agents':
        send(response, 200, addAgent(json));
        return;
      case 'POST /_test/jobs':
        send(response, 200, queueJob(json));
        return;
      case 'GET /_test/jobs':
        send(response, 200, state.jobs);
        return;
      case 'POST /_test/faults':
        setFault(json.endpoint, json.fault ?? null);
        send(response, 200, { ok: true });
        return;
      case 'POST /_test/relay':
        setRelay(json);
        send(response, 200, { ...state.relay });
        return;
      case 'POST /_test/relay/drop':
        dropSockets();
        send(response, 200, { ok: true });
        return;
      case 'POST /_test/relay/close':
        closeSockets(json.code, json.reason);
        send(response, 200, { ok: true });
        return;
      case 'GET /_test/relay/sockets':
        send(response, 200, { open: state.sockets.size, ended: state.endedSockets });
        return;
      case 'POST /_test/revoke':
        revoke(json.token ?? null);
        send(response, 200, { ok: true });
        return;
      case 'GET /_test/info':
        send(response, 200, info);
        return;
      case 'GET /_test/requests':
        send(response, 200, state.requests);
        return;
      default:
        send(response, 404, { error: 'Not found.' });
    }
  }

  async function handle(request, response) {
    const url = new URL(request.url, 'http://localhost');
    const body = await readBody(request);
    const isControl = url.pathname.startsWith('/_test/');
    if (!isControl) {
      state.requests.push({
        at: Date.now(),
        method: request.method,
        path: url.pathname,
        headers: { ...request.headers },
        body,
      });
    }
    try {
      if (isControl) control(request, response, url, body);
      else await api(request, response, url, body);
    } catch (error) {
      if (!response.headersSent) send(response, 500, { error: String(error?.message ?? error) });
    }
  }

  // ---- the relay ----

  function refuseUpgrade(socket, status) {
    socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? 'Error'}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  }

  async function upgrade(request, socket, head) {
    const url = new URL(request.url, 'http://localhost');
    state.requests.push({ at: Date.now(), method: 'GET', path: url.pathname, headers: { ...request.headers }, body: '', upgrade: true });
    if (url.pathname !== RELAY_PATH) {
      refuseUpgrade(socket, 404);
      return;
    }
    const fault = takeFault('relay');
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.drop) {
      socket.destroy();
      return;
    }
    if (fault?.status) {
      refuseUpgrade(socket, fault.status);
      return;
    }
    const agent = agentOf(request.headers);
    if (agent === null) {
      refuseUpgrade(socket, 401);
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => {
      // A newer socket of the same station replaces the older one.
      for (const other of state.sockets) {
        if (other.agent === agent) other.ws.close(CLOSE_REPLACED, 'replaced by a newer connection');
      }
      const entry = { ws, agent, pings: 0 };
      state.sockets.add(entry);
      log(`relay socket open for ${agent.agentId}`);
      ws.on('close', (code) => {
        state.sockets.delete(entry);
        state.endedSockets.push({ agentId: agent.agentId, code });
      });
      ws.on('error', () => state.sockets.delete(entry));
      ws.on('message', (data, isBinary) => {
        if (isBinary) return;
        if (data.toString() === 'ping') {
          entry.pings += 1;
          if (!state.relay.noPong) ws.send('pong');
        }
      });
      if (!state.relay.noHello) {
        ws.send(
          JSON.stringify({
            type: 'hello',
            agentId: agent.agentId,
            pingMs: state.relay.pingMs,
            safetyPollMs: state.relay.safetyPollMs,
          }),
        );
      }
    });
  }

  // ---- life ----

  async function listen() {
    let chosen = port;
    for (const host of hosts) {
      const server = http.createServer((request, response) => {
        handle(request, response);
      });
      server.on('upgrade', (request, socket, head) => {
        upgrade(request, socket, head);
      });
      try {
        await new Promise((resolve, reject) => {
          server.once('error', reject);
          server.listen(chosen, host, resolve);
        });
      } catch (error) {
        // A machine without IPv6 loopback still serves on 127.0.0.1.
        if (host === '::1' && (error.code === 'EADDRNOTAVAIL' || error.code === 'EAFNOSUPPORT')) continue;
        await close();
        throw error;
      }
      chosen = server.address().port;
      servers.push(server);
    }
    return chosen;
  }

  async function close() {
    for (const socket of state.sockets) socket.ws.terminate();
    await Promise.all(
      servers.splice(0).map(
        (server) =>
          new Promise((resolve) => {
            server.closeAllConnections?.();
            server.close(() => resolve());
          }),
      ),
    );
  }

  return {
    listen,
    close,
    get port() {
      return servers[0]?.address().port ?? null;
    },
    get baseUrl() {
      return `http://localhost:${servers[0]?.address().port}`;
    },
    info,
    addPairingCode,
    addAgent,
    saved,
    restore,
    revoke,
    queueJob,
    setFault,
    setRelay,
    dropSockets,
    closeSockets,
    flood,
    requests: state.requests,
    jobs: state.jobs,
    openSockets: () => state.sockets.size,
    socketPings: () => [...state.sockets].map((socket) => socket.pings),
  };
}
