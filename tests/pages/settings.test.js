// The settings window in a real browser engine, over a fake shell, a fake main and a fake server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launchBrowser, openSettings, screenshot, serveSource, textOf, until, untilText } from './harness.js';

const HOSTILE = `<img src=x onerror="window.__pwned=1">Tom's & "co"`;
const PAIRING = { agentId: 'a1', outletId: 'o1', outletName: 'Main St', token: 'tok-1' };
const TIMED_OUT = 'Timed out waiting for the pellomar background process to respond.';
const KITCHEN = { id: 'p1', name: 'Kitchen', target: 'KITRAW', language: 'tspl', orientation: 'normal' };
const FRONT = { id: 'p2', name: 'Front', target: '10.0.0.5:9100', language: 'escpos', orientation: 'normal', paperWidth: '80' };
// Every report of main carries its update controller's status; this one before any check.
const IDLE = { state: 'idle', availableVersion: null, percent: null, checkedAt: null, reason: null, currentVersion: '0.3.2', busy: false, label: 'Check for updates...', message: 'Not checked yet. The station checks a minute after it starts, then every few hours.' };
const PAIRED_STATUS = { paired: true, lastUnpairReason: null, realtime: { available: true, connected: true, mode: 'relay', text: 'connected (relay)' }, pollState: { lastAt: '2026-12-13T11:59:00.000Z', lastError: null }, update: IDLE };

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

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

// Runs a scenario in a fresh window and closes it, failing on any script error of the page.
async function withSettings(options, scenario) {
  const station = await openSettings(browser, site, options);
  try {
    await scenario(station, station.page);
    assert.deepEqual(station.errors, []);
    assert.equal(await station.page.evaluate(() => window.__pwned), undefined, 'no markup from outside ran');
  } finally {
    await station.close();
  }
}

const statusLine = async (page, id) =>
  page.evaluate(
    (i) => ({ text: document.getElementById(i).textContent, kind: document.getElementById(i).className }),
    id,
  );
const isDisabled = (page, selector) => page.evaluate((s) => document.querySelector(s).disabled, selector);
const selectedTab = (page) => page.evaluate(() => document.querySelector('[role="tab"][aria-selected="true"]').dataset.tab);
const untilStatus = (page, id, text, kind) =>
  until(page, ([i, t, k]) => {
    const line = document.getElementById(i);
    return line.textContent === t && line.classList.contains(k);
  }, [id, text, kind], `#${id} to read ${JSON.stringify(text)} (${kind})`);

test('Server tab: a refused address saves nothing; a good one is saved as its origin', async () => {
  await withSettings({ config: null }, async (station, page) => {
    assert.equal(await selectedTab(page), 'server', 'no address saved: the page stays on Server');
    assert.equal(await page.getAttribute('#server-address', 'placeholder'), 'https://yourrestaurant.quillmere.example');
    await untilText(page, '#server-hint', "The web address this pellomar talks to: your restaurant's quillmere.example address, for example https://yourrestaurant.quillmere.example. Set it before pairing.");

    await page.fill('#server-address', 'localhost:3000');
    await page.press('#server-address', 'Enter');
    await untilStatus(page, 'server-status', 'This pellomar connects only to a quillmere.example address, like https://yourrestaurant.quillmere.example.', 'err');
    assert.equal(station.file, null);
    assert.deepEqual(station.emittedOf('config-changed'), []);

    await page.fill('#server-address', 'HTTP://LOCALHOST:3000/some/page?x=1');
    await page.press('#server-address', 'Enter');
    await untilStatus(page, 'server-status', 'Saved.', 'ok');
    assert.equal(station.config.apiBaseUrl, BASE);
    assert.deepEqual(station.emittedOf('config-changed'), [{ reason: 'api-base-url-changed' }]);
    assert.deepEqual(station.emittedOf('agent-command'), [], 'not paired: no check asked');
    await until(page, (v) => document.getElementById('server-address').value === v, BASE, 'the saved origin in the box');
  });
});

test('Server tab on a paired station: the same address keeps the pairing, another drops it', async () => {
  await withSettings({
    config: { pairing: PAIRING, printers: [], apiBaseUrl: BASE },
    status: PAIRED_STATUS,
  }, async (station, page) => {
    await untilText(page, '#pair-text', 'Main St agent');
    const reply = deferred();
    station.agentCommand = () => reply.promise;

    await page.fill('#server-address', 'http://localhost:3000/');
    await page.press('#server-address', 'Enter');
    const poll = await station.waitForEmit('agent-command');
    assert.equal(poll.type, 'poll-now');
    await untilStatus(page, 'server-status', 'Saved -- checking the new address...', 'ok');
    assert.equal(await isDisabled(page, '#server-save'), true, 'busy while main checks');
    // A reply to somebody else's request does not end the wait.
    await station.deliver('agent-command-result', { requestId: 'other', ok: true });
    assert.equal((await statusLine(page, 'server-status')).text, 'Saved -- checking the new address...');
    reply.resolve({ ok: true });
    await untilStatus(page, 'server-status', 'Saved.', 'ok');
    assert.equal(await isDisabled(page, '#server-save'), false);
    assert.deepEqual(station.config.pairing, PAIRING);

    // main does not answer: the wait ends after 15 s of the page's clock.
    station.agentCommand = () => undefined;
    await page.press('#server-address', 'Enter');
    await station.waitForEmit('agent-command', 2);
    await page.clock.runFor(14000);
    assert.equal((await statusLine(page, 'server-status')).text, 'Saved -- checking the new address...');
    await page.clock.runFor(1000);
    await untilStatus(page, 'server-status', TIMED_OUT, 'err');

    await page.fill('#server-address', 'http://shop.localhost:3000');
    await page.click('#server-save');
    await untilStatus(page, 'server-status', 'Saved. This device is un-paired now -- get a fresh code from the new address\u2019s own console and pair again.', 'ok');
    assert.equal(station.config.pairing, null);
    assert.equal(station.config.apiBaseUrl, 'http://shop.localhost:3000');
    assert.equal(station.emittedOf('agent-command').length, 2, 'no check for a dropped pairing');
    await untilText(page, '#pair-text', 'Not paired');
  });
});

