// The configuration store: reads the configuration file through the native side, fills in the
// defaults, carries a legacy single-printer setting forward, and saves changes by merging them
// into what it read. Each page keeps its own module state; the file is what the pages share.

import { invoke } from '../hosta/shell.js';
import { parseKeepingOrder, writeInOrder } from './orderedJson.js';
import { defaultApiBaseUrl } from './serverAddress.js';
import { errorText } from './helpers.js';

export const DEFAULTS = Object.freeze({ pairing: null, printers: Object.freeze([]) });

// The file's leading keys; the file's other keys follow in the order it gave them.
const LEADING_KEYS = Object.freeze(['pairing', 'printers', 'apiBaseUrl']);


// Why the latest load could not read the file, or null.
let lastReadError = null;
let devBuildAnswer = null;
// The key order of each object read from the file, and of each configuration built from one.
const keyOrder = new WeakMap();

// A version-4 UUID from the web crypto source, which pages have in any context.
export function randomUuid() {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The printers of a raw file object: its `printers` array as it stands (even empty, so a file
// saved once never migrates again), else the one legacy printer when the older file named one.
// Nothing is written: the legacy entry gets a new id at every load until a save stores it.
export function migrateLegacyPrinter(raw) {
  if (Array.isArray(raw?.printers)) return raw.printers;
  const share = raw?.testPrinterShare;
  if (share === undefined || share === null || share === '') return [];
  const language = raw.testPrinterLanguage;
  return [
    {
      id: randomUuid(),
      name: 'Printer 1',
      target: share,
      language: language === undefined || language === null || language === '' ? 'tspl' : language,
      orientation: raw.printOrientation === 'flipped' ? 'flipped' : 'normal',
    },
  ];
}

// true in a development run. Asked once per page; a failed question counts as an installed
// build, so that an unanswered question never points a station at a development address.
export function isDevBuild() {
  devBuildAnswer ??= Promise.resolve()
    .then(() => invoke('is_dev', {}))
    .then(
      (answer) => answer === true,
      () => false,
    );
  return devBuildAnswer;
}

export function readError() {
  return lastReadError;
}

async function readRawConfig() {
  const text = await invoke('read_config_file', {});
  if (text === null || text === undefined || text === '') return {};
  const raw = parseKeepingOrder(text, keyOrder);
  // Only an object can be completed and merged; anything else is treated as unreadable so
  // that no save replaces it (and a pairing it might hold) with defaults.
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) {
    throw new Error('the file does not hold a JSON object');
  }
  return raw;
}

// Reads and completes the configuration; answers it with this read's own error (or null), so
// that a save judges by its own read even while other loads of the page run beside it.
async function loadWithError() {
  let raw = {};
  let error = null;
  try {
    raw = await readRawConfig();
  } catch (failure) {
    error = errorText(failure);
    console.warn('[config] could not read the config file:', error);
  }
  lastReadError = error;
  const config = {
    ...DEFAULTS,
    apiBaseUrl: defaultApiBaseUrl(await isDevBuild()),
    ...raw,
  };
  config.printers = migrateLegacyPrinter(raw);
  keyOrder.set(config, [...LEADING_KEYS, ...(keyOrder.get(raw) ?? [])]);
  return { config, error };
}

// The StationConfig as read and completed. Never fails because of the file: a read or parse
// failure answers the defaults and is kept for readError(). Never writes the file.
export async function load() {
  return (await loadWithError()).config;
}

// Saves a partial StationConfig over what the file holds now and answers the merged object.
// Refuses after a failed read, so an unreadable file is never replaced with defaults; a
// failed write rejects with the native side's error text unchanged.
export async function save(partial) {
  const { config, error } = await loadWithError();
  if (error !== null) {
    throw new Error(`Settings not saved: the settings file could not be read (${error}).`);
  }
  // Keys the save adds follow the file's own.
  const merged = { ...config, ...partial };
  keyOrder.set(merged, keyOrder.get(config));
  await invoke('write_config_file', { text: writeInOrder(merged, keyOrder) });
  return merged;
}
