// The orchestrator of the hidden `main` page: holds the station and the update controller,
// prints the jobs the station claims and reports their results, runs test prints, keeps the
// station in line with the configuration file, pushes one status record after every change,
// and answers the tray's and the settings window's requests.
//
// The shell, the store, the server calls and the clock are passed in, so all of this runs
// without the desktop shell; the page only wires the real ones.

import { HeldDocument } from '../hosta/http.js';
import { findPrinterById, findPrinterByTarget, paperWidthFor, printersOf } from '../shared/printerConfig.js';
import { canReportJobResult } from '../shared/server.js';
import { callSafely, errorText, noop, systemClock } from '../shared/helpers.js';
import {
  AGENT_COMMAND_EVENT,
  AGENT_COMMAND_RESULT_EVENT,
  COMMAND_CHECK_UPDATE,
  COMMAND_POLL_NOW,
  COMMAND_TEST_PRINT,
  CONFIG_CHANGED_EVENT,
  REASON_API_BASE_URL_CHANGED,
  REASON_PAIRED,
  REASON_PRINTER_CHANGED,
  REASON_UNPAIRED_EXPLICIT,
  TRAY_CHECK_UPDATE,
  TRAY_COMMAND_EVENT,
  TRAY_POLL_NOW,
  TRAY_TEST_PRINT_ESCPOS,
  TRAY_TEST_PRINT_TSPL,
} from '../shared/protocol.js';
import { alertsText, createStation } from './stationCore.js';
import { createUpdater } from './updaterCore.js';

export const CONFIG_RETRY_MS = 10000;
// Changes reported within this window leave as one status push.
export const STATUS_COALESCE_MS = 100;

const NO_PRINTER_AT_ALL = 'No printer configured. Open Settings -> Printer and add one first.';
const INSTALLING =
  'The station is installing an update and restarts in a moment. Try the test print again in a minute.';
// print_job's document: a document the claim left on the native side is named by its id, with a
// payload of null.
const documentArgs = (payload) =>
  payload instanceof HeldDocument ? { payload: null, heldPayload: payload.id } : { payload };
// Reasons after which an earlier un-pair no longer needs explaining.
const FRESH_PAIRING_REASONS = new Set([REASON_PAIRED, REASON_UNPAIRED_EXPLICIT, REASON_API_BASE_URL_CHANGED]);

// Printed, such a job would never be reported, and the server would hand it out again.
const UNREPORTABLE_JOB =
  'The server sent this job with an id that cannot be sent back with its result, so the station did not print it.';

const noPrinterFor = (target) =>
  `No printer configured on this machine for "${target}". Open Settings -> Printer and add it, or check the printer's target in the console.`;

// For the log lines that quote an error's `message`, or the error itself when it has none.
const messageOf = (error) => error?.message ?? error;

const hasPairing = (config) => config?.pairing !== null && config?.pairing !== undefined;
const isoTime = (ms) => (ms === null || ms === undefined ? null : new Date(ms).toISOString());

// The station runs for one server address and token; a change of either restarts it.
export function sessionKey(config) {
  if (!hasPairing(config)) return null;
  return `${config.apiBaseUrl}|${config.pairing.token}`;
}

// The time of day as the tray shows it: the web engine's locale format.
export const localTimeOfDay = (ms) => new Date(ms).toLocaleTimeString();

