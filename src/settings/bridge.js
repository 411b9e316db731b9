// The settings page's bridge: every member of `window.pellomar`. It changes the configuration
// file through the store and tells `main` with "config-changed", talks to the server for the
// pairing, the history and the reprint, calls native commands, and asks `main` for anything
// that touches the station with an "agent-command" and its "agent-command-result".
//
// The shell, the store, the server calls and the clock can be passed in, so it runs in Node
// against fakes as it runs in the page.

import * as defaultStore from '../shared/config.js';
import { exchangePairingCode } from './pairing.js';
import { findPrinterById, normalizePrinterInput, printersOf } from '../shared/printerConfig.js';
import { getJobHistory, reprintJob } from '../shared/server.js';
import { normalizeServerAddress, serverOrigin } from '../shared/serverAddress.js';
import { callSafely, systemClock } from '../shared/helpers.js';
import {
  AGENT_COMMAND_EVENT,
  AGENT_COMMAND_RESULT_EVENT,
  AGENT_COMMAND_TIMEOUT_MS,
  AGENT_STATUS_EVENT,
  COMMAND_CHECK_UPDATE,
  COMMAND_POLL_NOW,
  COMMAND_TEST_PRINT,
  CONFIG_CHANGED_EVENT,
  REASON_API_BASE_URL_CHANGED,
  REASON_PAIRED,
  REASON_PRINTER_CHANGED,
  REASON_UNPAIRED_EXPLICIT,
} from '../shared/protocol.js';

export const TIMED_OUT = 'Timed out waiting for the pellomar background process to respond.';
export const PRINTER_GONE = 'That printer no longer exists -- reopen Settings and try again.';

const isPaired = (config) => Boolean(config?.pairing);

export function createBridge({
  shell,
  store = defaultStore,
  server = { exchangePairingCode, getJobHistory, reprintJob },
  clock = systemClock,
  newId = defaultStore.randomUuid,
} = {}) {
  // Tells `main` to re-read the file. Never holds up or fails the change it follows.
  function notifyConfigChanged(reason) {
    callSafely(() => shell.event.emit(CONFIG_CHANGED_EVENT, { reason }));
  }

  // The current time in milliseconds, "-", then the base-36 digits of a random fraction.
  const newRequestId = () => `${clock.now()}-${clock.random().toString(36).slice(2)}`;

  // Asks `main` and waits for the reply with the same request id; other replies pass by.
  async function requestAgentCommand(payload, timeoutMs = AGENT_COMMAND_TIMEOUT_MS) {
    const requestId = newRequestId();
    let settle;
    const reply = new Promise((resolve, reject) => {
      settle = { resolve, reject };
    });
    const unlisten = await shell.event.listen(AGENT_COMMAND_RESULT_EVENT, (event) => {
      if (event?.payload?.requestId === requestId) settle.resolve(event.payload);
    });
    const timer = clock.setTimeout(() => settle.reject(new Error(TIMED_OUT)), timeoutMs);
    // An emit that fails ends the wait with its error; one that hangs still meets the limit.
    Promise.resolve()
      .then(() => shell.event.emit(AGENT_COMMAND_EVENT, { ...payload, requestId }))
      .catch((error) => settle.reject(error));
    try {
      return await reply;
    } finally {
      clock.clearTimeout(timer);
      unlisten();
    }
  }

  // The system the shell names, asked once; null when the shell cannot say.
  let platform = null;
  const systemOf = () => {
    platform ??= Promise.resolve()
      .then(() => shell.app.getPlatform())
      .catch(() => null);
    return platform;
  };

  // Loads, checks that the id still names a printer, saves the changed list and tells `main`.
  async function savePrinters(change) {
    const loaded = await store.load();
    const saved = await store.save({ printers: change(printersOf(loaded)) });
    notifyConfigChanged(REASON_PRINTER_CHANGED);
    return saved;
  }

  const bridge = {
    getConfig: () => store.load(),

    async addPrinter(fields) {
      const checked = normalizePrinterInput(fields, await systemOf());
      return savePrinters((printers) => [...printers, { id: newId(), ...checked }]);
    },

    async updatePrinter(id, fields) {
      const checked = normalizePrinterInput(fields, await systemOf());
      return savePrinters((printers) => {
        if (findPrinterById({ printers }, id) === null) throw new Error(PRINTER_GONE);
        return printers.map((printer) => (printer?.id === id ? { id, ...checked } : printer));
      });
    },

    async removePrinter(id) {
      return savePrinters((printers) => printers.filter((printer) => printer?.id !== id));
    },

    async checkPrinterConnectivity() {
      const config = await store.load();
      const printers = printersOf(config).map((printer) => ({ id: printer?.id, target: printer?.target }));
      return shell.invoke('check_printer_connectivity', { printers });
    },

    listPrinters: async () => shell.invoke('list_printers', {}),

    async pair(code) {
      const config = await store.load();
      const name = await shell.invoke('get_hostname', {});
      const pairing = await server.exchangePairingCode(code, { apiBaseUrl: config.apiBaseUrl, name });
      await store.save({ pairing });
      notifyConfigChanged(REASON_PAIRED);
      return pairing;
    },

    async unpair() {
      await store.save({ pairing: null });
      notifyConfigChanged(REASON_UNPAIRED_EXPLICIT);
      return store.load();
    },

    // A new address drops the pairing, which belongs to the old server; the same address
    // (by origin) keeps it.
    async saveApiBaseUrl(typed) {
      const origin = normalizeServerAddress(String(typed ?? '').trim(), { isDev: await store.isDevBuild() });
      const loaded = await store.load();
      const changed = serverOrigin(loaded.apiBaseUrl) !== origin;
      await store.save(changed && isPaired(loaded) ? { apiBaseUrl: origin, pairing: null } : { apiBaseUrl: origin });
      notifyConfigChanged(REASON_API_BASE_URL_CHANGED);
      return store.load();
    },

    testPrint: async (language, printerId) => requestAgentCommand({ type: COMMAND_TEST_PRINT, language, printerId }),
    pollNow: async () => requestAgentCommand({ type: COMMAND_POLL_NOW }),
    checkForUpdate: async () => requestAgentCommand({ type: COMMAND_CHECK_UPDATE }),

    getStatus: async () => shell.invoke('get_agent_status', {}),
    getVersion: async () => shell.app.getVersion(),
    getPlatform: () => systemOf(),

    async getJobHistory() {
      const config = await store.load();
      if (!isPaired(config)) return [];
      return server.getJobHistory({ apiBaseUrl: config.apiBaseUrl, token: config.pairing.token });
    },

    async reprintJob(jobId) {
      const config = await store.load();
      if (!isPaired(config)) throw new Error('Not paired.');
      return server.reprintJob({ apiBaseUrl: config.apiBaseUrl, token: config.pairing.token, jobId });
    },
  };

  return { bridge, requestAgentCommand, notifyConfigChanged, newRequestId };
}

// Installs `window.pellomar` and redraws the page (its published `refresh`) on every status push.
export function installBridge(target, options) {
  const made = createBridge(options);
  target.pellomar = made.bridge;
  Promise.resolve(
    options.shell.event.listen(AGENT_STATUS_EVENT, () => {
      if (typeof target.refresh === 'function') target.refresh();
    }),
  ).catch(() => {});
  return made;
}
