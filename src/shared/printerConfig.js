// Pure functions over the configured printers: lookup, the paper width to print with, and the
// check of the printer form.

// Paper widths in millimetres, as text.
export const PAPER_WIDTHS = Object.freeze(['58', '72', '80', '112']);

// The configured printers of a StationConfig; none when the file holds no list.
export const printersOf = (config) => (Array.isArray(config?.printers) ? config.printers : []);

// The first printer whose target equals `target` exactly (letter case counts), or null.
export function findPrinterByTarget(config, target) {
  return printersOf(config).find((printer) => printer?.target === target) ?? null;
}

// The printer with that id, or null.
export function findPrinterById(config, id) {
  return printersOf(config).find((printer) => printer?.id === id) ?? null;
}

// The printer's own paper width as text when it is one of PAPER_WIDTHS, else null.
export function printerPaperWidth(printer) {
  const value = printer?.paperWidth;
  if (value === undefined || value === null) return null;
  const width = String(value).trim();
  return PAPER_WIDTHS.includes(width) ? width : null;
}

// The width argument of a print: for ESC/POS the printer's own width wins over the job's; a
// TSPL printer always takes the job's. null means the builder's own default.
export function paperWidthFor({ printer, language, jobPaperWidth } = {}) {
  const own = printerPaperWidth(printer);
  if (String(language ?? '').toLowerCase() === 'escpos' && own !== null) return Number(own);
  if (jobPaperWidth === undefined || jobPaperWidth === null || jobPaperWidth === '') return null;
  const jobWidth = Number(jobPaperWidth);
  // Zero, a blank text included, means the console set no width.
  return Number.isFinite(jobWidth) && jobWidth !== 0 ? jobWidth : null;
}

// What the owner types to name a printer of this PC, in the words of the system the station runs
// on ("linux", "windows"); the Windows words when the system is not known.
export const targetName = (system) => (system === 'linux' ? 'CUPS queue name' : 'share name');

// The checked fields of the printer form, in the order they are stored (the caller adds `id`
// in front). Throws an Error with the owner's sentence, in the words of `system`, when the name
// or the target is missing.
export function normalizePrinterInput(input, system = null) {
  const name = String(input?.name ?? '').trim();
  const target = String(input?.target ?? '').trim();
  const language = input?.language === 'escpos' ? 'escpos' : 'tspl';
  const orientation = input?.orientation === 'flipped' ? 'flipped' : 'normal';
  if (name === '') throw new Error('Give this printer a name.');
  if (target === '') throw new Error(`Enter a ${targetName(system)} or host:port for this printer.`);
  const fields = { name, target, language, orientation };
  const paperWidth = printerPaperWidth(input);
  if (paperWidth !== null) fields.paperWidth = paperWidth;
  return fields;
}
