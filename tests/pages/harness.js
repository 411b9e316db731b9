// What the page tests share: the pages served over loopback, Debian's Chromium driven by
// Playwright, and a fake shell whose commands, events and server the test answers from Node.
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const SRC = join(ROOT, 'src');
export const SCREENSHOTS = join(ROOT, 'build', 'page-screenshots');
export const BASE = 'http://localhost:3000';
export const START = new Date('2026-12-13T12:00:00Z');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

// src/ over HTTP on a loopback port, so that the pages' module imports resolve.
export async function serveSource() {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(SRC, path);
    let found = false;
    try {
      found = file.startsWith(SRC + sep) && statSync(file).isFile();
    } catch {
      found = false;
    }
    if (!found) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Chromium as the station's settings window has it: 460 x 600. Playwright gives every launch a
// fresh profile folder of its own.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The shell's global object inside the page: commands go to Node, events stay in the page
// until Node delivers one.
const FAKE_SHELL = `
(() => {
  const listeners = new Map();
  let next = 1;
  async function invoke(command, args = {}) {
    const answer = await window.__fakeShellInvoke(String(command), JSON.parse(JSON.stringify(args ?? {})));
    if (answer.ok) return answer.value;
    throw answer.value;
  }
  window.__HOSTA__ = {
    invoke,
    event: {
      async listen(name, handler) {
        const id = next++;
        listeners.set(id, { name: String(name), handler });
        return () => { listeners.delete(id); };
      },
      emit: (name, payload) => invoke('event.emit', { event: String(name), payload: payload === undefined ? null : payload }),
    },
    app: { getVersion: () => invoke('app.version'), getPlatform: () => invoke('app.platform') },
    __event(name, payload) {
      for (const { name: wanted, handler } of [...listeners.values()]) {
        if (wanted === name) {
          try { handler({ event: name, payload }); } catch (error) { console.error(error); }
        }
      }
    },
    __listening: (name) => [...listeners.values()].filter((l) => l.name === name).length,
  };
})();
`;

// One settings window over a fake station. `config` is the configuration file's object (or
// null for no file); `status` the stored AgentStatus; `platform` the system the shell names;
// `agentCommand(payload)` answers main's side of an agent command (undefined: no reply).
export async function openSettings(
  browser,
  site,
  { config = null, status = { paired: false }, platform = 'linux', clock = true } = {},
) {
  const context = await browser.newContext({
    viewport: { width: 460, height: 600 },
    locale: 'en-GB',
    timezoneId: 'UTC',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));

  const station = {
    page,
    context,
    errors,
    file: config === null ? null : JSON.stringify(config, null, 2),
    status,
    version: '0.3.2',
    platform,
    calls: [],
    emitted: [],
    requests: [],
    routes: new Map(),
    installed: [],
    connectivity: () => ({}),
    agentCommand: () => undefined,
    handlers: {},

    get config() {
      return this.file === null ? null : JSON.parse(this.file);
    },
    callsOf(command) {
      return this.calls.filter((call) => call.command === command).map((call) => call.args);
    },
    emittedOf(name) {
      return this.emitted.filter((event) => event.name === name).map((event) => event.payload);
    },
    // A server route: an answer {status, body}, {fail: text}, or a function of the request.
    on(method, path, answer) {
      this.routes.set(`${method} ${path}`, answer);
    },
    // An event from the native side or from main, to the page's listeners.
    async deliver(name, payload) {
      await page.evaluate(([n, p]) => window.__HOSTA__.__event(n, p), [name, payload]);
    },
    // A new status pushed by main.
    async push(status) {
      this.status = status;
      await this.deliver('agent-status', status);
    },
    // Waits until an event with this name has been emitted `count` times in all.
    async waitForEmit(name, count = 1) {
      for (let i = 0; i < 1500 && this.emittedOf(name).length < count; i += 1) {
        await new Promise((r) => setTimeout(r, 10));
      }
      if (this.emittedOf(name).length < count) throw new Error(`no ${name} emitted`);
      return this.emittedOf(name).at(count - 1);
    },
    async close() {
      await context.close();
    },
  };

  const commands = {
    is_dev: () => false,
    read_config_file: () => station.file,
    write_config_file: ({ text }) => {
      station.file = text;
      return null;
    },
    get_hostname: () => 'COUNTER-PC',
    get_agent_status: () => station.status,
    list_printers: () => station.installed,
    check_printer_connectivity: (args) => station.connectivity(args),
    'app.version': () => station.version,
    'app.platform': () => station.platform,
    'event.emit': ({ event, payload }) => {
      station.emitted.push({ name: event, payload });
      if (event === 'agent-command') {
        Promise.resolve(station.agentCommand(payload)).then((reply) => {
          if (reply !== undefined) station.deliver('agent-command-result', { requestId: payload.requestId, ...reply });
        });
      }
      return null;
    },
    'http.fetch': (request) => {
      station.requests.push(request);
      const { pathname } = new URL(request.url);
      let answer = station.routes.get(`${request.method} ${pathname}`) ?? { status: 404, body: '' };
      if (typeof answer === 'function') answer = answer(request);
      return Promise.resolve(answer).then((settled) => {
        if (settled.fail !== undefined) throw settled.fail;
        const body = typeof settled.body === 'string' ? settled.body : JSON.stringify(settled.body ?? null);
        return { status: settled.status, headers: [['Content-Type', 'application/json']], data64: Buffer.from(body).toString('base64') };
      });
    },
  };

  await page.exposeFunction('__fakeShellInvoke', async (command, args) => {
    station.calls.push({ command, args });
    const handler = station.handlers[command] ?? commands[command];
    if (handler === undefined) return { ok: false, value: `Command ${command} not found` };
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (error) {
      return { ok: false, value: typeof error === 'string' ? error : String(error?.message ?? error) };
    }
  });
  await page.addInitScript(FAKE_SHELL);
  // The page's clock stands still unless a test moves it, so that time limits are met exactly.
  if (clock) {
    await page.clock.install({ time: new Date(START.getTime() - 1000) });
    await page.clock.pauseAt(START);
  }
  await page.goto(`${site.origin}/settings.html`);
  await until(page, () => typeof window.refresh === 'function' && window.pellomar !== undefined, undefined, 'the page to start');
  return station;
}

// A screenshot of what the window shows now, kept outside the repository.
export async function screenshot(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

// Polls `check` in the page (with real Node timers: the page's own are faked) until it answers
// something truthy, and answers that. Fails with `what` after 15 s or so, which a loaded machine needs.
export async function until(page, check, arg, what = String(check)) {
  let last;
  for (let i = 0; i < 750; i += 1) {
    last = await page.evaluate(check, arg);
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Waits until the element's text is exactly `text`.
export async function untilText(page, selector, text) {
  let last;
  for (let i = 0; i < 750; i += 1) {
    last = await textOf(page, selector);
    if (last === text) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`${selector} reads ${JSON.stringify(last)}, not ${JSON.stringify(text)}`);
}

// The element's text, trimmed.
export const textOf = (page, selector) =>
  page.evaluate((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