// The AgentStatus record the native side keeps and mirrors in the tray, members in its order.
export function buildAgentStatus({ config, station, update, lastPrint, lastUnpairReason, timeText = localTimeOfDay }) {
  const paired = hasPairing(config);
  const printers = printersOf(config);
  const pollState = station?.pollState ?? { lastAt: null, lastError: null };
  const alerts = paired ? alertsText(station) : 'not paired';

  let pollLabel = 'Job queue: starting...';
  if (!paired) pollLabel = 'Job queue: not paired';
  else if (pollState.lastError !== null && pollState.lastError !== undefined) {
    pollLabel = `Job queue: error -- ${pollState.lastError}`;
  } else if (pollState.lastAt !== null && pollState.lastAt !== undefined) {
    pollLabel = `Job queue: checked at ${timeText(pollState.lastAt)}`;
  }

  let pairedLabel = 'Not paired';
  if (paired) {
    const outletName = config.pairing.outletName;
    pairedLabel = `Paired: ${typeof outletName === 'string' && outletName !== '' ? outletName : config.pairing.outletId}`;
  }

  let lastPrintLabel = 'Last print: none yet';
  if (lastPrint) {
    const language = String(lastPrint.language ?? '').toUpperCase();
    lastPrintLabel = `Last print: ${language} ${lastPrint.ok ? 'ok' : 'FAILED'} at ${timeText(lastPrint.at)}`;
  }

  return {
    paired,
    hasPrinters: printers.length > 0,
    lastUnpairReason: lastUnpairReason ?? null,
    pairedLabel,
    pollLabel,
    realtimeLabel: `Instant job alerts: ${alerts}`,
    printerLabel:
      printers.length > 0
        ? `Printers: ${printers.map((printer) => printer?.name).join(', ')}`
        : 'Printers: none configured (see Settings)',
    lastPrintLabel,
    lastPrint: lastPrint ? { ...lastPrint, at: isoTime(lastPrint.at) } : null,
    pollState: { lastAt: isoTime(pollState.lastAt), lastError: pollState.lastError ?? null },
    realtime: {
      available: true,
      connected: station?.mode === 'relay',
      lastError: station?.mode === 'relay' ? null : alerts,
      text: alerts,
      mode: station?.mode ?? 'stopped',
    },
    updateLabel: update?.label,
    updateBusy: update?.busy === true,
    update,
  };
}

