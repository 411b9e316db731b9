// The Recent history of the Job queue tab: its rows, and the preview of a job's own document,
// drawn as a small paper ticket when its shape is known and as plain lines of text otherwise.
// Documents are read leniently: any member may be missing or of an odd type.

import { escapeHtml, hasText, isPresent, isRecord, localDateTime } from './markup.js';

// A row of a document's list: a record's `text` (the record as JSON when it has none), or a
// bare value as text.
export function rowText(row) {
  if (isRecord(row)) return isPresent(row.text) ? String(row.text) : JSON.stringify(row);
  return String(row ?? '');
}

const listOf = (value) => (Array.isArray(value) ? value : []);

// `footer` may be a list of lines or one text.
function footerLines(footer) {
  if (Array.isArray(footer)) return footer.map(rowText);
  return hasText(footer) ? [String(footer)] : [];
}

const above = (value, limit) => isPresent(value) && Number(value) > limit;

// Ticket pieces: every text is escaped here and nowhere else.
const line = (text, className = '') =>
  `<div class="rl${className === '' ? '' : ` ${className}`}">${escapeHtml(text)}</div>`;
const DIVIDER = '<hr class="rd">';
const header = (title, below) =>
  `<div class="rh"><div class="rt">${escapeHtml(title)}</div>${below.map((text) => line(text)).join('')}</div>`;

// A two-column row of a bill or credit note: the text breaks on the left, the amount stays right.
function moneyRow(row) {
  const amount = isRecord(row) && isPresent(row.amount) ? String(row.amount) : '';
  const bold = isRecord(row) && row.bold === true ? ' rb' : '';
  return (
    `<div class="rr${bold}"><span class="rx">${escapeHtml(rowText(row))}</span>` +
    `<span class="ra">${escapeHtml(amount)}</span></div>`
  );
}

const moneyRows = (rows) => (rows.length === 0 ? line('(no items)') : rows.map(moneyRow).join(''));
const ticket = (kind, parts) => `<div class="receipt receipt-${kind}">${parts.join('')}</div>`;

function kitchenTicket(doc) {
  const items = listOf(doc.items);
  return ticket('kot', [
    header(`KOT #${doc.kotNumber}`, hasText(doc.destination) ? [String(doc.destination)] : []),
    DIVIDER,
    items.length === 0 ? line('(no items)') : items.map((item) => line(rowText(item))).join(''),
  ]);
}

const headerList = (doc) => (Array.isArray(doc.header) && doc.header.length > 0 ? doc.header.map(rowText) : null);
const metaLines = (doc) => listOf(doc.meta).map((entry) => line(rowText(entry)));
const footerBlock = (doc) => footerLines(doc.footer).map((text) => line(text, 'rc'));

function bill(doc) {
  const own = headerList(doc);
  const order = isPresent(doc.orderNumber) ? [`Order #${doc.orderNumber}`] : [];
  const parts = own
    ? [header(own[0], own.slice(1)), DIVIDER, line(`Invoice ${doc.invoiceLabel}`), ...order.map((text) => line(text))]
    : [header(`Invoice ${doc.invoiceLabel}`, order), DIVIDER];
  parts.push(...metaLines(doc), DIVIDER, moneyRows(listOf(doc.items)), DIVIDER);
  parts.push(listOf(doc.totals).map(moneyRow).join(''), ...footerBlock(doc));
  return ticket('bill', parts);
}

function creditNote(doc) {
  const own = headerList(doc);
  const parts = own ? [header(own[0], own.slice(1))] : [];
  parts.push(DIVIDER, line(`Credit Note ${doc.creditNoteNumber}`), ...metaLines(doc));
  parts.push(DIVIDER, moneyRows(listOf(doc.items)), DIVIDER);
  parts.push(listOf(doc.totals).map(moneyRow).join(''), ...footerBlock(doc));
  return ticket('credit-note', parts);
}

// "{orderTypeLabel} #{orderNumber}", without the number sign when the number is missing.
const labelTitle = (doc) =>
  isPresent(doc.orderNumber) ? `${doc.orderTypeLabel} #${doc.orderNumber}` : String(doc.orderTypeLabel);

function packingLabel(doc) {
  const title = labelTitle(doc);
  const collect = above(doc.collectOnDelivery, 0) ? String(doc.collectOnDelivery) : 'NOTHING - PAID';
  const customer = [];
  if (hasText(doc.customerName)) customer.push(String(doc.customerName));
  if (hasText(doc.customerPhone)) customer.push(String(doc.customerPhone));
  else if (doc.isDelivery === true) customer.push('NO PHONE ON THIS ORDER');
  if (hasText(doc.addressLine)) customer.push(String(doc.addressLine));
  if (customer.length === 0) customer.push('Counter order');
  const items = listOf(doc.items);
  const footer = footerLines(doc.footer);
  return ticket('label', [
    header(title, above(doc.bagCount, 1) ? [`BAG 1 OF ${doc.bagCount}`] : []),
    DIVIDER,
    line('COLLECT ON DELIVERY', 'rc rb'),
    line(collect, 'rc rb'),
    DIVIDER,
    customer.map((text) => line(text)).join(''),
    DIVIDER,
    items.length === 0 ? line('(no items)') : items.map((item) => line(`[ ] ${rowText(item)}`)).join(''),
    footer.length === 0 ? '' : `${DIVIDER}${footer.map((text) => line(text)).join('')}`,
  ]);
}

