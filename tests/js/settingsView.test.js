// Drawing rules of the settings page: the pairing, the connection mark, the alerts row, the last
// print, the test-print choice, the Updates tab and the Printer tab's list and pills.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, failureText } from '../../src/settings/markup.js';
import {
  alertsView,
  connectionMark,
  lastPrintHtml,
  pairingView,
  stationReported,
  testPrintChoice,
  testPrintOutcome,
  updatesView,
} from '../../src/settings/view.js';
import {
  CHECKING,
  installedPrinterOptions,
  optionsHtml,
  printerListHtml,
  printerPill,
  searchResultText,
} from '../../src/settings/printerRules.js';

const HOSTILE = `<b onclick="x()">Tom's & co</b>`;
const ESCAPED = '&lt;b onclick=&quot;x()&quot;&gt;Tom&#39;s &amp; co&lt;/b&gt;';

test('escapeHtml turns the five characters into entities and nothing else', () => {
  assert.equal(escapeHtml(HOSTILE), ESCAPED);
  assert.equal(escapeHtml('plain ü · text'), 'plain ü · text');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(12), '12');
});

test('failureText takes the text itself, else the message, else the fallback', () => {
  const cases = [
    ['a text', undefined, 'a text'],
    [new Error('a message'), 'fallback', 'a message'],
    [new Error(''), 'fallback', 'fallback'],
    [{}, 'fallback', 'fallback'],
    ['', 'fallback', 'fallback'],
    [42, undefined, '42'],
  ];
  for (const [failure, fallback, text] of cases) assert.equal(failureText(failure, fallback), text);
});

test('pairing: the outlet when paired, an automatic un-pairing announced once', () => {
  const paired = pairingView({ pairing: { outletId: 'o1', outletName: HOSTILE }, lastUnpairReason: null, shownUnpairReason: null });
  assert.equal(paired.paired, true);
  assert.equal(paired.barHtml, `${ESCAPED} <span class="dim">agent</span>`);
  assert.deepEqual(paired.message, { text: `Paired: ${HOSTILE}`, kind: 'ok' });
  assert.equal(pairingView({ pairing: { outletId: 'o1', outletName: '' } }).message.text, 'Paired: o1');

  const first = pairingView({ pairing: null, lastUnpairReason: 'Unknown agent token.', shownUnpairReason: null });
  assert.equal(first.barHtml, 'Not paired');
  assert.deepEqual(first.message, {
    text: 'This device was automatically un-paired -- the server said: Unknown agent token. Enter a new code above to pair again.',
    kind: 'error',
  });
  const again = pairingView({ pairing: null, lastUnpairReason: 'Unknown agent token.', shownUnpairReason: first.shownUnpairReason });
  assert.equal(again.message, null, 'announced once');
  assert.equal(pairingView({ pairing: null, lastUnpairReason: null, shownUnpairReason: null }).message, null);

  // Paired in between: the same words un-pairing again are announced again.
  const between = pairingView({ pairing: { outletName: 'X' }, lastUnpairReason: null, shownUnpairReason: 'Unknown agent token.' });
  assert.equal(between.shownUnpairReason, null);
  assert.notEqual(pairingView({ pairing: null, lastUnpairReason: 'Unknown agent token.', shownUnpairReason: between.shownUnpairReason }).message, null);
});

test('an automatic un-pairing: the server\'s words end the sentence with one stop, whatever they end with', () => {
  const cases = [
    ['Unknown agent token', 'Unknown agent token.'],
    ['Unknown agent token.', 'Unknown agent token.'],
    ['Unknown agent token. ', 'Unknown agent token.'],
    ['Agent removed in the console!', 'Agent removed in the console!'],
    ['Is this agent still paired?', 'Is this agent still paired?'],
    ['Token revoked...', 'Token revoked...'],
    ['Token revoked\u2026', 'Token revoked\u2026'],
    ['The console said "removed."', 'The console said "removed."'],
    ['Unknown agent (revoked.)', 'Unknown agent (revoked.)'],
    ['Unauthorized:', 'Unauthorized.'],
    ['Unauthorized; ', 'Unauthorized.'],
    ['HTTP 401', 'HTTP 401.'],
  ];
  for (const [reason, said] of cases) {
    const view = pairingView({ pairing: null, lastUnpairReason: reason, shownUnpairReason: null });
    assert.equal(
      view.message.text,
      `This device was automatically un-paired -- the server said: ${said} Enter a new code above to pair again.`,
      reason,
    );
  }
});