test('Pairing tab: a bad code stays on screen, a good code pairs, un-pair un-pairs', async () => {
  await withSettings({ config: { pairing: null, printers: [], apiBaseUrl: BASE } }, async (station, page) => {
    await until(page, () => document.querySelector('[aria-selected="true"]').dataset.tab === 'pairing', undefined, 'the first run on Pairing');
    assert.equal(await page.isVisible('#first-run'), true);

    const answer = deferred();
    station.on('POST', '/api/print-agents/pair', () => answer.promise);
    await page.fill('#pair-code', ' 111 ');
    await page.press('#pair-code', 'Enter');
    await until(page, () => document.getElementById('pair-button').disabled, undefined, 'Pair to be busy');
    answer.resolve({ status: 400, body: { error: 'That code has expired. Get a new one.' } });
    await untilStatus(page, 'pairing-status', 'That code has expired. Get a new one.', 'err');
    assert.equal(await isDisabled(page, '#pair-button'), false);
    assert.equal(station.requests[0].body, '{"code":"111","name":"COUNTER-PC"}');
    // Later refreshes leave the failure on screen.
    await station.push({ paired: false });
    await page.clock.runFor(5000);
    await station.push({ paired: false });
    assert.equal((await statusLine(page, 'pairing-status')).text, 'That code has expired. Get a new one.');
    // The first-run tab choice is made once.
    await page.click('#tab-server');
    await page.clock.runFor(5000);
    assert.equal(await selectedTab(page), 'server');
    await page.click('#tab-pairing');

    // An empty box does nothing.
    await page.fill('#pair-code', '  ');
    await page.press('#pair-code', 'Enter');
    assert.equal(station.requests.length, 1);

    const pairing = { ...PAIRING, outletName: HOSTILE };
    station.on('POST', '/api/print-agents/pair', { status: 200, body: pairing });
    await page.fill('#pair-code', '123456');
    await page.click('#pair-button');
    await untilStatus(page, 'pairing-status', `Paired: ${HOSTILE}`, 'ok');
    assert.deepEqual(station.config.pairing, pairing);
    assert.deepEqual(station.emittedOf('config-changed'), [{ reason: 'paired' }]);
    await untilText(page, '#pair-text', `${HOSTILE} agent`);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    assert.equal(await page.evaluate(() => document.getElementById('pair-dot').classList.contains('on')), true);
    assert.equal(await page.isVisible('#first-run'), false);
    assert.equal(await page.inputValue('#pair-code'), '123456', 'the code box is not cleared');

    await page.click('#unpair-button');
    await untilStatus(page, 'pairing-status', 'Un-paired. Enter a new code above to pair again.', 'ok');
    assert.equal(station.config.pairing, null);
    assert.deepEqual(station.emittedOf('config-changed').at(-1), { reason: 'unpaired-explicit' });
    await untilText(page, '#pair-text', 'Not paired');
    assert.equal(await page.evaluate(() => document.getElementById('pair-dot').classList.contains('on')), false);
  });
});

test('Pairing tab: an automatic un-pairing is announced once, with the server\u2019s words', async () => {
  await withSettings({
    config: { pairing: null, apiBaseUrl: BASE },
    status: { paired: false, lastUnpairReason: null },
  }, async (station, page) => {
    const sentence = `This device was automatically un-paired -- the server said: ${HOSTILE}. Enter a new code above to pair again.`;
    await station.push({ paired: false, lastUnpairReason: HOSTILE });
    await untilStatus(page, 'pairing-status', sentence, 'err');
    // A pairing attempt's failure is not overwritten by later refreshes of the same reason.
    station.on('POST', '/api/print-agents/pair', { fail: 'error sending request: connection refused' });
    await page.fill('#pair-code', '42');
    await page.press('#pair-code', 'Enter');
    await untilStatus(page, 'pairing-status', 'Could not reach http://localhost:3000 -- is the server running? (error sending request: connection refused)', 'err');
    await station.push({ paired: false, lastUnpairReason: HOSTILE });
    await page.clock.runFor(5000);
    assert.match((await statusLine(page, 'pairing-status')).text, /^Could not reach/);
  });
});

