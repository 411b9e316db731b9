import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from './fakes/shell.js';

// A file store behind read_config_file / write_config_file; `file` null means no file.
function installFileShell({ file = null, isDev = false } = {}) {
  const store = { file, readFailure: null, writeFailure: null, writes: [] };
  const shell = installFakeShell({
    handlers: {
      is_dev: () => isDev,
      read_config_file: () => {
        if (store.readFailure !== null) throw store.readFailure;
        return store.file;
      },
      write_config_file: ({ text }) => {
        if (store.writeFailure !== null) throw store.writeFailure;
        store.writes.push(text);
        store.file = text;
        return null;
      },
    },
  });
  return { shell, store };
}

// Each page keeps its own module state; a fresh import is a fresh page.
let pageCount = 0;
const freshConfigModule = () => import(`../../src/shared/config.js?page=${++pageCount}`);

beforeEach((t) => {
  t.mock.method(console, 'warn', () => {});
});

const KITCHEN_ENTRY = { id: 'k', name: 'Kitchen', target: 'SP310RAW', language: 'tspl', orientation: 'normal' };

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test('a fresh installed build: defaults, then the exact file text of the first save', async () => {
  const { store } = installFileShell();
  const config = await freshConfigModule();
  assert.deepEqual(await config.load(), { pairing: null, printers: [], apiBaseUrl: '' });
  assert.equal(config.readError(), null);

  const saved = await config.save({ autoLaunchDefaultApplied: true });
  assert.deepEqual(saved, { pairing: null, printers: [], apiBaseUrl: '', autoLaunchDefaultApplied: true });
  assert.equal(
    store.file,
    '{\n  "pairing": null,\n  "printers": [],\n  "apiBaseUrl": "",\n  "autoLaunchDefaultApplied": true\n}',
  );
});

test('a development run defaults to the development server', async () => {
  installFileShell({ isDev: true });
  const config = await freshConfigModule();
  assert.equal(await config.isDevBuild(), true);
  assert.equal((await config.load()).apiBaseUrl, 'http://localhost:3000');
});

test('isDevBuild is asked once, and a failed question counts as an installed build', async () => {
  const { shell } = installFileShell();
  shell.handlers.is_dev = () => {
    throw 'no such command';
  };
  const config = await freshConfigModule();
  assert.equal(await config.isDevBuild(), false);
  shell.handlers.is_dev = () => true;
  assert.equal(await config.isDevBuild(), false);
  await config.load();
  assert.equal(shell.callsOf('is_dev').length, 1);

  shell.handlers.is_dev = () => 'true';
  const other = await freshConfigModule();
  assert.equal(await other.isDevBuild(), false, 'only exactly true means a development run');
});

test('the legacy printer is carried forward until a save stores it', async () => {
  const { store } = installFileShell({ file: '{"testPrinterShare":"SP310RAW"}' });
  const config = await freshConfigModule();
  const loaded = await config.load();
  assert.equal(loaded.printers.length, 1);
  const [printer] = loaded.printers;
  assert.match(printer.id, UUID);
  assert.deepEqual(
    { ...printer, id: 'x' },
    { id: 'x', name: 'Printer 1', target: 'SP310RAW', language: 'tspl', orientation: 'normal' },
  );
  assert.equal(loaded.testPrinterShare, 'SP310RAW');
  assert.equal(store.writes.length, 0, 'load never writes');
  assert.notEqual((await config.load()).printers[0].id, printer.id, 'a new id at every load until saved');

  await config.save({ apiBaseUrl: 'https://shop.quillmere.example' });
  const written = JSON.parse(store.file);
  assert.deepEqual(Object.keys(written), ['pairing', 'printers', 'apiBaseUrl', 'testPrinterShare']);
  assert.equal(written.printers[0].target, 'SP310RAW');
  assert.equal(written.testPrinterShare, 'SP310RAW');
  const id = written.printers[0].id;
  assert.equal((await config.load()).printers[0].id, id, 'once saved, the entry stays');
});

