// The settings window at its fixed size, 460 x 600: every tab with long, hostile content fits
// without anything cut off or overflowing sideways, and keyboard focus shows. Screenshots of
// every tab go to build/page-screenshots for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launchBrowser, openSettings, screenshot, serveSource, until, untilText } from './harness.js';

const LONG = 'Kitchen-printer-with-a-very-long-unbroken-name-that-goes-on-and-on-and-on';
const HOSTILE = `<img src=x onerror="window.__pwned=1">Tom's & "co"`;
const PAIRING = { agentId: 'a1', outletId: 'o1', outletName: `${LONG} ${HOSTILE}`, token: 'tok-1' };
const PRINTERS = [
  { id: 'p1', name: LONG, target: `\\\\COUNTER-PC\\${LONG}`, language: 'tspl', orientation: 'flipped' },
  { id: 'p2', name: HOSTILE, target: '192.168.100.200:9100', language: 'escpos', orientation: 'normal', paperWidth: '112' },
  { id: 'p3', name: 'Bar', target: 'BARRAW', language: 'tspl', orientation: 'normal' },
];
const STATUS = {
  paired: true,
  lastUnpairReason: null,
  lastPrint: { at: '2026-12-13T11:58:00.000Z', language: 'escpos', ok: true, detail: `1234 bytes to 192.168.100.200:9100 (${LONG})` },
  realtime: { available: true, connected: false, mode: 'fallback', lastError: 'relay refused', text: `reconnecting in 30s -- ${LONG}` },
  pollState: { lastAt: '2026-12-13T11:59:00.000Z', lastError: `Could not fetch the next job (HTTP 503). ${LONG}` },
  update: { state: 'failed', availableVersion: '0.4.0', percent: null, checkedAt: '2026-12-13T11:30:00.000Z', reason: 'x', currentVersion: '0.3.2', busy: false, label: 'Check for updates...', message: `Update failed: the update address could not be reached (check this PC’s internet connection). ${LONG}` },
};
const JOBS = Array.from({ length: 8 }, (_, i) => ({
  jobId: `job-${i}`,
  printerName: i === 1 ? LONG : 'Front',
  documentType: ['kot', 'bill', 'label', 'credit_note'][i % 4],
  status: ['printed', 'failed', 'claimed'][i % 3],
  error: i % 3 === 1 ? `Could not connect to 192.168.100.200:9100 within 5 s. ${LONG}` : undefined,
  createdAt: '2026-12-13T11:50:00.000Z',
  payload: [
    { kotNumber: 12, destination: 'Grill', items: [{ text: `2 x ${LONG}` }, 'Bread'] },
    { header: ['Cafe Rosa', '1 High Street'], invoiceLabel: 'INV-2026-000123', orderNumber: 41, meta: ['Table 4', 'Server: Ann'], items: [{ text: `Soup of the day with extra bread ${LONG}`, amount: '4.50' }, { text: 'Tea', amount: '1.50' }], totals: [{ text: 'Total', amount: '6.00', bold: true }], footer: 'Thank you for visiting' },
    { orderTypeLabel: 'Delivery', orderNumber: 8, bagCount: 3, collectOnDelivery: 0, isDelivery: true, customerName: 'Ann', addressLine: `2 Low Road, ${LONG}`, items: ['Soup', 'Tea'], footer: ['Bag check'] },
    { creditNoteNumber: 'CN-3', items: [{ text: 'Soup', amount: '-4.50' }], totals: [] },
  ][i % 4],
}));

