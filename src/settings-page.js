// The settings page script: draws what the bridge answers and wires the six tabs. Everything
// that is not drawing goes through `window.pellomar`, which the bridge installs first.
import './settings-bridge.js';
import { MAKER_DOMAIN, SERVER_ADDRESS_EXAMPLE } from './shared/serverAddress.js';
import { findPrinterById, printerPaperWidth, printersOf } from './shared/printerConfig.js';
import { escapeHtml, failureText } from './settings/markup.js';
import {
  CHECKING,
  installedPrinterOptions,
  optionsHtml,
  printerListHtml,
  printersHint,
  searchResultText,
  targetLabel,
} from './settings/printerRules.js';
import { historyRowHtml, previewHtml, reprintFailureLabel } from './settings/receipt.js';
import {
  alertsView,
  connectionMark,
  lastPrintHtml,
  outletOf,
  pairingView,
  stationReported,
  testPrintChoice,
  testPrintOutcome,
  updatesView,
} from './settings/view.js';

const pellomar = window.pellomar;
const $ = (id) => document.getElementById(id);

const REFRESH_MS = 5000;
const HISTORY_RELOAD_MS = 1500;
const REPRINT_LABEL_MS = 2500;

// Page state, for the life of the window.
let shownUnpairReason = null;
let appVersion = null;
let firstViewDone = false;
let barShowsPaired = false;
let lastConfig = null;
let editingPrinterId = null;
let printerStatus = {};
let updateCheckRunning = false;
// Whether `main` has reported since its page was loaded.
let stationUp = false;
let serverBoxEdited = false;
let historyLoads = 0;
// The Updates line: the controller's message keyed by its text, kind and check time, so that
// a second check with the same outcome still counts as new. `drawnUpdateKey` is the message the
// line shows or was deliberately kept over (null: draw whatever comes); `staleUpdateKey` is the
// message from before a click, which the click's own refresh may still read.
let seenUpdateKey = null;
let drawnUpdateKey = null;
let staleUpdateKey = null;
const historyPayloads = new Map();
// Buttons whose action runs now.
const runningButtons = new Set();
// Actions that `main` carries out: off while it has not reported since its page was loaded, at
// start and while its page is loaded again, as nothing would answer them.
const STATION_BUTTONS = ['test-tspl', 'test-escpos', 'poll-button'];

// One message at a time per tab, a success or an error.
function showStatus(id, text, kind = 'ok') {
  const line = $(id);
  line.textContent = text;
  line.className = `status ${kind === 'error' ? 'err' : 'ok'}`;
}

const clearStatus = (id) => {
  $(id).textContent = '';
  $(id).className = 'status';
};

// Replaces markup only when it changed, so a redraw every few seconds keeps focus and scrolling.
function setHtml(element, html) {
  if (element.dataset.drawn === html) return;
  element.innerHTML = html;
  element.dataset.drawn = html;
}

function drawEnabled(button) {
  button.disabled = runningButtons.has(button) || (STATION_BUTTONS.includes(button.id) && !stationUp);
}

// Runs an action with its button (and the buttons `held` with it) disabled; a second press while
// it runs does nothing. A disabled button loses the keyboard focus, so it gets it back when it
// had it.
async function whileBusy(button, action, held = [button]) {
  if (button.disabled) return;
  const focused = document.activeElement === button;
  for (const each of held) {
    runningButtons.add(each);
    each.disabled = true;
  }
  try {
    await action();
  } finally {
    for (const each of held) {
      runningButtons.delete(each);
      drawEnabled(each);
    }
    giveFocusBack(button, focused);
  }
}

function giveFocusBack(button, focused) {
  if (focused && button.isConnected && (document.activeElement === null || document.activeElement === document.body)) {
    button.focus();
  }
}

// Tabs -----------------------------------------------------------------------------------------

const TAB_OPENED = {
  printer: () => loadPrinterStatus(),
  queue: () => loadHistory(),
};

function selectTab(name) {
  for (const tab of document.querySelectorAll('.rail [role="tab"]')) {
    const active = tab.dataset.tab === name;
    tab.setAttribute('aria-selected', String(active));
    tab.tabIndex = active ? 0 : -1;
    $(`pane-${tab.dataset.tab}`).hidden = !active;
  }
  TAB_OPENED[name]?.();
}

