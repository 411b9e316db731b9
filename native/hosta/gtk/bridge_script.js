// The shell's global object, injected into the top frame of the shell's own pages before their
// own scripts run. Calls travel as events to the bridge's own script world (bridge_world.js),
// the only one that can reach the native side.
(() => {
  if (window.__HOSTA__) return;
  const waiting = new Map();
  let nextCall = 1;
  // Calls and answers cross between the worlds as "{id}:{text}": a text of megabytes is not
  // written out and read back again on the way.
  window.addEventListener('__hosta_answer', (event) => {
    if (typeof event.detail !== 'string') return;
    const colon = event.detail.indexOf(':');
    const id = Number(event.detail.slice(0, colon));
    const resolve = waiting.get(id);
    waiting.delete(id);
    resolve?.(event.detail.slice(colon + 1));
  });
  // A promise of the native side's answer text.
  const post = (text) =>
    new Promise((resolve) => {
      const id = nextCall++;
      waiting.set(id, resolve);
      window.dispatchEvent(new CustomEvent('__hosta_call', { detail: `${id}:${text}` }));
    });

  const channels = new Map();
  let nextChannelId = 1;
  const fromBase64 = globalThis.atob;

  const decode = (data64) => {
    const text = fromBase64(data64);
    const data = new Array(text.length);
    for (let i = 0; i < text.length; i += 1) data[i] = text.charCodeAt(i);
    return data;
  };
  // Bytes past this much base64 are decoded when the handler first reads them: a list of numbers
  // costs the engine about 8 bytes a byte, for nothing when the handler never looks (the relay
  // client's, under a flood of binary messages).
  const DECODE_WHEN_READ = 4096;

  // An item's bytes travel as base64 under `data64`, which costs the engine about their size;
  // the handler gets them as `data`, a list of numbers.
  const unpack = (message) => {
    if (message === null || typeof message !== 'object' || typeof message.data64 !== 'string') return message;
    const { data64, ...item } = message;
    if (data64.length <= DECODE_WHEN_READ) {
      item.data = decode(data64);
      return item;
    }
    const settle = (value) => {
      Object.defineProperty(item, 'data', { value, writable: true, enumerable: true, configurable: true });
      return value;
    };
    Object.defineProperty(item, 'data', {
      get: () => settle(decode(data64)),
      set: settle,
      enumerable: true,
      configurable: true,
    });
    return item;
  };

  // A message channel passed to a command as an argument; the native side sends items to it,
  // numbered, and they reach `onmessage` in that order. The native side holds later items while
  // the page has not taken the earlier ones, so each item taken is reported back. An item whose
  // handler answers a promise is taken once that settles: the work it started (a log write, a
  // request) is the page's to do as much as the handler's own run.
  class Channel {
    #id;
    #next = 0;
    #early = new Map();
    #busy = new Set(); // items whose handler's promise is pending, in order
    #reported = -1;
    #reporting = false;
    constructor() {
      this.#id = nextChannelId++;
      this.onmessage = () => {};
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return `__HOSTA_CHANNEL__:${this.#id}`;
    }
    // Hands over this item and the early ones it lets follow; true when any was handed. The caller
    // reports once it has delivered all it had.
    _deliver(index, message) {
      if (index !== this.#next) {
        this.#early.set(index, message);
        return false;
      }
      this.#hand(this.#next, message);
      this.#next += 1;
      while (this.#early.has(this.#next)) {
        const item = this.#early.get(this.#next);
        this.#early.delete(this.#next);
        this.#hand(this.#next, item);
        this.#next += 1;
      }
      return true;
    }
    _report() {
      this.#report();
    }
    #hand(index, item) {
      let work;
      try {
        work = this.onmessage(unpack(item));
      } catch (error) {
        console.error(error);
        return;
      }
      if (typeof work?.then !== 'function') return;
      this.#busy.add(index);
      const done = () => {
        this.#busy.delete(index);
        this.#report();
      };
      Promise.resolve(work).then(done, (error) => {
        console.error(error);
        done();
      });
    }
    // The last item taken with every item before it.
    #taken() {
      for (const index of this.#busy) return index - 1;
      return this.#next - 1;
    }
    // One report at a time, of the last item taken; items taken meanwhile go in the next one.
    async #report() {
      if (this.#reporting) return;
      this.#reporting = true;
      try {
        while (this.#reported < this.#taken()) {
          const index = this.#taken();
          await post(JSON.stringify({ cmd: '__channel_taken', args: { channel: this.#id, index } }));
          this.#reported = index;
        }
      } finally {
        this.#reporting = false;
      }
    }
  }

  // A promise of the command's JSON answer, rejected with its error text.
  async function invoke(command, args = {}) {
    const reply = await post(JSON.stringify({ cmd: String(command), args: args ?? {} }));
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.value;
  }

  const listeners = new Map();
  let nextListenerId = 1;

  const event = Object.freeze({
    // handler receives {event, payload}; a promise of the function that removes it.
    async listen(name, handler) {
      const id = nextListenerId++;
      listeners.set(id, { name: String(name), handler });
      return () => {
        listeners.delete(id);
      };
    },
    // Broadcasts to every window and native listener.
    emit(name, payload) {
      return invoke('event.emit', { event: String(name), payload: payload === undefined ? null : payload });
    },
  });

  const app = Object.freeze({
    getVersion: () => invoke('app.version'),
    getName: () => invoke('app.name'),
    getIdentifier: () => invoke('app.identifier'),
    getPlatform: () => invoke('app.platform'),
  });

  const shell = {
    invoke,
    event,
    app,
    Channel,
    __event(name, payload) {
      for (const { name: wanted, handler } of [...listeners.values()]) {
        if (wanted !== name) continue;
        try {
          handler({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
    // What waits for this page on its channels, in the order it was sent, as JSON text:
    // [[channel, index, message], ...]. Each channel reports once, after all of it.
    __channels(text) {
      const handed = new Set();
      for (const [id, index, message] of JSON.parse(text)) {
        const channel = channels.get(id);
        if (channel?._deliver(index, message)) handed.add(channel);
      }
      for (const channel of handed) channel._report();
    },
  };
  Object.defineProperty(window, '__HOSTA__', { value: Object.freeze(shell), enumerable: false });
})();