let site;
let browser;
before(async () => {
  site = await serveSource();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

// Elements that stick out of the window or out of the pane sideways, and panes that scroll
// sideways. A pane may scroll down; nothing may be cut off at its right edge.
const overflow = (page) =>
  page.evaluate(() => {
    const found = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) found.push(`page ${document.documentElement.scrollWidth}`);
    for (const pane of document.querySelectorAll('.pane:not([hidden]), .bar, .rail')) {
      if (pane.scrollWidth > pane.clientWidth) found.push(`${pane.id || pane.className} scrolls sideways`);
      const edge = pane.getBoundingClientRect().right;
      for (const element of pane.querySelectorAll('*')) {
        const box = element.getBoundingClientRect();
        if (box.width === 0 || element.closest('[hidden]') || element.closest('.preview, .history')) continue;
        // The top bar's texts are cut on purpose, with an ellipsis, and whole in their titles.
        if (element.parentElement?.closest('.bar > *')) continue;
        if (box.right > edge + 0.5 || box.left < 0) found.push(`${element.tagName}.${element.className} ${element.textContent.slice(0, 30)}`);
      }
    }
    return found;
  });

test('every tab fits 460 x 600 with long and hostile content', async () => {
  const station = await openSettings(browser, site, {
    config: { pairing: PAIRING, printers: PRINTERS, apiBaseUrl: BASE },
    status: STATUS,
  });
  const { page } = station;
  try {
    station.connectivity = () => ({
      p1: { kind: 'share', ok: null, detail: 'Could not read this PC\'s shared printers.' },
      p2: { kind: 'network', ok: true, detail: 'Reachable at 192.168.100.200:9100.' },
      p3: { kind: 'share', ok: false, detail: 'Not found.' },
    });
    station.installed = [{ name: LONG, displayName: LONG, isDefault: true, shareName: `${LONG}-shared` }];
    station.on('GET', '/api/print-agents/jobs/history', { status: 200, body: { jobs: JOBS } });

    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [460, 600]);
    await untilText(page, '#pair-text', `${PAIRING.outletName} agent`);
    await page.fill('#server-address', 'https://yourrestaurant.quillmere.example/a/very/long/path/that/the/owner/pasted/in');
    await page.evaluate(() => {
      const line = document.getElementById('server-status');
      line.textContent = 'This pellomar connects only to a quillmere.example address, like https://yourrestaurant.quillmere.example.';
      line.className = 'status err';
    });
    await screenshot(page, 'server');
    assert.deepEqual(await overflow(page), [], 'server');

    await page.click('#tab-pairing');
    await station.push({ ...STATUS, paired: false });
    await screenshot(page, 'pairing');
    assert.deepEqual(await overflow(page), [], 'pairing');

    await page.click('#tab-printer');
    await untilText(page, '#printer-list .printer:nth-child(2) .pill', 'Reachable');
    await screenshot(page, 'printer-list');
    assert.deepEqual(await overflow(page), [], 'printer list');
    await page.click('#printer-list .printer:nth-child(1) [data-action="edit"]');
    await page.click('#printer-search');
    await untilText(page, '#printer-search-status', '1 printer(s) found.');
    await page.evaluate(() => document.getElementById('printer-form').scrollIntoView());
    await screenshot(page, 'printer-form');
    assert.deepEqual(await overflow(page), [], 'printer form');
    await page.evaluate(() => document.getElementById('printer-save').scrollIntoView());
    await screenshot(page, 'printer-form-end');

    await page.click('#tab-test');
    await page.evaluate(() => {
      const line = document.getElementById('test-status');
      line.textContent = 'Sent 1234 bytes (ESC/POS) to 192.168.100.200:9100.';
      line.className = 'status ok';
    });
    await screenshot(page, 'test-print');
    assert.deepEqual(await overflow(page), [], 'test print');

    await page.click('#tab-queue');
    await until(page, () => document.querySelectorAll('#history-list .job').length === 8, undefined, 'the history');
    await screenshot(page, 'job-queue');
    assert.deepEqual(await overflow(page), [], 'job queue');
    for (const n of [1, 2]) await page.click(`#history-list .job:nth-child(${n}) [data-action="view"]`);
    await page.evaluate(() => document.getElementById('history-list').scrollIntoView());
    await screenshot(page, 'job-queue-preview');
    assert.deepEqual(await overflow(page), [], 'job queue preview');
    // The tickets themselves stay inside the history's box.
    assert.equal(await page.evaluate(() => {
      const list = document.getElementById('history-list');
      return list.scrollWidth <= list.clientWidth;
    }), true);
    await page.click('#history-list .job:nth-child(3) [data-action="view"]');
    await page.evaluate(() => document.querySelector('#history-list .job:nth-child(3) .receipt').scrollIntoView());
    await screenshot(page, 'job-queue-label');

    await page.click('#tab-updates');
    await screenshot(page, 'updates');
    assert.deepEqual(await overflow(page), [], 'updates');
  } finally {
    await station.close();
  }
});

