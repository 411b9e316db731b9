// The uninstall's reading of the kept settings against the station's own reading of them (the
// native read refuses text that is not UTF-8, the page parses the rest with JSON.parse and takes
// only an object). Over a seeded run of generated settings files: a launch-at-login record that
// the station reads as set is removed with the rest read the same, or the file is left whole with
// the sentence that says so; every other file is left whole and nothing is said. A file in the
// form the station writes always loses its record. The real uninstall runs for each file, in a
// HOME of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseKeepingOrder, writeInOrder } from '../../src/shared/orderedJson.js';

const INSTALL = fileURLToPath(new URL('../../native/program/installer/install.sh', import.meta.url));
const IDENTIFIER = 'com.quillmere.pellomar';
const RECORD = 'autoLaunchDefaultApplied';
const REMOVED = 'A new install switches launch at login on again at its first start';
const LEFT =
  'The settings were left as they were (not in the form the station writes); a new install leaves launch at login off';
// The run's seed; another one (PELLOMAR_SETTINGS_SEED) explores further files.
const SEED = Number(process.env.PELLOMAR_SETTINGS_SEED ?? 35);
const GENERATED = 400;
const RUNNING_AT_ONCE = 8;

// The settings as the station reads them, or null where it reads none (its defaults).
function stationReads(bytes) {
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
  const order = new WeakMap();
  let value;
  try {
    value = parseKeepingOrder(text, order);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  return { value, order, text };
}

// The installer as the build configures it, and a place to run it per worker: the HOME of one
// user with nothing installed and no running copy.
function installerWorld(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'installer-settings-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const script = path.join(root, 'install.sh');
  const configured = fs
    .readFileSync(INSTALL, 'utf8')
    .replaceAll('@PELLOMAR_IDENTIFIER@', IDENTIFIER)
    .replaceAll('@PELLOMAR_PRODUCT_NAME@', 'Quillmere Pellomar')
    .replaceAll('@PROJECT_VERSION@', '1.0.0');
  fs.writeFileSync(script, configured, { mode: 0o755 });
  let homes = 0;
  return {
    // Writes `bytes` as the kept settings, runs --uninstall --passive, and answers what it said
    // and left.
    place() {
      homes += 1;
      const home = path.join(root, `home-${homes}`);
      const runtime = path.join(root, `runtime-${homes}`);
      fs.mkdirSync(runtime, { mode: 0o700 });
      const folder = path.join(home, '.local', 'share', IDENTIFIER);
      const config = path.join(folder, 'pellomar-config.json');
      const env = { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: runtime };
      return (bytes) =>
        new Promise((resolve) => {
          fs.mkdirSync(folder, { recursive: true });
          fs.writeFileSync(config, bytes);
          execFile('bash', [script, '--uninstall', '--passive'], { env, encoding: 'utf8' }, (error, stdout, stderr) => {
            resolve({ code: error ? error.code : 0, stdout, stderr, after: fs.readFileSync(config) });
          });
        });
    },
  };
}

function describe(bytes) {
  const text = bytes.toString('utf8');
  return Buffer.from(text, 'utf8').equals(bytes) ? JSON.stringify(text) : `bytes ${bytes.toString('hex')}`;
}

// The settings without the record, in a text that compares the values and their key order.
function withoutRecord(read) {
  const value = { ...read.value };
  delete value[RECORD];
  read.order.set(value, read.order.get(read.value));
  return writeInOrder(value, read.order);
}

// Holds one file's uninstall to the station's reading of the file.
function check(label, bytes, run) {
  const where = `${label}: ${describe(bytes)}\nsaid: ${run.stdout}`;
  assert.equal(run.code, 0, `the uninstall failed, ${where}`);
  assert.equal(run.stderr, '', `the uninstall wrote to standard error, ${where}`);
  const said = run.stdout.split('\n').filter((line) => line.startsWith('A new install') || line.startsWith('The settings'));
  const read = stationReads(bytes);
  if (!read || !read.value[RECORD]) {
    assert.deepEqual(said, [], `no record the station reads as set, yet the uninstall spoke of one, ${where}`);
    assert.ok(run.after.equals(bytes), `no record the station reads as set, yet the file changed, ${where}`);
    return;
  }
  const trailing = read.text.slice(read.text.trimEnd().length);
  if (read.value[RECORD] === true && read.text === writeInOrder(read.value, read.order) + trailing) {
    assert.deepEqual(said, [REMOVED], `the station's own form, ${where}`);
    assert.equal(run.after.toString('utf8'), withoutRecord(read) + trailing, `the station's own form, ${where}`);
    return;
  }
  assert.ok(said.length === 1 && (said[0] === REMOVED || said[0] === LEFT), `the uninstall said no verdict, ${where}`);
  if (said[0] === LEFT) {
    assert.ok(run.after.equals(bytes), `the settings said to be left changed, ${where}`);
    return;
  }
  const after = stationReads(run.after);
  assert.ok(after, `the settings became unreadable: ${describe(run.after)}, ${where}`);
  assert.equal(writeInOrder(after.value, after.order), withoutRecord(read), `the settings changed beyond the record, ${where}`);
}

// A small seeded generator (mulberry32), so that a failing file can be made again from its seed.
function randomSource(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    below: (n) => Math.floor(next() * n),
    chance: (p) => next() < p,
    pick: (items) => items[Math.floor(next() * items.length)],
  };
}