function wireTabs() {
  const tabs = [...document.querySelectorAll('.rail [role="tab"]')];
  for (const tab of tabs) {
    tab.tabIndex = tab.getAttribute('aria-selected') === 'true' ? 0 : -1;
    tab.addEventListener('click', () => selectTab(tab.dataset.tab));
    // Arrow keys move between the tabs, as in a native tab list.
    tab.addEventListener('keydown', (event) => {
      const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
      if (step === undefined) return;
      event.preventDefault();
      const next = tabs[(tabs.indexOf(tab) + step + tabs.length) % tabs.length];
      next.focus();
      selectTab(next.dataset.tab);
    });
  }
}

// Refresh --------------------------------------------------------------------------------------

async function refresh() {
  try {
    const config = await pellomar.getConfig();
    lastConfig = config;
    if (!firstViewDone) {
      firstViewDone = true;
      if (!config.pairing && config.apiBaseUrl) selectTab('pairing');
    }
    drawServerBox(config.apiBaseUrl);
    drawPrinterList();
    drawTestPrintChoice(config);
    let status = null;
    try {
      status = await pellomar.getStatus();
    } catch {
      // No status yet: the pairing is still drawn from the file.
    }
    drawPairing(config, status);
    drawStatus(status);
    stationUp = stationReported(status);
    for (const id of STATION_BUTTONS) drawEnabled($(id));
    if (appVersion === null) {
      try {
        appVersion = await pellomar.getVersion();
      } catch {
        // Asked again at the next refresh.
      }
    }
    drawUpdates(status);
  } catch (error) {
    console.warn('[settings] refresh failed:', failureText(error));
  }
}

// The saved address goes into the box, except over text the owner has typed and not saved.
function drawServerBox(address) {
  const box = $('server-address');
  if (serverBoxEdited) return;
  box.value = address ?? '';
}

function drawPairing(config, status) {
  const view = pairingView({
    pairing: config.pairing,
    lastUnpairReason: status?.lastUnpairReason,
    shownUnpairReason,
  });
  barShowsPaired = view.paired;
  $('pair-dot').classList.toggle('on', view.paired);
  setHtml($('pair-text'), view.barHtml);
  $('pair-text').title = $('pair-text').textContent;
  $('first-run').hidden = view.paired;
  if (view.message !== null) showStatus('pairing-status', view.message.text, view.message.kind);
  if (status !== null) shownUnpairReason = view.shownUnpairReason;
}

function drawStatus(status) {
  setHtml($('last-print'), lastPrintHtml(status?.lastPrint));
  const mark = connectionMark(status);
  $('conn-mark').textContent = mark.text;
  $('conn-mark').title = mark.text;
  $('conn-mark').className = `mark ${mark.tone}`;
  $('conn-detail').textContent = mark.text;
  $('conn-detail').className = `conn ${mark.tone === 'neutral' ? 'dim' : mark.tone}`;
  const alerts = alertsView(status);
  $('alerts').textContent = alerts.text;
  $('alerts').className = alerts.tone === 'neutral' ? '' : alerts.tone;
}

function drawUpdates(status) {
  const view = updatesView(status?.update, appVersion);
  $('version').textContent = view.version;
  // The controller's line is written when it changes, so a refresh does not wipe the answer to
  // the owner's own click before it could be read.
  const key = JSON.stringify([view.status, status?.update?.checkedAt ?? null]);
  seenUpdateKey = key;
  if (key !== drawnUpdateKey && key !== staleUpdateKey) {
    drawnUpdateKey = key;
    showStatus('update-status', view.status.text, view.status.kind);
  }
  const button = $('update-button');
  button.textContent = view.button.text;
  button.disabled = view.button.disabled || updateCheckRunning;
  if (view.lastChecked !== null) {
    $('update-checked').textContent = view.lastChecked.text;
    $('update-checked').className = view.lastChecked.dim ? 'dim' : '';
  }
}

// Server tab -----------------------------------------------------------------------------------