test('Printer tab: add, edit and remove a printer, with the pills following the checks', async () => {
  await withSettings({ config: { pairing: null, printers: [KITCHEN], apiBaseUrl: BASE } }, async (station, page) => {
    const check = deferred();
    station.connectivity = () => check.promise;
    await page.click('#tab-printer');
    await untilText(page, '#printer-list .pill', 'checking...');
    assert.equal(await isDisabled(page, '#printer-refresh'), true);
    assert.deepEqual(station.callsOf('check_printer_connectivity'), [{ printers: [{ id: 'p1', target: 'KITRAW' }] }]);
    check.resolve({ p1: { kind: 'share', ok: true, detail: 'Found among this PC\'s CUPS queues (KITRAW).' } });
    await untilText(page, '#printer-list .pill', 'Found');
    assert.equal(await page.getAttribute('#printer-list .pill', 'title'), 'Found among this PC\'s CUPS queues (KITRAW).');
    assert.equal(await isDisabled(page, '#printer-refresh'), false);
    // The 5-second refresh never checks again by itself.
    await page.clock.runFor(10000);
    assert.equal(station.callsOf('check_printer_connectivity').length, 1);

    // Add: a refused form stays open with its sentence.
    await page.click('#printer-add');
    await untilText(page, '#printer-form-title', 'Add a printer');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'printer-name');
    await page.press('#printer-name', 'Enter');
    await untilStatus(page, 'printer-form-status', 'Give this printer a name.', 'err');
    assert.equal(await page.isVisible('#printer-form'), true);

    // The installed printers fill the target with what the print commands need.
    station.installed = [
      { name: 'SP310 RAW', displayName: 'SP310 RAW', isDefault: false, shareName: 'SP310RAW' },
      { name: 'Office', displayName: 'Office', isDefault: true, shareName: null },
    ];
    await page.click('#printer-search');
    await untilStatus(page, 'printer-search-status', '2 printer(s) found.', 'ok');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#printer-installed option')].map((o) => [o.value, o.textContent])), [
      ['', '-- Select a printer --'],
      ['SP310RAW', 'SP310 RAW (shared as SP310RAW)'],
      ['Office', 'Office (default)'],
    ]);
    await page.selectOption('#printer-installed', 'SP310RAW');
    assert.equal(await page.inputValue('#printer-target'), 'SP310RAW');
    await page.selectOption('#printer-installed', 'Office');
    assert.equal(await page.inputValue('#printer-target'), 'Office');

    await page.fill('#printer-name', `  ${HOSTILE}  `);
    await page.fill('#printer-target', ' 10.0.0.5:9100 ');
    await page.selectOption('#printer-language', 'escpos');
    await page.selectOption('#printer-width', '80');
    await page.selectOption('#printer-orientation', 'flipped');
    await page.press('#printer-name', 'Enter');
    await until(page, () => document.getElementById('printer-form').hidden, undefined, 'the form to close');
    const added = station.config.printers[1];
    assert.deepEqual({ ...added, id: 'new' }, { id: 'new', name: HOSTILE, target: '10.0.0.5:9100', language: 'escpos', orientation: 'flipped', paperWidth: '80' });
    assert.deepEqual(station.emittedOf('config-changed'), [{ reason: 'printer-changed' }]);
    await until(page, () => document.querySelectorAll('#printer-list .printer').length === 2, undefined, 'two rows');
    assert.equal(await textOf(page, '#printer-list .printer:nth-child(2) b'), HOSTILE);
    assert.equal(await textOf(page, '#printer-list .printer:nth-child(2) .printer-details'), '10.0.0.5:9100 (escpos) · flipped · 80 mm');
    assert.equal(await textOf(page, '#printer-list .printer:nth-child(2) .pill'), '--');
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);

    // Refresh status checks both.
    station.connectivity = ({ printers }) =>
      Object.fromEntries(printers.map(({ id, target }) => [id, id === 'p1'
        ? { kind: 'share', ok: false, detail: `Not found among this PC's CUPS queues (${target}).` }
        : { kind: 'network', ok: false, detail: `Could not reach ${target} within 3s.` }]));
    await page.click('#printer-refresh');
    await untilText(page, '#printer-list .printer:nth-child(2) .pill', 'Unreachable');
    assert.equal(await textOf(page, '#printer-list .printer:nth-child(1) .pill'), 'Not found');

    // Edit in place.
    await page.click('#printer-list .printer:nth-child(2) [data-action="edit"]');
    await untilText(page, '#printer-form-title', 'Edit printer');
    assert.deepEqual(
      await page.evaluate(() => ['printer-name', 'printer-target', 'printer-language', 'printer-width', 'printer-orientation'].map((id) => document.getElementById(id).value)),
      [HOSTILE, '10.0.0.5:9100', 'escpos', '80', 'flipped'],
    );
    await page.fill('#printer-name', 'Front desk');
    await page.selectOption('#printer-width', '');
    await page.click('#printer-save');
    await until(page, () => document.getElementById('printer-form').hidden, undefined, 'the form to close');
    assert.deepEqual(station.config.printers.map((p) => p.name), ['Kitchen', 'Front desk']);
    assert.equal(station.config.printers[1].id, added.id);
    assert.equal('paperWidth' in station.config.printers[1], false);
    await untilText(page, '#printer-list .printer:nth-child(2) b', 'Front desk');

    // A printer that another window removed meanwhile cannot be saved.
    await page.click('#printer-list .printer:nth-child(1) [data-action="edit"]');
    await untilText(page, '#printer-form-title', 'Edit printer');
    station.file = JSON.stringify({ ...station.config, printers: station.config.printers.slice(1) });
    await page.click('#printer-save');
    await untilStatus(page, 'printer-form-status', 'That printer no longer exists -- reopen Settings and try again.', 'err');
    assert.equal(await page.isVisible('#printer-form'), true);

    // Removing the printer open in the form closes the form.
    await page.click('#printer-cancel');
    assert.equal(await page.isVisible('#printer-form'), false);
    await page.clock.runFor(5000);
    await untilText(page, '#printer-list .printer:nth-child(1) b', 'Front desk');
    await page.click('#printer-list .printer:nth-child(1) [data-action="edit"]');
    await until(page, () => document.getElementById('printer-name').value === 'Front desk', undefined, 'the form filled');
    await page.click('#printer-list .printer:nth-child(1) [data-action="remove"]');
    await untilText(page, '#printer-list', 'No printers configured yet. Add the one at your counter, and the one in the kitchen if you have it.');
    assert.equal(await page.isVisible('#printer-form'), false);
    assert.deepEqual(station.config.printers, []);
  });
});