test('the top bar keeps one line: a long offline reason moves nothing under the pointer', async () => {
  const online = { ...STATUS, realtime: { available: true, connected: true, mode: 'relay', text: 'connected (relay)' }, pollState: { lastAt: STATUS.pollState.lastAt, lastError: null } };
  const station = await openSettings(browser, site, {
    config: { pairing: PAIRING, printers: PRINTERS, apiBaseUrl: BASE },
    status: online,
  });
  const { page } = station;
  // Where the bar, the tab rail and the pane are, and what the mark shows.
  const boxes = () =>
    page.evaluate(() => {
      const box = (selector) => {
        const { x, y, width, height } = document.querySelector(selector).getBoundingClientRect();
        return { x, y, width, height };
      };
      return { bar: box('.bar'), rail: box('.rail'), tab: box('#tab-updates'), pane: box('.pane:not([hidden])') };
    });
  try {
    await untilText(page, '#conn-mark', 'Online · connected (relay)');
    const before = await boxes();

    let reason = 'error sending request for url (https://yourrestaurant.quillmere.example/api/print-agents/jobs/next?wait=20): ';
    reason += 'client error (Connect): tcp connect error: Connection timed out (os error 110) ';
    reason = reason.padEnd(260, '-');
    const offline = `Offline -- ${reason}`;
    await station.push({ ...STATUS, realtime: { ...STATUS.realtime, mode: 'fallback' }, pollState: { lastAt: STATUS.pollState.lastAt, lastError: reason } });
    await untilText(page, '#conn-mark', offline);
    await screenshot(page, 'offline-long-reason');
    assert.deepEqual(await boxes(), before);

    // One line, cut with an ellipsis; the whole text on hover and on the Pairing tab.
    const mark = await page.evaluate(() => {
      const element = document.getElementById('conn-mark');
      const style = getComputedStyle(element);
      return {
        lines: Math.round(element.getBoundingClientRect().height / parseFloat(style.lineHeight)),
        cut: element.scrollWidth > element.clientWidth,
        ellipsis: style.textOverflow,
        title: element.title,
      };
    });
    assert.deepEqual(mark, { lines: 1, cut: true, ellipsis: 'ellipsis', title: offline });
    assert.deepEqual(await overflow(page), []);
    await page.click('#tab-pairing');
    await untilText(page, '#conn-detail', offline);
    assert.equal(await page.getAttribute('#conn-detail', 'class'), 'conn off');
    await screenshot(page, 'offline-pairing');
    assert.deepEqual(await overflow(page), [], 'pairing');
    // The long outlet name of the pairing is cut the same way and stays whole in its title; a
    // short one is never cut for the mark's sake.
    assert.equal(await page.getAttribute('#pair-text', 'title'), `${PAIRING.outletName} agent`);
    station.file = JSON.stringify({ pairing: { ...PAIRING, outletName: 'Test Kitchen' }, printers: PRINTERS, apiBaseUrl: BASE });
    await page.clock.runFor(5000);
    await untilText(page, '#pair-text', 'Test Kitchen agent');
    assert.equal(await page.evaluate(() => {
      const text = document.getElementById('pair-text');
      return text.scrollWidth <= text.clientWidth;
    }), true);
    assert.deepEqual(await boxes(), before);
  } finally {
    await station.close();
  }
});

test('keyboard: focus shows, the tab list follows the arrows, Enter submits', async () => {
  // main has reported, so its actions are on.
  const station = await openSettings(browser, site, {
    config: { pairing: null, printers: PRINTERS, apiBaseUrl: '' },
    status: { paired: false, update: STATUS.update },
  });
  const { page } = station;
  try {
    await page.focus('#tab-server');
    await page.keyboard.press('ArrowDown');
    await until(page, () => document.activeElement.id === 'tab-pairing' && !document.getElementById('pane-pairing').hidden, undefined, 'Pairing by arrow');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      const style = getComputedStyle(element);
      return {
        id: element.id,
        outline: style.outlineStyle,
        width: parseFloat(style.outlineWidth),
        color: style.outlineColor,
      };
    });
    assert.equal(focused.id, 'pair-code');
    assert.notEqual(focused.outline, 'none');
    assert.ok(focused.width >= 2);
    assert.equal(focused.color, 'rgb(77, 159, 255)');
    await page.keyboard.press('Tab');
    const button = await page.evaluate(() => ({
      id: document.activeElement.id,
      outline: getComputedStyle(document.activeElement).outlineStyle,
    }));
    assert.deepEqual(button, { id: 'pair-button', outline: 'solid' });
    await screenshot(page, 'focus');

    // Enter on a choice submits its form: the test print's first button.
    station.agentCommand = () => ({ ok: true, bytes: 10, target: 'BARRAW' });
    await page.click('#tab-test');
    await page.selectOption('#test-printer', 'p3');
    await page.focus('#test-printer');
    await page.keyboard.press('Enter');
    const request = await station.waitForEmit('agent-command');
    assert.deepEqual([request.type, request.language, request.printerId], ['test-print', 'tspl', 'p3']);
    await untilText(page, '#test-status', 'Sent 10 bytes (TSPL) to BARRAW.');

    // A button that was busy gets the focus back when its call has ended.
    station.agentCommand = () => ({ ok: true });
    await page.click('#tab-queue');
    await page.focus('#poll-button');
    await page.keyboard.press('Enter');
    await untilText(page, '#queue-status', 'Checked. See below or the tray menu for the result.');
    await until(page, () => document.activeElement?.id === 'poll-button', undefined, 'the focus back on the button');
  } finally {
    await station.close();
  }
});