// The paper-ticket markup of a document of a known shape, or null. The first shape that
// matches wins.
export function renderReceiptHtml(payload) {
  if (!isRecord(payload) || !Array.isArray(payload.items)) return null;
  if (isPresent(payload.kotNumber)) return kitchenTicket(payload);
  if (isPresent(payload.invoiceLabel)) return bill(payload);
  if (isPresent(payload.creditNoteNumber)) return creditNote(payload);
  if (isPresent(payload.orderTypeLabel)) return packingLabel(payload);
  return null;
}

function previewRow(row) {
  let text = `  - ${rowText(row)}`;
  if (isRecord(row) && isPresent(row.amount)) text += `  ${row.amount}`;
  if (isRecord(row) && row.emphasize === true) text += '  (emphasized)';
  return text;
}

// The plain-text form of any document, for shapes the ticket does not know.
export function formatPayloadPreview(payload) {
  if (!isRecord(payload)) return '(no data saved for this job)';
  const doc = payload;
  const lines = [];
  const text = (value) => {
    if (hasText(value)) lines.push(String(value));
  };
  if (isPresent(doc.kotNumber)) lines.push(`KOT #${doc.kotNumber}`);
  text(doc.destination);
  for (const entry of listOf(doc.header)) lines.push(rowText(entry));
  if (isPresent(doc.invoiceLabel)) lines.push(`Invoice ${doc.invoiceLabel}`);
  if (isPresent(doc.creditNoteNumber)) lines.push(`Credit Note ${doc.creditNoteNumber}`);
  if (isPresent(doc.orderTypeLabel)) lines.push(labelTitle(doc));
  else if (isPresent(doc.orderNumber)) lines.push(`Order #${doc.orderNumber}`);
  if (above(doc.bagCount, 1)) lines.push(`Bags: ${doc.bagCount}`);
  if (isPresent(doc.collectOnDelivery)) {
    lines.push(`Collect on delivery: ${above(doc.collectOnDelivery, 0) ? doc.collectOnDelivery : 'NOTHING - PAID'}`);
  }
  for (const entry of listOf(doc.meta)) lines.push(rowText(entry));
  text(doc.customerName);
  text(doc.customerPhone);
  text(doc.addressLine);
  for (const [label, rows] of [
    ['Items:', doc.items],
    ['Totals:', doc.totals],
  ]) {
    if (Array.isArray(rows) && rows.length > 0) lines.push('', label, ...rows.map(previewRow));
  }
  const footer = footerLines(doc.footer);
  if (footer.length > 0) lines.push('', ...footer);
  return lines.length === 0 ? JSON.stringify(payload, null, 2) : lines.join('\n');
}

const REPRINTABLE = new Set(['printed', 'failed']);

function statusTag(status) {
  if (status === 'printed') return '<span class="tag ok">printed</span>';
  if (status === 'failed') return '<span class="tag err">FAILED</span>';
  return `<span class="tag">${escapeHtml(status)}</span>`;
}

// One row of the history. The job id rides in a data attribute for the row's buttons.
export function historyRowHtml(job, { formatDateTime = localDateTime } = {}) {
  const entry = isRecord(job) ? job : {};
  const kind = entry.documentType === 'kot' ? 'KOT' : String(entry.documentType ?? '');
  const error = hasText(entry.error) ? ` · ${escapeHtml(entry.error)}` : '';
  const reprint = REPRINTABLE.has(entry.status)
    ? '<button type="button" class="small" data-action="reprint">Reprint</button>'
    : '';
  return (
    `<li class="job" data-job-id="${escapeHtml(entry.jobId)}">` +
    `<div class="job-what"><b>${escapeHtml(kind)}</b> ${escapeHtml(entry.printerName)}${error}</div>` +
    `<div class="job-line"><div class="job-buttons"><button type="button" class="small" data-action="view">View</button>${reprint}</div>` +
    `<div class="job-when">${statusTag(entry.status)} · ${escapeHtml(formatDateTime(entry.createdAt))}</div></div>` +
    '<div class="job-detail" hidden></div></li>'
  );
}

// What "View" shows: the ticket when the shape is known, else the text in a monospaced block.
export function previewHtml(payload) {
  return renderReceiptHtml(payload) ?? `<pre class="preview">${escapeHtml(formatPayloadPreview(payload))}</pre>`;
}

// A reprint failure as it fits on its button.
export function reprintFailureLabel(failure) {
  const message = typeof failure === 'string' ? failure : failure?.message;
  return typeof message === 'string' && message !== '' ? message.slice(0, 40) : 'Failed';
}