// Every text the owner can meet in the window as it is now: what shows, the tooltips,
// placeholders and accessible names, and the entries of every choice.
const wordsOnScreen = (page) =>
  page.evaluate(() => {
    const words = [document.title, ...document.body.innerText.split('\n')];
    for (const element of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      words.push(element.title, element.placeholder ?? '', element.getAttribute('aria-label') ?? '');
    }
    for (const option of document.querySelectorAll('option')) words.push(option.textContent);
    return words.filter((word) => word !== '');
  });

// Opens every tab, the printer form with its search and an empty-target refusal, and answers
// everything the owner could read on the way.
async function walkEveryTab(station, page) {
  const words = [];
  for (const tab of ['server', 'pairing', 'printer', 'test', 'queue', 'updates']) {
    await page.click(`#tab-${tab}`);
    if (tab === 'printer') {
      await until(page, () => [...document.querySelectorAll('#printer-list .pill')].every((p) => p.title !== ''), undefined, 'the pills');
      words.push(...(await wordsOnScreen(page)));
      await page.click('#printer-add');
      await page.click('#printer-search');
      await untilStatus(page, 'printer-search-status', '1 printer(s) found.', 'ok');
      await page.selectOption('#printer-installed', { index: 1 });
      await page.fill('#printer-name', 'Bar');
      await page.fill('#printer-target', '   ');
      await page.click('#printer-save');
      await until(page, () => document.getElementById('printer-form-status').textContent !== '', undefined, 'the refusal');
    }
    words.push(...(await wordsOnScreen(page)));
  }
  return words;
}

test('the window names the printers of this PC as its system does: CUPS queues on Linux', async () => {
  const words = {
    linux: {
      label: 'CUPS queue name or host:port',
      hint: 'a CUPS queue name',
      refusal: 'Enter a CUPS queue name or host:port for this printer.',
      shares: 'CUPS queues',
      installed: { name: 'Bar_RAW', displayName: 'Bar_RAW', isDefault: false, shareName: 'Bar_RAW' },
    },
    windows: {
      label: 'Share name or host:port',
      hint: 'a Windows share name',
      refusal: 'Enter a share name or host:port for this printer.',
      shares: 'shared printers',
      installed: { name: 'SP310 RAW', displayName: 'SP310 RAW', isDefault: false, shareName: 'SP310RAW' },
    },
  };
  // A shell that does not say gets the Windows words.
  for (const platform of ['linux', 'windows', null]) {
    const expected = words[platform ?? 'windows'];
    await withSettings({
      config: { pairing: PAIRING, printers: [KITCHEN, FRONT], apiBaseUrl: BASE },
      status: PAIRED_STATUS,
      platform,
    }, async (station, page) => {
      station.connectivity = () => ({
        p1: { kind: 'share', ok: true, detail: `Found among this PC's ${expected.shares} (KITRAW).` },
        p2: { kind: 'network', ok: true, detail: 'Reachable at 10.0.0.5:9100.' },
      });
      station.installed = [expected.installed];
      const seen = await walkEveryTab(station, page);
      const shareWords = seen.filter((word) => /share name|shared printer/i.test(word));
      if (platform === 'linux') assert.deepEqual(shareWords, []);
      else assert.notDeepEqual(shareWords, []);
      assert.equal(await page.textContent('label[for="printer-target"]'), expected.label);
      assert.match(await textOf(page, '#printers-hint'), new RegExp(`Each one is ${expected.hint} \\(e\\.g\\. SP310RAW\\)`));
      assert.equal(await textOf(page, '#printer-form-status'), expected.refusal);
      assert.equal(station.callsOf('app.platform').length, 1);
    });
  }
});