test('the connection mark: the first matching rule wins', () => {
  const formatTime = (value) => `t(${value})`;
  const cases = [
    [null, 'Not paired', 'neutral'],
    [{ paired: false, realtime: { mode: 'relay' } }, 'Not paired', 'neutral'],
    [{ paired: true, realtime: { mode: 'relay' }, pollState: { lastError: null } }, 'Online · connected (relay)', 'on'],
    [{ paired: true, realtime: { mode: 'relay' } }, 'Online · connected (relay)', 'on'],
    [{ paired: true, realtime: { mode: 'fallback' } }, 'Connecting...', 'neutral'],
    [{ paired: true, pollState: { lastAt: null, lastError: 'boom' } }, 'Connecting...', 'neutral'],
    [{ paired: true, realtime: { mode: 'relay' }, pollState: { lastAt: 'T', lastError: 'HTTP 503' } }, 'Offline -- HTTP 503', 'off'],
    [{ paired: true, pollState: { lastAt: 'T', lastError: null } }, 'Online · checked t(T)', 'on'],
  ];
  for (const [status, text, tone] of cases) {
    assert.deepEqual(connectionMark(status, { formatTime }), { text, tone }, JSON.stringify(status));
  }
});

test('the instant job alerts row', () => {
  const cases = [
    [{ paired: false, realtime: { text: 'connected' } }, 'not paired', 'neutral'],
    [{ paired: true, realtime: { text: 'connected (relay)', connected: true } }, 'connected (relay)', 'ok'],
    [{ paired: true, realtime: { text: 'reconnecting in 4s', connected: false } }, 'reconnecting in 4s', 'neutral'],
    [{ paired: true, realtime: { text: '', available: false } }, 'off (checking every 20s instead)', 'neutral'],
    [{ paired: true, realtime: { connected: true } }, 'connected', 'ok'],
    [{ paired: true, realtime: { lastError: 'refused' } }, 'refused', 'err'],
    [{ paired: true, realtime: {} }, 'connecting...', 'err'],
    // What the program keeps while the station's page starts, as the tray reads it.
    [{ paired: true, realtime: null }, 'starting...', 'neutral'],
    [{ paired: true }, 'starting...', 'neutral'],
  ];
  for (const [status, text, tone] of cases) {
    assert.deepEqual(alertsView(status), { text, tone }, JSON.stringify(status));
  }
});

test('the last print row', () => {
  const formatTime = (value) => `t(${value})`;
  assert.equal(lastPrintHtml(null), '<span class="dim">No job printed yet this session.</span>');
  assert.equal(
    lastPrintHtml({ at: 'T', language: 'escpos', ok: true, detail: '412 bytes to KITRAW (Kitchen)' }, { formatTime }),
    '<span class="last-what"><b>ESCPOS</b> 412 bytes to KITRAW (Kitchen)</span><span class="last-when"><span class="ok">printed</span> · t(T)</span>',
  );
  const failed = lastPrintHtml({ at: 'T', language: HOSTILE, ok: false, detail: HOSTILE }, { formatTime });
  assert.ok(failed.includes('<span class="err">FAILED</span>'));
  assert.ok(failed.includes(escapeHtml(HOSTILE.toUpperCase())));
  assert.ok(failed.includes(ESCAPED));
});

