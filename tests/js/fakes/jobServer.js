// The server as the station sees it: the heartbeat and jobs/next calls over a queue of jobs.
// `jobs` is a list (each claim takes the first) or a function that makes the next job; a
// failure set on `heartbeatError` or `claimError` is thrown by every such call until cleared.

export function httpError(message, status) {
  const error = new Error(message);
  error.status = status;
  return error;
}

export function createJobServer() {
  const server = {
    jobs: [],
    heartbeats: [],
    claims: 0,
    heartbeatError: null,
    claimError: null,
    http: {
      async sendHeartbeat(request) {
        server.heartbeats.push(request);
        if (server.heartbeatError !== null) throw server.heartbeatError;
      },
      async claimNextJob() {
        server.claims += 1;
        if (server.claimError !== null) throw server.claimError;
        if (typeof server.jobs === 'function') return server.jobs();
        return server.jobs.shift() ?? null;
      },
    },
  };
  return server;
}