test('Printer tab: failures leave the list as it was', async () => {
  const hostilePrinter = { id: 'h1', name: HOSTILE, target: HOSTILE, language: 'tspl', orientation: 'normal' };
  await withSettings({ config: { printers: [hostilePrinter, FRONT] } }, async (station, page) => {
    station.connectivity = () => Promise.reject('invalid args `printers` for command `check_printer_connectivity`: boom');
    await page.click('#tab-printer');
    await until(page, () => [...document.querySelectorAll('#printer-list .pill')].map((p) => p.textContent).join() === '--,--', undefined, 'pills back to --');
    assert.equal(await textOf(page, '#printer-list .printer:nth-child(1) b'), HOSTILE);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);

    // A search that fails keeps the choice and says why.
    station.handlers.list_printers = () => {
      throw 'list failed';
    };
    await page.click('#printer-add');
    await page.click('#printer-search');
    await untilStatus(page, 'printer-search-status', 'list failed', 'err');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#printer-installed option').length), 1);

    // A store that cannot read the file refuses, and the form says so.
    station.handlers.read_config_file = () => {
      throw '/data/pellomar-config.json: Permission denied (os error 13)';
    };
    const before = station.file;
    await page.fill('#printer-name', 'X');
    await page.fill('#printer-target', 'X');
    await page.click('#printer-save');
    await untilStatus(page, 'printer-form-status', 'Settings not saved: the settings file could not be read (/data/pellomar-config.json: Permission denied (os error 13)).', 'err');
    assert.equal(station.file, before);

    // A failed removal changes nothing and shows nothing.
    station.handlers.write_config_file = () => {
      throw 'disk full';
    };
    delete station.handlers.read_config_file;
    await page.click('#printer-list .printer:nth-child(2) [data-action="remove"]');
    await page.clock.runFor(5000);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#printer-list .printer').length), 2);
  });
});

test('Test print tab: answered, refused and timed out', async () => {
  await withSettings({
    config: { pairing: PAIRING, printers: [KITCHEN, FRONT], apiBaseUrl: BASE },
    status: PAIRED_STATUS,
  }, async (station, page) => {
    await page.click('#tab-test');
    await until(page, () => document.querySelectorAll('#test-printer option').length === 2, undefined, 'two printers to choose');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#test-printer option')].map((o) => o.textContent)), ['Kitchen (KITRAW)', 'Front (10.0.0.5:9100)']);
    await page.selectOption('#test-printer', 'p2');

    const reply = deferred();
    station.agentCommand = () => reply.promise;
    await page.click('#test-escpos');
    const request = await station.waitForEmit('agent-command');
    assert.deepEqual(request, { type: 'test-print', language: 'escpos', printerId: 'p2', requestId: request.requestId });
    assert.match(request.requestId, /^\d+-[0-9a-z]+$/);
    assert.deepEqual([await isDisabled(page, '#test-escpos'), await isDisabled(page, '#test-tspl')], [true, true]);
    reply.resolve({ ok: true, bytes: 412, target: '10.0.0.5:9100' });
    await untilStatus(page, 'test-status', 'Sent 412 bytes (ESC/POS) to 10.0.0.5:9100.', 'ok');
    assert.deepEqual([await isDisabled(page, '#test-escpos'), await isDisabled(page, '#test-tspl')], [false, false]);
    // A redraw keeps the chosen printer.
    await page.clock.runFor(5000);
    assert.equal(await page.inputValue('#test-printer'), 'p2');

    station.agentCommand = () => ({ ok: false, error: `${HOSTILE}: Could not connect within 5 s.` });
    await page.click('#test-tspl');
    await untilStatus(page, 'test-status', `${HOSTILE}: Could not connect within 5 s.`, 'err');
    assert.equal(station.emittedOf('agent-command').at(-1).language, 'tspl');

    station.agentCommand = () => undefined;
    await page.press('#test-printer', 'Enter');
    await station.waitForEmit('agent-command', 3);
    await page.clock.runFor(15000);
    await untilStatus(page, 'test-status', TIMED_OUT, 'err');
  });
});

test('Test print tab without printers shows main\u2019s sentence', async () => {
  await withSettings({ config: { printers: [] }, status: { paired: false, update: IDLE } }, async (station, page) => {
    await page.click('#tab-test');
    await untilText(page, '#test-printer', 'No printers configured -- add one in the Printer tab');
    station.agentCommand = () => ({ ok: false, error: 'No printer configured. Open Settings -> Printer and add one first.' });
    await page.click('#test-tspl');
    await untilStatus(page, 'test-status', 'No printer configured. Open Settings -> Printer and add one first.', 'err');
    assert.equal('printerId' in station.emittedOf('agent-command')[0], false);
  });
});

const HISTORY = [
  { jobId: 'j1', printerName: 'Kitchen', documentType: 'kot', status: 'printed', createdAt: '2026-12-13T11:50:00.000Z', payload: { kotNumber: 12, destination: 'Grill', items: [{ text: '2 x Soup' }] } },
  { jobId: 'j2', printerName: HOSTILE, documentType: HOSTILE, status: 'failed', error: HOSTILE, createdAt: '2026-12-13T11:40:00.000Z', payload: { note: HOSTILE } },
  { jobId: 'j3', printerName: 'Front', documentType: 'bill', status: 'claimed', createdAt: '2026-12-13T11:30:00.000Z', payload: { invoiceLabel: 'INV-1', items: [] } },
];