test('migrateLegacyPrinter', async () => {
  const { migrateLegacyPrinter } = await freshConfigModule();
  const withoutId = (raw) => migrateLegacyPrinter(raw).map(({ id, ...rest }) => rest);
  const cases = [
    [{ printers: [], testPrinterShare: 'SP310RAW' }, []],
    [{ testPrinterShare: '' }, []],
    [{}, []],
    [{ printers: 'none', testPrinterShare: 'P' }, [{ name: 'Printer 1', target: 'P', language: 'tspl', orientation: 'normal' }]],
    [
      { testPrinterShare: 'P', testPrinterLanguage: 'escpos', printOrientation: 'flipped' },
      [{ name: 'Printer 1', target: 'P', language: 'escpos', orientation: 'flipped' }],
    ],
    [
      { testPrinterShare: 'P', testPrinterLanguage: '', printOrientation: 'Flipped' },
      [{ name: 'Printer 1', target: 'P', language: 'tspl', orientation: 'normal' }],
    ],
  ];
  for (const [raw, expected] of cases) assert.deepEqual(withoutId(raw), expected, JSON.stringify(raw));
});

test('the file text: key order, indentation, escapes, numbers', async () => {
  const original = {
    zeta: 1,
    printers: [{ id: 'a', name: 'Küche "1"', target: 'host:9100', language: 'escpos', orientation: 'normal', paperWidth: '80' }],
    legacy: { nested: [1.5, 2e21, -0], empty: {} },
    apiBaseUrl: 'https://shop.quillmere.example/',
  };
  const { store } = installFileShell({ file: JSON.stringify(original) });
  const config = await freshConfigModule();
  await config.save({ pairing: { agentId: 'a1', outletId: 'o1', outletName: 'Main\\Street\n', token: 't' }, added: 'é/ü' });
  assert.equal(
    store.file,
    [
      '{',
      '  "pairing": {',
      '    "agentId": "a1",',
      '    "outletId": "o1",',
      '    "outletName": "Main\\\\Street\\n",',
      '    "token": "t"',
      '  },',
      '  "printers": [',
      '    {',
      '      "id": "a",',
      '      "name": "Küche \\"1\\"",',
      '      "target": "host:9100",',
      '      "language": "escpos",',
      '      "orientation": "normal",',
      '      "paperWidth": "80"',
      '    }',
      '  ],',
      '  "apiBaseUrl": "https://shop.quillmere.example/",',
      '  "zeta": 1,',
      '  "legacy": {',
      '    "nested": [',
      '      1.5,',
      '      2e+21,',
      '      0',
      '    ],',
      '    "empty": {}',
      '  },',
      '  "added": "é/ü"',
      '}',
    ].join('\n'),
  );
});

test('a save replaces whole members and leaves out absent ones', async () => {
  const { store } = installFileShell({
    file: JSON.stringify({ pairing: { token: 'old', outletId: 'o' }, printers: [], apiBaseUrl: 'http://localhost:3000', extra: 'x' }),
  });
  const config = await freshConfigModule();
  const saved = await config.save({ pairing: { token: 'new' }, extra: undefined });
  assert.deepEqual(saved.pairing, { token: 'new' }, 'nested objects are not merged');
  assert.deepEqual(JSON.parse(store.file), { pairing: { token: 'new' }, printers: [], apiBaseUrl: 'http://localhost:3000' });
});

test('an unreadable file is never replaced with defaults', async () => {
  const cases = [
    ['{"pairing": {"token": "t"', null],
    ['[1, 2]', 'the file does not hold a JSON object'],
    ['null', 'the file does not hold a JSON object'],
    ['"text"', 'the file does not hold a JSON object'],
  ];
  for (const [file, expectedError] of cases) {
    const { store } = installFileShell({ file });
    const config = await freshConfigModule();
    const loaded = await config.load();
    assert.deepEqual(loaded, { pairing: null, printers: [], apiBaseUrl: '' }, file);
    const error = config.readError();
    if (expectedError === null) {
      let parserMessage;
      try {
        JSON.parse(file);
      } catch (parseError) {
        parserMessage = parseError.message;
      }
      assert.equal(error, parserMessage, 'the parser message');
    } else {
      assert.equal(error, expectedError);
    }
    await assert.rejects(config.save({ pairing: null }), {
      message: `Settings not saved: the settings file could not be read (${error}).`,
    });
    assert.equal(store.file, file, 'the file is untouched');
    assert.equal(store.writes.length, 0);
  }
});