// Values: {members: [[key, value]...]} (a key may repeat), {items: [...]}, {string}, {raw: token}.
const TEXTS = [
  'Kitchen', 'T4', ' ', 'é', '漢字', '🍛', '\u0085', '\u2028', '\ufeff', '\ufffe', '\n', '\t', '\r', '\u0000',
  '\u001f', '\u007f', '"', '\\', '/', '\ud800', '\udfff', RECORD, `"${RECORD}": true,`, `\n  "${RECORD}": true\n`,
];
const KEYS = ['kept', 'note', 'id', 'name', 'target', '', '1', '10', '__proto__', 'é', `${RECORD}X`, 'autoLaunch'];
const NUMBERS = ['0', '-0', '0.0', '1', '-1', '12.5', '1e2', '1E+2', '2.5e-3', '1e400', '1e-400', '4e-324', '2e-324', '12345678901234567890'];
const RECORD_VALUES = [
  { raw: 'false' }, { raw: 'null' }, { raw: '0' }, { raw: '-0.0e5' }, { raw: '1' }, { raw: '1e-400' }, { raw: '4e-324' },
  { raw: '2e-324' }, { string: '' }, { string: 'false' }, { members: [] }, { items: [] }, { items: [{ raw: 'true' }] },
];

function randomText(random) {
  let text = '';
  for (let parts = random.below(4); parts > 0; parts -= 1) text += random.pick(TEXTS);
  return text;
}

function randomValue(random, depth) {
  const kind = random.below(depth > 2 ? 4 : 6);
  if (kind === 0) return { raw: random.pick(['true', 'false', 'null']) };
  if (kind === 1) return { raw: random.pick(NUMBERS) };
  if (kind <= 3) return { string: randomText(random) };
  const count = random.below(4);
  const values = Array.from({ length: count }, () => randomValue(random, depth + 1));
  if (kind === 4) return { items: values };
  return { members: values.map((value) => [random.chance(0.7) ? random.pick(KEYS) : randomText(random), value]) };
}

function recordValue(random) {
  return random.chance(0.75) ? { raw: 'true' } : random.pick(RECORD_VALUES);
}

function insertAt(random, list, item) {
  list.splice(random.below(list.length + 1), 0, item);
}

// Settings as the station keeps them, with members, nesting and records of every kind beside.
function randomSettings(random) {
  const members = [];
  if (random.chance(0.7)) members.push(['pairing', random.chance(0.5) ? { raw: 'null' } : randomValue(random, 1)]);
  if (random.chance(0.7)) {
    const printer = () => ({
      members: [
        ['id', { string: randomText(random) }],
        ['target', { string: random.pick(['Kitchen', '127.0.0.1:9100', randomText(random)]) }],
        ['language', { string: random.pick(['tspl', 'escpos']) }],
      ],
    });
    members.push(['printers', { items: Array.from({ length: random.below(3) }, printer) }]);
  }
  if (random.chance(0.7)) members.push(['apiBaseUrl', { string: random.pick(['', 'http://localhost:3000']) }]);
  for (let extra = random.below(4); extra > 0; extra -= 1) {
    insertAt(random, members, [random.pick(KEYS), randomValue(random, 1)]);
  }
  if (random.chance(0.85)) insertAt(random, members, [RECORD, recordValue(random)]);
  if (random.chance(0.1)) insertAt(random, members, [RECORD, recordValue(random)]);
  if (random.chance(0.15)) insertAt(random, members, ['p', { members: [[RECORD, { raw: 'true' }]] }]);
  if (random.chance(0.15)) insertAt(random, members, ['list', { items: [{ string: RECORD }, { raw: 'true' }] }]);
  return { members };
}

// Where white space goes: each layout answers the space for one place between tokens.
const LAYOUTS = {
  compact: () => '',
  spaced: (place) => (place === 'beforeColon' || place === 'beforeComma' ? '' : ' '),
  pretty4: pretty('    ', '\n'),
  tabs: pretty('\t', '\n'),
  crlf: pretty('  ', '\r\n'),
  // The station's spacing but for arrays, written compact.
  compactArrays: (place, depth, array) => (array ? '' : pretty('  ', '\n')(place, depth)),
  mixed: (place, depth, array, random) => random.pick(['', '', ' ', '\n', '\t', '\r\n', `\n${'  '.repeat(depth + 1)}`]),
};

function pretty(unit, newline) {
  return (place, depth) => {
    if (place === 'open' || place === 'afterComma') return newline + unit.repeat(depth + 1);
    if (place === 'close') return newline + unit.repeat(depth);
    return place === 'afterColon' ? ' ' : '';
  };
}

const SHORT_ESCAPES = { '"': '\\"', '\\': '\\\\', '/': '\\/', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };

function writeString(text, random, escapes) {
  let out = '"';
  for (const char of text) {
    const code = char.codePointAt(0);
    const unit = (value) => `\\u${value.toString(16).padStart(4, '0')}`;
    const escaped = () => {
      if (code > 0xffff) return unit(char.charCodeAt(0)) + unit(char.charCodeAt(1));
      return random.chance(0.5) && SHORT_ESCAPES[char] ? SHORT_ESCAPES[char] : unit(code);
    };
    const must = char === '"' || char === '\\' || code < 0x20 || (code >= 0xd800 && code <= 0xdfff);
    out += must || (escapes && random.chance(0.2)) ? escaped() : char;
  }
  return `${out}"`;
}

function writeValue(value, layout, random, escapes, depth = 0) {
  if (value.raw !== undefined) return value.raw;
  if (value.string !== undefined) return writeString(value.string, random, escapes);
  const array = value.items !== undefined;
  const parts = array
    ? value.items.map((item) => writeValue(item, layout, random, escapes, depth + 1))
    : value.members.map(([key, item]) => {
        const colon = layout('beforeColon', depth, array, random) + ':' + layout('afterColon', depth, array, random);
        return writeString(key, random, escapes) + colon + writeValue(item, layout, random, escapes, depth + 1);
      });
  const [open, close] = array ? '[]' : '{}';
  if (parts.length === 0) return open + close;
  const joined = parts.reduce(
    (text, part) =>
      text + layout('beforeComma', depth, array, random) + ',' + layout('afterComma', depth, array, random) + part,
  );
  return open + layout('open', depth, array, random) + joined + layout('close', depth, array, random) + close;
}

// Damage that makes the file one the station cannot read (most of the time).
const DAMAGE = [
  (bytes) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), bytes]),
  (bytes, random) => bytes.subarray(0, random.below(bytes.length)),
  (bytes) => Buffer.concat([bytes, Buffer.from(' x')]),
  (bytes) => Buffer.concat([Buffer.from('['), bytes, Buffer.from(']')]),
  // A byte that is not UTF-8 inside a string, where a parser that takes bytes would let it pass.
  (bytes, random) => {
    const quote = bytes.indexOf('"', random.below(bytes.length));
    if (quote < 0) return bytes;
    const bad = random.pick([[0xff], [0x85], [0xc0, 0xaf], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xe6, 0xbc]]);
    return Buffer.concat([bytes.subarray(0, quote + 1), Buffer.from(bad), bytes.subarray(quote + 1)]);
  },
];

// One settings file: the station's own form (a third of them), another layout, or damaged.
function randomFile(random) {
  const settings = randomSettings(random);
  if (random.chance(0.35)) {
    const order = new WeakMap();
    const value = parseKeepingOrder(writeValue(settings, LAYOUTS.compact, random, false), order);
    return Buffer.from(writeInOrder(value, order) + random.pick(['', '', '\n', '\n\n', ' ']), 'utf8');
  }
  const layout = LAYOUTS[random.pick(Object.keys(LAYOUTS))];
  const outer = () => random.pick(['', '', '\n', ' \r\n\t']);
  const bytes = Buffer.from(outer() + writeValue(settings, layout, random, random.chance(0.5)) + outer(), 'utf8');
  return random.chance(0.12) ? random.pick(DAMAGE)(bytes, random) : bytes;
}

// Files that once went wrong, then the generated ones.
const FIXED = [
  ['a compact array of a text', `{\n  "kept": ["a"],\n  "${RECORD}": true\n}`],
  ['a text after a comma in a compact array', `{\n  "kept": [1,"a"],\n  "${RECORD}": true\n}`],
  ['a compact array in the station form', `{\n  "${RECORD}": true,\n  "kept": [\n    ["a"]\n  ]\n}`],
  ['a byte that is not UTF-8 in a text', Buffer.from(`{\n  "note": "\xff",\n  "${RECORD}": true\n}`, 'latin1')],
  ['an encoded surrogate in a text', Buffer.from(`{\n  "note": "\xed\xa0\x80",\n  "${RECORD}": true\n}`, 'latin1')],
  ['escaped surrogates', `{\n  "note": "\\ud800\\udc00\\udfff",\n  "${RECORD}": true\n}`],
];

test('the uninstall reads the kept settings as the station does', async (t) => {
  const world = installerWorld(t);
  const random = randomSource(SEED);
  const files = FIXED.map(([label, file]) => [label, Buffer.from(file)]);
  for (let index = 0; index < GENERATED; index += 1) files.push([`seed ${SEED}, file ${index}`, randomFile(random)]);
  const failures = [];
  let next = 0;
  const worker = async () => {
    const uninstall = world.place();
    while (next < files.length) {
      const [label, bytes] = files[next];
      next += 1;
      try {
        check(label, bytes, await uninstall(bytes));
      } catch (failure) {
        failures.push(failure.message);
      }
    }
  };
  await Promise.all(Array.from({ length: RUNNING_AT_ONCE }, worker));
  if (failures.length > 0) {
    assert.fail(`${failures.length} of ${files.length} files went wrong; the first:\n\n${failures.slice(0, 3).join('\n\n')}`);
  }
});