test('Job queue tab: the history, its previews and a reprint', async () => {
  await withSettings({
    config: { pairing: PAIRING, printers: [KITCHEN], apiBaseUrl: BASE },
    status: PAIRED_STATUS,
  }, async (station, page) => {
    assert.equal(await textOf(page, '#history-list'), 'Open this tab to load it.');
    const history = deferred();
    station.on('GET', '/api/print-agents/jobs/history', () => history.promise);
    await page.click('#tab-queue');
    await untilText(page, '#history-list', 'Loading...');
    history.resolve({ status: 200, body: { jobs: HISTORY } });
    await until(page, () => document.querySelectorAll('#history-list .job').length === 3, undefined, 'three rows');
    station.on('GET', '/api/print-agents/jobs/history', { status: 200, body: { jobs: HISTORY } });

    const rows = await page.evaluate(() => [...document.querySelectorAll('#history-list .job')].map((row) => ({
      what: row.querySelector('.job-what').textContent,
      when: row.querySelector('.job-when').textContent,
      buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
    })));
    assert.deepEqual(rows, [
      { what: 'KOT Kitchen', when: 'printed · 13/12/2026, 11:50:00', buttons: ['View', 'Reprint'] },
      { what: `${HOSTILE} ${HOSTILE} · ${HOSTILE}`, when: 'FAILED · 13/12/2026, 11:40:00', buttons: ['View', 'Reprint'] },
      { what: 'bill Front', when: 'claimed · 13/12/2026, 11:30:00', buttons: ['View'] },
    ]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);

    // A known shape is drawn as a ticket; an unknown one as text.
    const view = (n) => page.click(`#history-list .job:nth-child(${n}) [data-action="view"]`);
    await view(1);
    await untilText(page, '#history-list .job:nth-child(1) [data-action="view"]', 'Hide');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#history-list .job:nth-child(1) .receipt .rl, #history-list .job:nth-child(1) .receipt .rt')].map((e) => e.textContent)), ['KOT #12', 'Grill', '2 x Soup']);
    await view(2);
    await untilText(page, '#history-list .job:nth-child(2) pre.preview', JSON.stringify({ note: HOSTILE }, null, 2));
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    await view(1);
    await untilText(page, '#history-list .job:nth-child(1) [data-action="view"]', 'View');
    assert.equal(await page.isVisible('#history-list .job:nth-child(1) .job-detail'), false);

    // A reprint is queued and the list reloads 1.5 s later.
    const reprint = deferred();
    station.on('POST', '/api/print-agents/jobs/j1/reprint', () => reprint.promise);
    const button = '#history-list .job:nth-child(1) [data-action="reprint"]';
    await page.click(button);
    await untilText(page, button, 'Reprinting...');
    assert.equal(await isDisabled(page, button), true);
    reprint.resolve({ status: 200, body: { queued: true } });
    await untilText(page, button, 'Queued');
    const loads = () => station.requests.filter((r) => r.url.endsWith('/jobs/history')).length;
    const before = loads();
    await page.clock.runFor(1400);
    assert.equal(loads(), before);
    await page.clock.runFor(100);
    await until(page, () => document.querySelector('#history-list .job [data-action="reprint"]')?.textContent === 'Reprint', undefined, 'the list reloaded');
    assert.equal(loads(), before + 1);

    // A refused reprint shows its reason on the button for 2.5 s.
    station.on('POST', '/api/print-agents/jobs/j2/reprint', { status: 409, body: { error: 'This job is too old to print again, sorry about that.' } });
    const second = '#history-list .job:nth-child(2) [data-action="reprint"]';
    await page.click(second);
    await untilText(page, second, 'This job is too old to print again, sorr');
    await page.clock.runFor(2500);
    await untilText(page, second, 'Reprint');
    assert.equal(await isDisabled(page, second), false);
    assert.equal(loads(), before + 1, 'a failed reprint does not reload');
  });
});

test('Job queue tab: check for a job, the status rows, and a history that fails', async () => {
  const status = {
    ...PAIRED_STATUS,
    lastPrint: { at: '2026-12-13T11:58:00.000Z', language: 'escpos', ok: false, detail: `${HOSTILE}: Paper out` },
  };
  await withSettings({
    config: { pairing: PAIRING, printers: [], apiBaseUrl: BASE },
    status,
  }, async (station, page) => {
    station.on('GET', '/api/print-agents/jobs/history', { status: 500, body: '<html>' });
    await page.click('#tab-queue');
    await untilText(page, '#history-list', 'Could not load print history (HTTP 500).');
    await untilText(page, '#last-print', `ESCPOS ${HOSTILE}: Paper outFAILED · 11:58:00`);
    assert.equal(await textOf(page, '#alerts'), 'connected (relay)');
    assert.equal(await textOf(page, '#conn-mark'), 'Online · connected (relay)');

    station.on('GET', '/api/print-agents/jobs/history', { status: 200, body: { jobs: [] } });
    const reply = deferred();
    station.agentCommand = () => reply.promise;
    await page.click('#poll-button');
    assert.equal((await station.waitForEmit('agent-command')).type, 'poll-now');
    assert.equal(await isDisabled(page, '#poll-button'), true);
    reply.resolve({ ok: true });
    await untilStatus(page, 'queue-status', 'Checked. See below or the tray menu for the result.', 'ok');
    await untilText(page, '#history-list', 'No print jobs yet.');

    station.agentCommand = () => undefined;
    station.on('GET', '/api/print-agents/jobs/history', { fail: 'error sending request: connection refused' });
    await page.click('#poll-button');
    await station.waitForEmit('agent-command', 2);
    await page.clock.runFor(15000);
    await untilStatus(page, 'queue-status', TIMED_OUT, 'err');
    await untilText(page, '#history-list', 'error sending request: connection refused');

    // The connection mark follows main's pushes.
    await station.push({ paired: true, realtime: { mode: 'fallback', available: true, connected: false, text: '' }, pollState: { lastAt: '2026-12-13T12:00:10.000Z', lastError: 'Could not fetch the next job (HTTP 503).' } });
    await untilText(page, '#conn-mark', 'Offline -- Could not fetch the next job (HTTP 503).');
    assert.equal(await page.evaluate(() => document.getElementById('conn-mark').className), 'mark off');
    assert.equal(await textOf(page, '#alerts'), 'connecting...');
  });
});