test('the test print choice keeps a printer that still exists, else the first', () => {
  const printers = [
    { id: 'p1', name: 'Kitchen', target: 'KITRAW' },
    { id: 'p2', name: 'Bar', target: '10.0.0.5:9100' },
  ];
  const options = [
    { value: 'p1', text: 'Kitchen (KITRAW)' },
    { value: 'p2', text: 'Bar (10.0.0.5:9100)' },
  ];
  assert.deepEqual(testPrintChoice(printers, 'p2'), { options, value: 'p2' });
  assert.deepEqual(testPrintChoice(printers, 'gone'), { options, value: 'p1' });
  assert.deepEqual(testPrintChoice([], 'p1'), {
    options: [{ value: '', text: 'No printers configured -- add one in the Printer tab' }],
    value: '',
  });
  assert.ok(optionsHtml(testPrintChoice([{ id: HOSTILE, name: HOSTILE, target: HOSTILE }]).options).startsWith(`<option value="${ESCAPED}">${ESCAPED} (${ESCAPED})</option>`));
});

test('a test print reply in the status line', () => {
  assert.deepEqual(testPrintOutcome('tspl', { ok: true, bytes: 220, target: 'KITRAW' }), { text: 'Sent 220 bytes (TSPL) to KITRAW.', kind: 'ok' });
  assert.deepEqual(testPrintOutcome('escpos', { ok: true, bytes: 9, target: '10.0.0.5:9100' }), { text: 'Sent 9 bytes (ESC/POS) to 10.0.0.5:9100.', kind: 'ok' });
  assert.deepEqual(testPrintOutcome('tspl', { ok: false, error: 'Printer is offline.' }), { text: 'Printer is offline.', kind: 'error' });
});

test('the Updates tab follows the update status', () => {
  const formatDateTime = (value) => `d(${value})`;
  const waiting = updatesView(undefined, null);
  assert.deepEqual(waiting, {
    version: '--',
    status: { text: 'Waiting for the station to start...', kind: 'ok' },
    button: { text: 'Check for updates', disabled: true },
    lastChecked: null,
  });
  const cases = [
    [{ state: 'idle', busy: false, message: 'Not checked yet.', checkedAt: null }, 'ok', 'Check for updates', false, 'Not checked yet this session.', true],
    [{ state: 'checking', busy: true, message: 'Checking...', checkedAt: null }, 'ok', 'Working...', true, 'Not checked yet this session.', true],
    [{ state: 'downloading', busy: true, message: 'Downloading 40%', checkedAt: 'C' }, 'ok', 'Working...', true, 'Last checked d(C)', false],
    [{ state: 'waiting', busy: true, message: 'Waiting', checkedAt: 'C' }, 'ok', 'Waiting to restart...', true, 'Last checked d(C)', false],
    [{ state: 'failed', busy: false, message: 'Update failed: x', checkedAt: 'C' }, 'error', 'Check for updates', false, 'Last checked d(C)', false],
  ];
  for (const [update, kind, buttonText, disabled, checked, dim] of cases) {
    const view = updatesView(update, '0.3.2', { formatDateTime });
    assert.equal(view.version, '0.3.2');
    assert.deepEqual(view.status, { text: update.message, kind }, update.state);
    assert.deepEqual(view.button, { text: buttonText, disabled }, update.state);
    assert.deepEqual(view.lastChecked, { text: checked, dim }, update.state);
  }
});

test('main has reported when the status carries an update state', () => {
  // Before main's first report the store holds the defaults; once its page ends, the native side
  // clears what the page reported, the update status with it.
  const cases = [
    [null, false],
    [{}, false],
    [{ paired: true, hasPrinters: true, pollLabel: 'Job queue: starting...', update: null }, false],
    [{ paired: true, update: {} }, false],
    [{ paired: true, update: { state: '' } }, false],
    [{ paired: true, update: 'idle' }, false],
    [{ paired: false, update: { state: 'idle', busy: false } }, true],
    [{ paired: true, update: { state: 'downloading', busy: true } }, true],
  ];
  for (const [status, reported] of cases) {
    assert.equal(stationReported(status), reported, JSON.stringify(status));
  }
});