async function saveServerAddress() {
  const wasPaired = barShowsPaired;
  let answer;
  try {
    answer = await pellomar.saveApiBaseUrl($('server-address').value.trim());
  } catch (error) {
    showStatus('server-status', failureText(error), 'error');
    return;
  }
  serverBoxEdited = false;
  if (wasPaired && !answer?.pairing) {
    showStatus(
      'server-status',
      'Saved. This device is un-paired now -- get a fresh code from the new address\u2019s own console and pair again.',
    );
    await refresh();
    return;
  }
  showStatus('server-status', 'Saved -- checking the new address...');
  if (wasPaired) {
    try {
      await pellomar.pollNow();
    } catch (error) {
      showStatus('server-status', failureText(error), 'error');
      await refresh();
      return;
    }
  }
  showStatus('server-status', 'Saved.');
  await refresh();
}

// Pairing tab ----------------------------------------------------------------------------------

async function pairNow() {
  const code = $('pair-code').value.trim();
  if (code === '') return;
  try {
    const pairing = await pellomar.pair(code);
    showStatus('pairing-status', `Paired: ${outletOf(pairing)}`);
    await refresh();
  } catch (error) {
    showStatus('pairing-status', failureText(error), 'error');
  }
}

async function unpairNow() {
  try {
    await pellomar.unpair();
  } catch (error) {
    showStatus('pairing-status', failureText(error), 'error');
    return;
  }
  showStatus('pairing-status', 'Un-paired. Enter a new code above to pair again.');
  await refresh();
}

// Printer tab ----------------------------------------------------------------------------------

function drawPrinterList() {
  setHtml($('printer-list'), printerListHtml(lastConfig?.printers, printerStatus));
}

// The connectivity check: when the tab opens and on "Refresh status", never in the background.
async function loadPrinterStatus() {
  const config = await pellomar.getConfig();
  lastConfig = config;
  const printers = printersOf(config);
  if (printers.length === 0) {
    printerStatus = {};
    drawPrinterList();
    return;
  }
  printerStatus = { ...printerStatus };
  for (const printer of printers) printerStatus[printer.id] = CHECKING;
  drawPrinterList();
  const refreshButton = $('printer-refresh');
  refreshButton.disabled = true;
  try {
    printerStatus = { ...(await pellomar.checkPrinterConnectivity()) };
  } catch {
    printerStatus = { ...printerStatus };
    for (const printer of printers) delete printerStatus[printer.id];
  }
  refreshButton.disabled = false;
  drawPrinterList();
}

function resetInstalledChoice() {
  setHtml($('printer-installed'), '<option value="">-- Search printers --</option>');
  $('printer-installed').value = '';
}

function openPrinterForm(title, fields) {
  $('printer-form-title').textContent = title;
  $('printer-name').value = fields.name;
  $('printer-target').value = fields.target;
  $('printer-language').value = fields.language;
  $('printer-width').value = fields.paperWidth;
  $('printer-orientation').value = fields.orientation;
  clearStatus('printer-form-status');
  $('printer-form').hidden = false;
}

function closePrinterForm() {
  editingPrinterId = null;
  $('printer-form').hidden = true;
}

function addPrinterForm() {
  editingPrinterId = null;
  resetInstalledChoice();
  clearStatus('printer-search-status');
  openPrinterForm('Add a printer', { name: '', target: '', language: 'tspl', paperWidth: '', orientation: 'normal' });
  $('printer-name').focus();
}

async function editPrinter(id) {
  const config = await pellomar.getConfig();
  const printer = findPrinterById(config, id);
  if (printer === null) return;
  editingPrinterId = id;
  openPrinterForm('Edit printer', {
    name: String(printer.name ?? ''),
    target: String(printer.target ?? ''),
    language: printer.language === 'escpos' ? 'escpos' : 'tspl',
    paperWidth: printerPaperWidth(printer) ?? '',
    orientation: printer.orientation === 'flipped' ? 'flipped' : 'normal',
  });
  $('printer-name').focus();
}

async function removePrinter(id) {
  try {
    await pellomar.removePrinter(id);
  } catch {
    return;
  }
  if (editingPrinterId === id) closePrinterForm();
  await refresh();
}

