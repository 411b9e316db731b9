import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  findPrinterById,
  findPrinterByTarget,
  normalizePrinterInput,
  paperWidthFor,
  printerPaperWidth,
} from '../../src/shared/printerConfig.js';

const kitchen = { id: 'k', name: 'Kitchen', target: 'SP310RAW', language: 'tspl', orientation: 'normal' };
const bar = { id: 'b', name: 'Bar', target: '10.0.0.5:9100', language: 'escpos', orientation: 'flipped', paperWidth: '58' };
const twin = { id: 't', name: 'Twin', target: 'SP310RAW', language: 'escpos', orientation: 'normal' };
const config = { printers: [kitchen, bar, twin] };

test('printer lookup', () => {
  assert.equal(findPrinterByTarget(config, 'SP310RAW'), kitchen, 'the first match wins');
  assert.equal(findPrinterByTarget(config, 'sp310raw'), null, 'letter case counts');
  assert.equal(findPrinterByTarget(config, '10.0.0.5:9100'), bar);
  assert.equal(findPrinterById(config, 'b'), bar);
  assert.equal(findPrinterById(config, 'missing'), null);
  assert.equal(findPrinterByTarget({}, 'SP310RAW'), null);
  assert.equal(findPrinterById(null, 'k'), null);
});

test('printerPaperWidth', () => {
  const cases = [
    [{ paperWidth: '58' }, '58'],
    [{ paperWidth: '72' }, '72'],
    [{ paperWidth: 112 }, '112'],
    [{ paperWidth: ' 80 ' }, '80'],
    [{ paperWidth: '90' }, null],
    [{ paperWidth: '' }, null],
    [{}, null],
    [null, null],
  ];
  for (const [printer, expected] of cases) assert.equal(printerPaperWidth(printer), expected, JSON.stringify(printer));
});

test('paperWidthFor', () => {
  const escpos58 = { language: 'escpos', paperWidth: '58' };
  const cases = [
    [{ printer: escpos58, language: 'escpos', jobPaperWidth: 80 }, 58],
    [{ printer: escpos58, language: 'ESCPOS', jobPaperWidth: 80 }, 58],
    [{ printer: { language: 'escpos' }, language: 'escpos', jobPaperWidth: 80 }, 80],
    [{ printer: { paperWidth: '58' }, language: 'tspl', jobPaperWidth: 100 }, 100],
    [{ printer: { paperWidth: '58' }, language: 'tspl', jobPaperWidth: undefined }, null],
    [{ printer: { language: 'escpos' }, language: 'escpos', jobPaperWidth: 'wide' }, null],
    [{ printer: { language: 'escpos' }, language: 'escpos', jobPaperWidth: '72' }, 72],
    [{ printer: {}, language: 'escpos', jobPaperWidth: 0 }, null],
    [{ printer: {}, language: 'escpos', jobPaperWidth: '' }, null],
    [{ printer: {}, language: 'escpos', jobPaperWidth: null }, null],
    [{ printer: null, language: 'escpos', jobPaperWidth: 90 }, 90],
  ];
  for (const [args, expected] of cases) assert.equal(paperWidthFor(args), expected, JSON.stringify(args));
});

test('normalizePrinterInput checks the form', () => {
  assert.deepEqual(
    normalizePrinterInput({ name: ' Bar ', target: ' 10.0.0.5:9100 ', language: 'escpos', orientation: 'flipped', paperWidth: '80' }),
    { name: 'Bar', target: '10.0.0.5:9100', language: 'escpos', orientation: 'flipped', paperWidth: '80' },
  );
  const plain = normalizePrinterInput({ name: 'Kitchen', target: 'SP310RAW', language: 'ESCPOS', orientation: 'up', paperWidth: 90 });
  assert.deepEqual(plain, { name: 'Kitchen', target: 'SP310RAW', language: 'tspl', orientation: 'normal' });
  assert.deepEqual(Object.keys(plain), ['name', 'target', 'language', 'orientation']);

  const refusals = [
    [{ name: '', target: '' }, 'Give this printer a name.'],
    [{ name: '   ', target: 'SP310RAW' }, 'Give this printer a name.'],
    [{ name: 'Kitchen' }, 'Enter a share name or host:port for this printer.'],
    [undefined, 'Give this printer a name.'],
  ];
  for (const [input, message] of refusals) assert.throws(() => normalizePrinterInput(input), { message });
  // The target is named as the system names this PC's printers; Windows words when it is unknown.
  for (const [system, message] of [
    ['linux', 'Enter a CUPS queue name or host:port for this printer.'],
    ['windows', 'Enter a share name or host:port for this printer.'],
    ['plan9', 'Enter a share name or host:port for this printer.'],
  ]) {
    assert.throws(() => normalizePrinterInput({ name: 'Kitchen', target: ' ' }, system), { message });
  }
});