test('a failed read refuses saves until the file reads again', async () => {
  const { store } = installFileShell({ file: '{"apiBaseUrl":"http://localhost:3000"}' });
  store.readFailure = 'C:\\Users\\o\\pellomar-config.json: Access is denied. (os error 5)';
  const config = await freshConfigModule();
  assert.deepEqual(await config.load(), { pairing: null, printers: [], apiBaseUrl: '' });
  assert.equal(config.readError(), store.readFailure);
  assert.equal(console.warn.mock.calls.at(-1).arguments[0], '[config] could not read the config file:');
  await assert.rejects(config.save({ printers: [] }), {
    message:
      'Settings not saved: the settings file could not be read (C:\\Users\\o\\pellomar-config.json: Access is denied. (os error 5)).',
  });

  store.readFailure = null;
  assert.equal((await config.load()).apiBaseUrl, 'http://localhost:3000');
  assert.equal(config.readError(), null);
  await config.save({ printers: [] });
  assert.equal(store.writes.length, 1);
});

test('a failed write reaches the caller unchanged', async () => {
  const { store } = installFileShell();
  store.writeFailure = 'C:\\data\\pellomar-config.json.tmp: There is not enough space on the disk. (os error 112)';
  const config = await freshConfigModule();
  await assert.rejects(config.save({ pairing: null }), (error) => error === store.writeFailure);
});

test('a save judges by its own read, even when another load of the page reads well beside it', async () => {
  const { shell, store } = installFileShell({ file: '{"pairing":{"token":"t"}}' });
  const answers = [];
  shell.handlers.read_config_file = () => new Promise((resolve, reject) => answers.push({ resolve, reject }));
  const config = await freshConfigModule();
  const saving = config.save({ printers: [] });
  const loading = config.load();
  await new Promise(setImmediate);
  answers[0].reject('pellomar-config.json: The process cannot access the file. (os error 32)');
  answers[1].resolve(store.file);
  await assert.rejects(saving, { message: /^Settings not saved/ });
  assert.deepEqual((await loading).pairing, { token: 't' });
  assert.equal(store.writes.length, 0);
  assert.equal(config.readError(), null, 'the latest read to finish went well');
});

test('keys made only of digits keep their place in the file, nested ones too', async () => {
  const file = [
    '{',
    '  "pairing": {',
    '    "token": "t",',
    '    "42": "from the server"',
    '  },',
    '  "printers": [],',
    '  "apiBaseUrl": "https://shop.quillmere.example",',
    '  "zeta": true,',
    '  "7": {',
    '    "b": 1,',
    '    "3": 2',
    '  },',
    '  "alpha": "a",',
    '  "12": null',
    '}',
  ].join('\n');
  const { store } = installFileShell({ file });
  const config = await freshConfigModule();
  await config.save({});
  assert.equal(store.file, file, 'a save that changes nothing writes the file back as it was');

  await config.save({ printers: [KITCHEN_ENTRY], 9: 'added', added: 'too' });
  assert.equal(
    store.file,
    [
      '{',
      '  "pairing": {',
      '    "token": "t",',
      '    "42": "from the server"',
      '  },',
      '  "printers": [',
      '    {',
      '      "id": "k",',
      '      "name": "Kitchen",',
      '      "target": "SP310RAW",',
      '      "language": "tspl",',
      '      "orientation": "normal"',
      '    }',
      '  ],',
      '  "apiBaseUrl": "https://shop.quillmere.example",',
      '  "zeta": true,',
      '  "7": {',
      '    "b": 1,',
      '    "3": 2',
      '  },',
      '  "alpha": "a",',
      '  "12": null,',
      '  "9": "added",',
      '  "added": "too"',
      '}',
    ].join('\n'),
  );
});

test('the leading keys come first even when the file put them last', async () => {
  const { store } = installFileShell({ file: '{"5":1,"apiBaseUrl":"","other":2,"pairing":null}' });
  const config = await freshConfigModule();
  await config.save({});
  assert.equal(
    store.file,
    '{\n  "pairing": null,\n  "printers": [],\n  "apiBaseUrl": "",\n  "5": 1,\n  "other": 2\n}',
  );
});
