// Script interface of the shell's self-update extension.
//
// The native side keeps the release it found under a resource id (`rid`); every later
// operation names it. Failures reject with the extension's error text (a string).

import { shell } from './shell.js';

class Update {
  #rid;
  constructor({ rid, version, currentVersion, date, body }) {
    this.#rid = rid;
    this.version = version;
    this.currentVersion = currentVersion;
    this.date = date ?? null;
    this.body = body ?? null;
  }

  // Resolves once the installer is downloaded and its signature verified. onEvent receives
  // {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}} and
  // {event: "Finished"}, in order.
  download(onEvent, { timeout, headers } = {}) {
    const channel = new (shell().Channel)();
    channel.onmessage = (message) => {
      if (typeof onEvent === 'function') onEvent(message);
    };
    return shell().invoke('updater.download', { rid: this.#rid, onEvent: channel, timeout, headers });
  }

  // Starts the installer; when it works the program ends inside this call.
  install() {
    return shell().invoke('updater.install', { rid: this.#rid });
  }

  // Releases the native handle.
  close() {
    return shell().invoke('updater.close', { rid: this.#rid });
  }
}

// check({timeout, headers}) → a promise of null when the running version is the newest,
// else an Update. `headers` is a record of name → value sent with the manifest request.
export async function check({ timeout, headers } = {}) {
  const answer = await shell().invoke('updater.check', { timeout, headers });
  return answer === null || answer === undefined ? null : new Update(answer);
}