// options:
//   shell        {invoke(command, args), listen(event, handler), emit(event, payload), getVersion()}
//   store        {load(), save(partial), readError(), isDevBuild()}: the configuration store
//   server       {sendHeartbeat, claimNextJob, reportJobResult}: the server calls
//   relayTransport, log: the relay socket and the relay-log writer
//   enableAutostart() and checkForUpdate({timeout, headers}): the shell's facilities
//   engineUserAgent: the web engine's own user-agent text
//   clock        {now, setTimeout, clearTimeout, setInterval, clearInterval, random}
//   timeText     (ms) → the time of day shown in labels
export function createOrchestrator({
  shell,
  store,
  server,
  relayTransport,
  log,
  enableAutostart,
  checkForUpdate,
  engineUserAgent,
  clock = systemClock,
  timeText = localTimeOfDay,
}) {
  let lastPrint = null;
  let testPrintsInFlight = 0;
  let lastUnpairReason = null;
  let runningKey = null;
  let configRetryTimer = null;
  let configRetryFailures = 0;
  let statusTimer = null;

  const write = (line) => callSafely(log, line);

  // ---- status ----

  async function reportStatus() {
    try {
      const config = await store.load();
      const status = buildAgentStatus({
        config,
        station: station.getStatus(),
        update: updater.getStatus(),
        lastPrint,
        lastUnpairReason,
        timeText,
      });
      await shell.invoke('report_agent_status', { status });
    } catch {
      // The next change pushes again.
    }
  }

  // Gathers a burst of changes into one push, which shows the state when it leaves.
  function requestStatus() {
    if (statusTimer !== null) return;
    statusTimer = clock.setTimeout(() => {
      statusTimer = null;
      reportStatus();
    }, STATUS_COALESCE_MS);
  }

  // ---- printing ----

  const recordPrint = (language, ok, detail) => {
    lastPrint = { at: clock.now(), language, ok, detail };
  };

  // Prints one claimed job and reports its result itself. Never rejects: answers {ok: true}, or
  // {ok: false, error} with the error the server was told; a job whose result cannot be reported
  // is neither printed nor reported.
  async function printJob(job, config) {
    const report = (status, error) =>
      server.reportJobResult({
        apiBaseUrl: config.apiBaseUrl,
        token: config.pairing?.token,
        jobId: job.jobId,
        status,
        error,
      });
    let outcome = { ok: true };
    try {
      const printer = findPrinterByTarget(config, job.target);
      if (!canReportJobResult(job.jobId)) {
        recordPrint(job.language, false, UNREPORTABLE_JOB);
        outcome = { ok: false, error: UNREPORTABLE_JOB };
      } else if (printer === null) {
        const error = noPrinterFor(job.target);
        await report('failed', error).catch(noop);
        recordPrint(job.language, false, error);
        outcome = { ok: false, error };
      } else {
        try {
          const result = await shell.invoke('print_job', {
            target: printer.target,
            language: job.language,
            documentType: job.documentType,
            ...documentArgs(job.payload),
            flip: printer.orientation === 'flipped',
            width: paperWidthFor({ printer, language: job.language, jobPaperWidth: job.paperWidth }),
          });
          await report('printed');
          recordPrint(job.language, true, `${result?.bytes} bytes to ${result?.target} (${printer.name})`);
        } catch (failure) {
          const message = errorText(failure);
          await report('failed', message).catch(noop);
          recordPrint(job.language, false, `${printer.name}: ${message}`);
          outcome = { ok: false, error: message };
        }
      }
    } catch (failure) {
      outcome = { ok: false, error: errorText(failure) };
      recordPrint(job?.language, false, outcome.error);
    }
    await reportStatus();
    return outcome;
  }

  // A test page in `language` on the printer with `printerId`, else on the first printer.
  async function runTestPrint(language, printerId) {
    const config = await store.load();
    const printers = printersOf(config);
    const printer =
      (printerId === undefined || printerId === null ? null : findPrinterById(config, printerId)) ??
      printers[0] ??
      null;
    if (printer === null) {
      recordPrint(language, false, NO_PRINTER_AT_ALL);
      await reportStatus();
      return { ok: false, error: NO_PRINTER_AT_ALL };
    }
    if (updater.isInstalling()) return { ok: false, error: INSTALLING };
    testPrintsInFlight += 1;
    try {
      const result = await shell.invoke('run_test_print', {
        target: printer.target,
        language,
        flip: printer.orientation === 'flipped',
        width: paperWidthFor({ printer, language, jobPaperWidth: null }),
      });
      recordPrint(language, true, `${result?.bytes} bytes to ${result?.target} (${printer.name})`);
      await reportStatus();
      return { ok: true, bytes: result?.bytes, target: result?.target };
    } catch (failure) {
      const message = errorText(failure);
      recordPrint(language, false, `${printer.name}: ${message}`);
      await reportStatus();
      return { ok: false, error: message };
    } finally {
      testPrintsInFlight -= 1;
    }
  }

  // A claimed job's document that no print took (no printer for its target, a job the station
  // left or did not print) goes at once, not at the page's next claim.
  function letDocumentGo(job) {
    if (!(job?.payload instanceof HeldDocument)) return undefined;
    return shell.invoke('http.dropDocument', { id: job.payload.id });
  }

  // ---- pairing and configuration ----

  // The server answered 401 to the station's own work: the station has stopped itself.
  async function unpair(message) {
    lastUnpairReason = message;
    runningKey = null;
    try {
      await store.save({ pairing: null });
    } catch {
      // The file keeps its pairing; the next reconcile starts the station again.
      return;
    }
    await reportStatus();
  }

  async function reconcileStation(reason) {
    if (FRESH_PAIRING_REASONS.has(reason)) lastUnpairReason = null;
    const config = await store.load();
    const readError = store.readError();
    if (readError !== null && readError !== undefined) {
      if (configRetryTimer === null) {
        write(`config read failed (${readError}); retrying every 10 s`);
        configRetryFailures = 0;
      }
      configRetryFailures += 1;
      if (configRetryTimer !== null) clock.clearTimeout(configRetryTimer);
      configRetryTimer = clock.setTimeout(() => {
        reconcileStation('config-retry');
      }, CONFIG_RETRY_MS);
      await reportStatus();
      return;
    }
    if (configRetryTimer !== null) {
      write(`config read OK after ${configRetryFailures} failed attempt(s)`);
      clock.clearTimeout(configRetryTimer);
      configRetryTimer = null;
    }
    // Compared and set without a wait between, so overlapping reconciles start one station.
    const key = sessionKey(config);
    if (key !== runningKey) {
      if (runningKey !== null) station.stop();
      runningKey = key;
      if (key !== null) station.start();
      await reportStatus();
      return;
    }
    if (reason === REASON_PRINTER_CHANGED) station.printersChanged();
    await reportStatus();
  }

  // Launch at login is switched on once per installed copy, never forced again.
  async function applyDefaultAutoLaunchIfNeeded() {
    let dev;
    try {
      dev = (await shell.invoke('is_dev', {})) === true;
    } catch {
      dev = true;
    }
    if (dev) return;
    const config = await store.load();
    if (config.autoLaunchDefaultApplied) return;
    try {
      await enableAutostart();
    } catch {
      // Recorded all the same: the owner may have reasons the entry cannot be written.
    }
    await store.save({ autoLaunchDefaultApplied: true });
  }

  // An unreadable file might hold a pairing, so only a readable one without it opens Settings.
  async function openSettingsIfFirstRun() {
    const config = await store.load();
    const readError = store.readError();
    if ((readError !== null && readError !== undefined) || hasPairing(config)) return;
    write('first run: no pairing yet -- opening Settings');
    await shell.invoke('open_settings_window', {});
  }

  // ---- the station and the update controller, one each for the life of the page ----

  const station = createStation({
    loadConfig: () => store.load(),
    http: { sendHeartbeat: server.sendHeartbeat, claimNextJob: server.claimNextJob },
    printJob,
    identity: async () => ({ appVersion: await shell.getVersion(), os: engineUserAgent }),
    onUnpaired: unpair,
    onJobDone: letDocumentGo,
    relayTransport,
    clock,
    log: write,
    onChange: requestStatus,
  });

  const updater = createUpdater({
    currentVersion: () => shell.getVersion(),
    isDev: () => store.isDevBuild(),
    check: checkForUpdate,
    isBusy: () => testPrintsInFlight > 0 || station.getStatus().queued > 0,
    hold: () => station.hold(),
    release: () => station.release(),
    whenIdle: () => station.idle(),
    clock,
    log: write,
    onChange: requestStatus,
  });

  // ---- events ----

  function onTrayCommand(command) {
    switch (command) {
      case TRAY_TEST_PRINT_TSPL:
        return runTestPrint('tspl');
      case TRAY_TEST_PRINT_ESCPOS:
        return runTestPrint('escpos');
      case TRAY_POLL_NOW:
        return station.checkNow();
      case TRAY_CHECK_UPDATE:
        return updater.checkNow().done;
      default:
        return undefined;
    }
  }

  const onConfigChanged = (payload) => reconcileStation(payload?.reason);

  const answer = (result) => shell.emit(AGENT_COMMAND_RESULT_EVENT, result);

  async function onAgentCommand(command) {
    const requestId = command?.requestId;
    switch (command?.type) {
      case COMMAND_TEST_PRINT: {
        const result = await runTestPrint(command.language, command.printerId);
        await answer({ requestId, ...result });
        break;
      }
      case COMMAND_POLL_NOW:
        // Answered whatever the check's outcome.
        await station.checkNow().catch(noop);
        await answer({ requestId, ok: true });
        break;
      case COMMAND_CHECK_UPDATE: {
        const { started } = updater.checkNow();
        await answer({ requestId, ok: true, started });
        break;
      }
      default:
        break;
    }
  }

  const quietly = (promise) => Promise.resolve(promise).catch(noop);

  // Registers the listeners, then starts the five start-up steps without waiting for one
  // another; answers a promise of all of them, for whoever wants to wait.
  function start() {
    const listeners = [
      shell.listen(TRAY_COMMAND_EVENT, (event) => quietly(onTrayCommand(event?.payload))),
      shell.listen(CONFIG_CHANGED_EVENT, (event) => quietly(onConfigChanged(event?.payload))),
      shell.listen(AGENT_COMMAND_EVENT, (event) => quietly(onAgentCommand(event?.payload))),
    ];
    write('[window] orchestrator page loaded');
    const steps = [
      applyDefaultAutoLaunchIfNeeded().catch((error) =>
        write(`auto-launch default not applied: ${messageOf(error)}`),
      ),
      quietly(reconcileStation('startup')),
      openSettingsIfFirstRun().catch((error) => write(`first-run Settings window not opened: ${messageOf(error)}`)),
    ];
    updater.start();
    return Promise.all([...listeners.map(quietly), ...steps]);
  }

  return {
    start,
    reconcileStation,
    printJob,
    runTestPrint,
    reportStatus,
    requestStatus,
    onTrayCommand,
    onConfigChanged,
    onAgentCommand,
    station,
    updater,
    // The page's own state, for the tests.
    state: () => ({ lastPrint, testPrintsInFlight, lastUnpairReason, runningKey, configRetryFailures }),
  };
}