test('printer pills', () => {
  const share = { id: 'p1', target: 'KITRAW' };
  const network = { id: 'p2', target: '10.0.0.5:9100' };
  const cases = [
    [share, CHECKING, 'checking...', 'neutral', ''],
    [share, undefined, '--', 'neutral', 'Not checked yet.'],
    [share, { kind: 'share', ok: null, detail: 'Could not read' }, 'Could not check', 'neutral', 'Could not read'],
    [share, { kind: 'share', ok: true, detail: 'Found' }, 'Found', 'ok', 'Found'],
    [share, { kind: 'share', ok: false, detail: 'Missing' }, 'Not found', 'err', 'Missing'],
    [network, { kind: 'network', ok: true, detail: 'Reachable at 10.0.0.5:9100.' }, 'Reachable', 'ok', 'Reachable at 10.0.0.5:9100.'],
    [network, { kind: 'network', ok: false, detail: 'Could not reach' }, 'Unreachable', 'err', 'Could not reach'],
    // Without a kind the target tells: a share is never called reachable.
    [share, { ok: true, detail: '' }, 'Found', 'ok', ''],
    [network, { ok: false, detail: '' }, 'Unreachable', 'err', ''],
  ];
  for (const [printer, status, text, tone, title] of cases) {
    assert.deepEqual(printerPill(printer, status), { text, tone, title }, `${printer.target} ${JSON.stringify(status)}`);
  }
});

test('the printer list', () => {
  assert.equal(
    printerListHtml([]),
    '<li class="empty">No printers configured yet. Add the one at your counter, and the one in the kitchen if you have it.</li>',
  );
  const html = printerListHtml(
    [
      { id: 'p1', name: 'Kitchen', target: 'KITRAW', language: 'tspl', orientation: 'flipped' },
      { id: 'p2', name: 'Front', target: '10.0.0.5:9100', language: 'escpos', orientation: 'normal', paperWidth: '80' },
    ],
    { p2: { kind: 'network', ok: true, detail: 'Reachable at 10.0.0.5:9100.' } },
  );
  assert.ok(html.includes('<b>Kitchen</b><div class="printer-details">KITRAW (tspl) · flipped</div>'));
  assert.ok(html.includes('<b>Front</b><div class="printer-details">10.0.0.5:9100 (escpos) · 80 mm</div>'));
  assert.ok(html.includes('<span class="pill neutral" title="Not checked yet.">--</span>'));
  assert.ok(html.includes('<span class="pill ok" title="Reachable at 10.0.0.5:9100.">Reachable</span>'));
  assert.ok(html.indexOf('Kitchen') < html.indexOf('Front'), 'in list order');

  const hostile = printerListHtml(
    [{ id: HOSTILE, name: HOSTILE, target: HOSTILE, language: HOSTILE, paperWidth: HOSTILE }],
    { [HOSTILE]: { kind: 'share', ok: false, detail: HOSTILE } },
  );
  assert.doesNotMatch(hostile, /<b onclick/);
  assert.equal(hostile.split(ESCAPED).length - 1, 6, 'id, name, target, language, width and tooltip');
});

test('installed printers in the search choice', () => {
  const options = installedPrinterOptions([
    { name: 'SP310 RAW', displayName: 'SP310 RAW', isDefault: false, shareName: 'SP310RAW' },
    { name: 'Office', displayName: 'Office', isDefault: true, shareName: null },
    { name: 'Same', displayName: 'Same', isDefault: false, shareName: 'Same' },
  ]);
  assert.deepEqual(options, [
    { value: '', text: '-- Select a printer --' },
    { value: 'SP310RAW', text: 'SP310 RAW (shared as SP310RAW)' },
    { value: 'Office', text: 'Office (default)' },
    { value: 'Same', text: 'Same' },
  ]);
  assert.equal(searchResultText(3), '3 printer(s) found.');
  assert.equal(searchResultText(0), 'No printers found on this computer.');
  const hostile = optionsHtml(installedPrinterOptions([{ name: HOSTILE, displayName: HOSTILE, shareName: null }]));
  assert.ok(hostile.endsWith(`<option value="${ESCAPED}">${ESCAPED}</option>`));
});
