// A relay transport under the test's control. Each connect call waits until the test answers
// it (`answer`), refuses it (`refuse`), or leaves it hanging; the server side of the socket can
// say hello, send texts, close with a code, or fail a read, also before the call has answered.
// With `autoPong` (which a test may switch at any time) the server answers each ping at once.

export function createFakeTransport({ autoPong = false } = {}) {
  const connects = [];
  const sent = [];
  const closed = [];
  const sockets = new Map();
  let nextId = 1;
  let sendFailure = null;

  function connect({ url, token, onMessage }) {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const call = {
      url,
      token,
      id: null,
      answer(id = nextId++) {
        call.id = id;
        sockets.set(id, call);
        resolve(id);
      },
      refuse: (error) => reject(error),
      item: (item) => onMessage(item),
      text: (data) => onMessage({ type: 'Text', data }),
      hello: (fields = {}) =>
        call.text(JSON.stringify({ type: 'hello', agentId: 'agent-7', pingMs: 30000, safetyPollMs: 600000, ...fields })),
      job: (jobId) => call.text(JSON.stringify({ type: 'job', jobId })),
      close: (code, reason) => onMessage({ type: 'Close', data: code === undefined ? null : { code, reason } }),
      readError: (text) => onMessage(text),
    };
    connects.push(call);
    return promise;
  }

  const api = {
    autoPong,
    connects,
    sent,
    closed,
    connect,
    send(id, text) {
      sent.push({ id, text });
      if (sendFailure !== null) return Promise.reject(sendFailure);
      const socket = sockets.get(id);
      if (api.autoPong && text === 'ping' && socket !== undefined) queueMicrotask(() => socket.text('pong'));
      return Promise.resolve();
    },
    close(id) {
      closed.push(id);
    },
    failSends(error) {
      sendFailure = error;
    },
    last: () => connects.at(-1),
  };
  return api;
}
