// Drawing rules of the Printer tab: the list of configured printers with their pills, and the
// choice of installed printers. Pure functions from state to markup.

import { escapeHtml, isRecord } from './markup.js';
import { targetName } from '../shared/printerConfig.js';

export const CHECKING = 'checking';

// The tab's hint in the words of the system the station runs on ("linux", "windows"); the
// Windows words when the system is not known.
export function printersHint(system) {
  const shared = system === 'linux' ? 'a CUPS queue name' : 'a Windows share name';
  return (
    'Every printer this machine can reach -- a KOT printer, a bill printer, a delivery-label printer, whatever ' +
    `this counter needs. Each one is ${shared} (e.g. SP310RAW) or a host:port for a network printer, and which ` +
    'language it speaks.'
  );
}

// The label of the form's target box, in the words of the system as the hint.
export function targetLabel(system) {
  const name = targetName(system);
  return `${name[0].toUpperCase()}${name.slice(1)} or host:port`;
}

// A share target names no port: it has no ':' or begins with two backslashes.
export const isShareTarget = (target) => {
  const text = String(target ?? '');
  return !text.includes(':') || text.startsWith('\\\\');
};

// The pill of one printer from its entry in printerStatus: text, tone ("ok", "err" or
// "neutral") and tooltip. A share is only ever "Found": the check looks it up in the PC's share
// list, it does not reach it.
export function printerPill(printer, status) {
  if (status === CHECKING) return { text: 'checking...', tone: 'neutral', title: '' };
  if (!isRecord(status)) return { text: '--', tone: 'neutral', title: 'Not checked yet.' };
  const share = status.kind === 'share' || (status.kind !== 'network' && isShareTarget(printer?.target));
  const title = String(status.detail ?? '');
  if (share && status.ok === null) return { text: 'Could not check', tone: 'neutral', title };
  const ok = status.ok === true;
  const text = share ? (ok ? 'Found' : 'Not found') : ok ? 'Reachable' : 'Unreachable';
  return { text, tone: ok ? 'ok' : 'err', title };
}

function printerRowHtml(printer, status) {
  const pill = printerPill(printer, status);
  let details = `${escapeHtml(printer.target)} (${escapeHtml(printer.language)})`;
  if (printer.orientation === 'flipped') details += ' · flipped';
  if (printer.paperWidth !== undefined && printer.paperWidth !== null && printer.paperWidth !== '') {
    details += ` · ${escapeHtml(printer.paperWidth)} mm`;
  }
  return (
    `<li class="printer" data-id="${escapeHtml(printer.id)}">` +
    `<div class="printer-what"><b>${escapeHtml(printer.name)}</b><div class="printer-details">${details}</div></div>` +
    `<div class="printer-side"><span class="pill ${pill.tone}" title="${escapeHtml(pill.title)}">${escapeHtml(pill.text)}</span>` +
    '<span class="printer-buttons"><button type="button" class="small" data-action="edit">Edit</button>' +
    '<button type="button" class="small" data-action="remove">Remove</button></span></div></li>'
  );
}

export const NO_PRINTERS =
  'No printers configured yet. Add the one at your counter, and the one in the kitchen if you have it.';

// The printer list: one row per configured printer in list order, or the one empty line.
export function printerListHtml(printers, printerStatus = {}) {
  const list = Array.isArray(printers) ? printers.filter(isRecord) : [];
  if (list.length === 0) return `<li class="empty">${escapeHtml(NO_PRINTERS)}</li>`;
  return list.map((printer) => printerRowHtml(printer, printerStatus[printer.id])).join('');
}

// The entries of the installed-printer choice after a search. The value is what the print
// commands need: the share name when the printer is shared, else its name.
export function installedPrinterOptions(installed) {
  const list = Array.isArray(installed) ? installed.filter(isRecord) : [];
  const options = [{ value: '', text: '-- Select a printer --' }];
  for (const printer of list) {
    const shared = typeof printer.shareName === 'string' && printer.shareName !== '';
    let text = String(printer.displayName ?? printer.name ?? '');
    if (shared && printer.shareName !== printer.name) text += ` (shared as ${printer.shareName})`;
    if (printer.isDefault === true) text += ' (default)';
    options.push({ value: String(shared ? printer.shareName : (printer.name ?? '')), text });
  }
  return options;
}

// The sentence after a search, for the count of installed printers found.
export const searchResultText = (count) =>
  count === 0 ? 'No printers found on this computer.' : `${count} printer(s) found.`;

// Option elements as markup, escaped.
export const optionsHtml = (options) =>
  options.map(({ value, text }) => `<option value="${escapeHtml(value)}">${escapeHtml(text)}</option>`).join('');