async function savePrinter() {
  const fields = {
    name: $('printer-name').value.trim(),
    target: $('printer-target').value.trim(),
    language: $('printer-language').value,
    orientation: $('printer-orientation').value,
    paperWidth: $('printer-width').value,
  };
  try {
    if (editingPrinterId !== null) await pellomar.updatePrinter(editingPrinterId, fields);
    else await pellomar.addPrinter(fields);
  } catch (error) {
    showStatus('printer-form-status', failureText(error, 'Could not save this printer.'), 'error');
    return;
  }
  closePrinterForm();
  await refresh();
}

async function searchInstalledPrinters() {
  showStatus('printer-search-status', 'Searching...');
  let installed;
  try {
    installed = await pellomar.listPrinters();
  } catch (error) {
    showStatus('printer-search-status', failureText(error, 'Could not list printers.'), 'error');
    return;
  }
  const options = installedPrinterOptions(installed);
  setHtml($('printer-installed'), optionsHtml(options));
  $('printer-installed').value = '';
  showStatus('printer-search-status', searchResultText(options.length - 1));
}

function copyInstalledChoice() {
  const value = $('printer-installed').value;
  if (value !== '') $('printer-target').value = value;
}

// Test print tab -------------------------------------------------------------------------------

function drawTestPrintChoice(config) {
  const select = $('test-printer');
  const choice = testPrintChoice(config.printers, select.value);
  setHtml(select, optionsHtml(choice.options));
  select.value = choice.value;
}

async function testPrint(language) {
  try {
    const reply = await pellomar.testPrint(language, $('test-printer').value || undefined);
    const outcome = testPrintOutcome(language, reply);
    showStatus('test-status', outcome.text, outcome.kind);
  } catch (error) {
    showStatus('test-status', failureText(error), 'error');
  }
  await refresh();
}

// Job queue tab and its history ----------------------------------------------------------------

async function pollNow() {
  try {
    await pellomar.pollNow();
    showStatus('queue-status', 'Checked. See below or the tray menu for the result.');
  } catch (error) {
    showStatus('queue-status', failureText(error), 'error');
  }
  await refresh();
  await loadHistory();
}

async function loadHistory() {
  const list = $('history-list');
  const load = ++historyLoads;
  setHtml(list, '<li class="empty">Loading...</li>');
  let jobs;
  try {
    jobs = await pellomar.getJobHistory();
  } catch (error) {
    if (load === historyLoads) setHtml(list, `<li class="empty">${escapeHtml(failureText(error, 'Could not load history.'))}</li>`);
    return;
  }
  // A slower, older load never draws over a newer one.
  if (load !== historyLoads) return;
  const rows = Array.isArray(jobs) ? jobs : [];
  historyPayloads.clear();
  for (const job of rows) historyPayloads.set(String(job?.jobId), job?.payload);
  setHtml(list, rows.length === 0 ? '<li class="empty">No print jobs yet.</li>' : rows.map((job) => historyRowHtml(job)).join(''));
}

function toggleJobDetail(row, button) {
  const detail = row.querySelector('.job-detail');
  if (detail.hidden) {
    detail.innerHTML = previewHtml(historyPayloads.get(row.dataset.jobId));
    detail.hidden = false;
    button.textContent = 'Hide';
  } else {
    detail.hidden = true;
    button.textContent = 'View';
  }
}

async function reprint(row, button) {
  if (button.disabled) return;
  const name = button.textContent;
  button.disabled = true;
  button.textContent = 'Reprinting...';
  try {
    await pellomar.reprintJob(row.dataset.jobId);
  } catch (error) {
    button.textContent = reprintFailureLabel(error);
    setTimeout(() => {
      button.textContent = name;
      button.disabled = false;
    }, REPRINT_LABEL_MS);
    return;
  }
  button.textContent = 'Queued';
  setTimeout(() => loadHistory(), HISTORY_RELOAD_MS);
}

// Updates tab ----------------------------------------------------------------------------------