const update = (fields) => ({ ...PAIRED_STATUS, update: { availableVersion: null, percent: null, reason: null, currentVersion: '0.3.2', label: 'Check for updates...', ...fields } });

test('Updates tab: the states of the update controller, and a check asked for', async () => {
  await withSettings({
    config: { pairing: PAIRING, apiBaseUrl: BASE },
    status: { ...PAIRED_STATUS, update: null },
  }, async (station, page) => {
    await page.click('#tab-updates');
    await untilStatus(page, 'update-status', 'Waiting for the station to start...', 'ok');
    await untilText(page, '#version', '0.3.2');
    assert.equal(await isDisabled(page, '#update-button'), true, 'nothing would answer a check before main reports');

    await station.push(update({ state: 'waiting', busy: true, message: 'Version 0.4.0 is ready; it installs when nothing is printing.', checkedAt: '2026-12-13T11:00:00.000Z' }));
    await untilText(page, '#update-button', 'Waiting to restart...');
    assert.equal(await isDisabled(page, '#update-button'), true);
    assert.equal(await textOf(page, '#update-checked'), 'Last checked 13/12/2026, 11:00:00');

    await station.push(update({ state: 'downloading', busy: true, percent: 40, message: 'Downloading version 0.4.0 (40%)...' }));
    await untilText(page, '#update-button', 'Working...');

    await station.push(update({ state: 'failed', busy: false, message: `Update failed: ${HOSTILE}`, checkedAt: '2026-12-13T11:30:00.000Z' }));
    await untilStatus(page, 'update-status', `Update failed: ${HOSTILE}`, 'err');
    assert.equal(await textOf(page, '#update-button'), 'Check for updates');

    // A run already under way.
    const reply = deferred();
    station.agentCommand = () => reply.promise;
    await page.click('#update-button');
    assert.equal((await station.waitForEmit('agent-command')).type, 'check-update');
    await untilStatus(page, 'update-status', 'Checking for updates...', 'ok');
    assert.equal(await isDisabled(page, '#update-button'), true);
    reply.resolve({ ok: true, started: false });
    await untilStatus(page, 'update-status', 'An update check is already under way.', 'ok');
    assert.equal(await isDisabled(page, '#update-button'), false);

    // No answer from main.
    station.agentCommand = () => undefined;
    await page.click('#update-button');
    await station.waitForEmit('agent-command', 2);
    await page.clock.runFor(15000);
    await untilStatus(page, 'update-status', TIMED_OUT, 'err');

    // A new state of the controller replaces the page's own line.
    await station.push(update({ state: 'up-to-date', busy: false, message: 'Up to date. Version 0.3.2 is the newest.', checkedAt: '2026-12-13T12:00:15.000Z' }));
    await untilStatus(page, 'update-status', 'Up to date. Version 0.3.2 is the newest.', 'ok');
  });
});

test('Updates tab: every check shows its outcome, also one equal to the last', async () => {
  const UNREACHABLE = 'Could not update: the update address could not be reached (check this PC\u2019s internet connection).';
  const UP_TO_DATE = 'Up to date. Version 0.3.2 is the newest.';
  const DEV_RUN = 'Updates are not checked in a development run.';
  // Each click's check ends as the controller's next push says; a development run sets no check time.
  const checks = [
    { state: 'failed', message: UNREACHABLE, kind: 'err', checkedAt: '2026-12-13T12:00:01.000Z' },
    { state: 'failed', message: UNREACHABLE, kind: 'err', checkedAt: '2026-12-13T12:00:02.000Z', screenshot: 'updates-two-failures' },
    { state: 'up-to-date', message: UP_TO_DATE, kind: 'ok', checkedAt: '2026-12-13T12:00:03.000Z' },
    { state: 'up-to-date', message: UP_TO_DATE, kind: 'ok', checkedAt: '2026-12-13T12:00:04.000Z' },
    { state: 'disabled', message: DEV_RUN, kind: 'ok', checkedAt: null },
    { state: 'disabled', message: DEV_RUN, kind: 'ok', checkedAt: null },
  ];
  await withSettings({
    config: { pairing: PAIRING, apiBaseUrl: BASE },
    status: PAIRED_STATUS,
  }, async (station, page) => {
    station.agentCommand = () => ({ ok: true, started: true });
    await page.click('#tab-updates');
    await station.push(update({ state: 'failed', busy: false, message: UNREACHABLE, checkedAt: '2026-12-13T11:59:00.000Z' }));
    await untilStatus(page, 'update-status', UNREACHABLE, 'err');

    for (const [index, check] of checks.entries()) {
      const what = `check ${index + 1}`;
      const reads = station.callsOf('get_agent_status').length;
      await page.click('#update-button');
      await station.waitForEmit('agent-command', index + 1);
      // The click's own refresh still reads the status from before the check.
      for (let i = 0; i < 750 && station.callsOf('get_agent_status').length === reads; i += 1) await new Promise((r) => setTimeout(r, 20));
      await until(page, () => !document.getElementById('update-button').disabled, undefined, `${what}: the button back`);
      assert.deepEqual(await statusLine(page, 'update-status'), { text: 'Checking for updates...', kind: 'status ok' }, what);

      await station.push(
        update({ state: check.state, busy: false, message: check.message, checkedAt: check.checkedAt }),
      );
      await untilStatus(page, 'update-status', check.message, check.kind);
      await page.clock.runFor(5000);
      assert.equal((await statusLine(page, 'update-status')).text, check.message, `${what}: kept through the next refresh`);
      if (check.screenshot) {
        assert.equal(await textOf(page, '#update-checked'), 'Last checked 13/12/2026, 12:00:02');
        await screenshot(page, check.screenshot);
      }
    }
  });
});

