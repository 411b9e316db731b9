// A stand-in for the shell's global object, window.__HOSTA__: commands are answered by the
// test's handlers, and every call is recorded.

export class FakeChannel {
  constructor() {
    this.onmessage = null;
  }
}

// `handlers` maps a command name to (args) => answer; a handler that throws or returns a
// rejected promise makes the call reject with that value. An unknown command is rejected.
export function installFakeShell({ handlers = {}, getVersion = async () => '0.3.2' } = {}) {
  const calls = [];
  const shell = {
    calls,
    handlers,
    invoke(command, args) {
      calls.push({ command, args });
      const handler = shell.handlers[command];
      if (handler === undefined) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    event: { listen: async () => () => {}, emit: async () => {} },
    app: { getVersion: () => shell.getVersion(), getPlatform: () => shell.invoke('app.platform') },
    getVersion,
    Channel: FakeChannel,
    // The calls of one command, in order.
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
  };
  globalThis.window = { __HOSTA__: shell };
  return shell;
}