async function checkForUpdate() {
  const button = $('update-button');
  if (button.disabled) return;
  const focused = document.activeElement === button;
  updateCheckRunning = true;
  button.disabled = true;
  showStatus('update-status', 'Checking for updates...');
  // The line now waits for the outcome of this check, whatever it says.
  drawnUpdateKey = null;
  staleUpdateKey = seenUpdateKey;
  try {
    const reply = await pellomar.checkForUpdate();
    if (reply?.started === false) keepUpdateLine('An update check is already under way.');
  } catch (error) {
    keepUpdateLine(failureText(error, 'Could not start the check.'), 'error');
  }
  updateCheckRunning = false;
  button.disabled = false;
  await refresh();
  staleUpdateKey = null;
  giveFocusBack(button, focused);
}

// An answer to the click itself, kept until the controller says something new.
function keepUpdateLine(text, kind) {
  showStatus('update-status', text, kind);
  drawnUpdateKey = seenUpdateKey;
  staleUpdateKey = null;
}

// Wiring ---------------------------------------------------------------------------------------

function onSubmit(formId, button, action, held) {
  const form = $(formId);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const pressed = typeof button === 'function' ? button(event) : button;
    whileBusy(pressed, action(event), held ?? [pressed]);
  });
  // Enter on a choice submits its form too, as it does on a text box.
  form.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target instanceof HTMLSelectElement) {
      event.preventDefault();
      form.requestSubmit();
    }
  });
}

function wire() {
  $('server-hint').textContent =
    `The web address this pellomar talks to: your restaurant's ${MAKER_DOMAIN} address, for example ${SERVER_ADDRESS_EXAMPLE}. Set it before pairing.`;
  $('server-address').placeholder = SERVER_ADDRESS_EXAMPLE;
  // The Printer tab names this PC's printers as its system does; the bridge answers null, and
  // so the Windows words, when the shell cannot say.
  pellomar.getPlatform().then((system) => {
    $('printers-hint').textContent = printersHint(system);
    $('printer-target-label').textContent = targetLabel(system);
  });
  $('server-address').addEventListener('input', () => {
    serverBoxEdited = true;
  });
  wireTabs();

  onSubmit('server-form', $('server-save'), () => saveServerAddress);
  onSubmit('pair-form', $('pair-button'), () => pairNow);
  $('unpair-button').addEventListener('click', () => whileBusy($('unpair-button'), unpairNow));

  $('printer-add').addEventListener('click', addPrinterForm);
  $('printer-refresh').addEventListener('click', () => {
    if (!$('printer-refresh').disabled) loadPrinterStatus();
  });
  $('printer-cancel').addEventListener('click', closePrinterForm);
  $('printer-search').addEventListener('click', () => whileBusy($('printer-search'), searchInstalledPrinters));
  $('printer-installed').addEventListener('change', copyInstalledChoice);
  $('printer-installed').addEventListener('input', copyInstalledChoice);
  onSubmit('printer-form', $('printer-save'), () => savePrinter);
  $('printer-list').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    const row = button?.closest('.printer');
    if (!row) return;
    if (button.dataset.action === 'edit') editPrinter(row.dataset.id);
    else if (button.dataset.action === 'remove') whileBusy(button, () => removePrinter(row.dataset.id));
  });

  // Enter on the choice sends the TSPL test, the form's first button.
  const testButton = (event) => (event.submitter?.id === 'test-escpos' ? $('test-escpos') : $('test-tspl'));
  // Both buttons wait: one test print at a time from this tab.
  onSubmit('test-form', testButton, (event) => () => testPrint(testButton(event).value), [$('test-tspl'), $('test-escpos')]);

  $('poll-button').addEventListener('click', () => whileBusy($('poll-button'), pollNow));
  $('history-refresh').addEventListener('click', () => whileBusy($('history-refresh'), loadHistory));
  $('history-list').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    const row = button?.closest('.job');
    if (!row) return;
    if (button.dataset.action === 'view') toggleJobDetail(row, button);
    else if (button.dataset.action === 'reprint') reprint(row, button);
  });

  $('update-button').addEventListener('click', checkForUpdate);
}

wire();
window.refresh = refresh;
refresh();
setInterval(refresh, REFRESH_MS);
