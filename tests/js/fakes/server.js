// A fake management server behind the fake shell's HTTP client ("http.fetch"): routes answer
// by method and path, and every request is recorded with its headers and body.

// An answer is {status, body} (a body that is not a text is sent as JSON), {fail: text} for a
// request that gets no answer, or a function of the request that gives one of those.
export function installFakeServer(shell) {
  const requests = [];
  const routes = new Map();
  shell.handlers['http.fetch'] = (request) => {
    requests.push(request);
    const { pathname } = new URL(request.url);
    let answer = routes.get(`${request.method} ${pathname}`) ?? { status: 404, body: '' };
    if (typeof answer === 'function') answer = answer(request);
    if (answer.fail !== undefined) throw answer.fail;
    const body = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? null);
    return { status: answer.status, headers: [['Content-Type', 'application/json']], data64: Buffer.from(body).toString('base64') };
  };
  return {
    requests,
    on(method, path, answer) {
      routes.set(`${method} ${path}`, answer);
    },
    last: () => requests.at(-1),
  };
}