// The record as the native side stores it once main's page has ended: the configuration's fields
// and the last print stay, what the page knew of its live state goes.
const pageEnded = (last) => ({
  ...last,
  pollLabel: 'Job queue: starting...',
  realtimeLabel: 'Instant job alerts: starting...',
  pollState: null,
  realtime: null,
  updateLabel: '',
  updateBusy: false,
  update: null,
});

test('while main\u2019s page is loaded again, the actions it carries out are off until it reports', async () => {
  const report = {
    ...PAIRED_STATUS,
    hasPrinters: true,
    pairedLabel: 'Paired: Main St',
    pollLabel: 'Job queue: checked 11:59',
    realtimeLabel: 'Instant job alerts: connected',
    printerLabel: 'Printers: Kitchen',
    lastPrintLabel: 'Last print: TSPL printed 11:58',
    lastPrint: { at: '2026-12-13T11:58:00.000Z', language: 'tspl', ok: true, detail: '220 bytes to KITRAW (Kitchen)' },
    updateLabel: 'Check for updates...',
    updateBusy: false,
  };
  const actions = ['#test-tspl', '#test-escpos', '#poll-button', '#update-button'];
  const disabled = (page) => page.evaluate((list) => list.map((s) => document.querySelector(s).disabled), actions);
  await withSettings({
    config: { pairing: PAIRING, printers: [KITCHEN], apiBaseUrl: BASE },
    status: report,
  }, async (station, page) => {
    await untilText(page, '#alerts', 'connected (relay)');
    assert.deepEqual(await disabled(page), [false, false, false, false]);

    // A test print and a check under way when the page ends still meet their time limit; their
    // buttons stay off after it. (Halfway between two 5-second refreshes, so that only the
    // actions' own refreshes draw the buttons when the limit is met.)
    await page.clock.runFor(2500);
    station.agentCommand = () => undefined;
    await page.click('#tab-test');
    await page.click('#test-tspl');
    await station.waitForEmit('agent-command', 1);
    await page.click('#tab-queue');
    await page.click('#poll-button');
    await station.waitForEmit('agent-command', 2);
    await station.push(pageEnded(report));
    await until(page, () => document.getElementById('update-button').disabled, undefined, 'the Updates button off');
    station.on('GET', '/api/print-agents/jobs/history', { status: 200, body: { jobs: [] } });
    await page.clock.runFor(15000);
    await untilStatus(page, 'test-status', TIMED_OUT, 'err');
    await untilStatus(page, 'queue-status', TIMED_OUT, 'err');
    // The check's last step reloads the history.
    await untilText(page, '#history-list', 'No print jobs yet.');
    assert.deepEqual(await disabled(page), [true, true, true, true]);
    // As the tray reads it, not as a failure.
    assert.equal(await textOf(page, '#alerts'), 'starting...');
    assert.equal(await page.evaluate(() => document.getElementById('alerts').className), '');
    await screenshot(page, 'queue-while-main-starts-again');
    await page.click('#tab-updates');
    await untilStatus(page, 'update-status', 'Waiting for the station to start...', 'ok');
    await screenshot(page, 'updates-while-main-starts-again');

    // Enter on the printer choice sends nothing either, before or after a 5-second refresh.
    await page.click('#tab-test');
    await page.press('#test-printer', 'Enter');
    await page.clock.runFor(5000);
    await page.press('#test-printer', 'Enter');
    assert.deepEqual(await disabled(page), [true, true, true, true]);
    assert.equal(station.emittedOf('agent-command').length, 2);

    // The reloaded page's first report puts them back.
    await station.push(report);
    await until(page, () => !document.getElementById('update-button').disabled, undefined, 'the Updates button on');
    assert.deepEqual(await disabled(page), [false, false, false, false]);
    station.agentCommand = () => ({ ok: true, bytes: 220, target: 'KITRAW' });
    await page.press('#test-printer', 'Enter');
    await untilStatus(page, 'test-status', 'Sent 220 bytes (TSPL) to KITRAW.', 'ok');
    assert.equal(station.emittedOf('agent-command').length, 3);
  });
});
