// The job history's rows and the preview of a job's document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatPayloadPreview,
  historyRowHtml,
  previewHtml,
  renderReceiptHtml,
  reprintFailureLabel,
} from '../../src/settings/receipt.js';

// The visible lines of a ticket, in order: markup removed, entities read back.
function ticketLines(html) {
  return html
    .replace(/<hr[^>]*>/g, '\n---\n')
    .replace(/<\/div>/g, '\n')
    .replace(/<span class="ra">/g, ' | ')
    .replace(/<[^>]+>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .split('\n')
    .map((line) => line.replace(/ \|\s*$/, '').trim())
    .filter((line) => line !== '' && line !== '|');
}

test('tickets of the four known shapes', () => {
  const cases = [
    [
      'a KOT without items',
      { kotNumber: 12, destination: 'Grill', items: [] },
      ['KOT #12', 'Grill', '---', '(no items)'],
    ],
    [
      'a KOT with rows of every kind',
      { kotNumber: 'A7', items: [{ text: '2 x Soup' }, 'Bread', { qty: 1 }, 3] },
      ['KOT #A7', '---', '2 x Soup', 'Bread', '{"qty":1}', '3'],
    ],
    [
      'a bill without header',
      {
        invoiceLabel: 'INV-9',
        orderNumber: 41,
        meta: ['Table 4'],
        items: [{ text: 'Soup', amount: '4.50' }, { text: 'Tea' }],
        totals: [{ text: 'Total', amount: '6.00', bold: true }],
        footer: 'Thank you',
      },
      ['Invoice INV-9', 'Order #41', '---', 'Table 4', '---', 'Soup | 4.50', 'Tea', '---', 'Total | 6.00', 'Thank you'],
    ],
    [
      'a bill with header',
      { header: ['Cafe Rosa', '1 High St'], invoiceLabel: 'INV-9', orderNumber: 41, meta: ['Table 4'], items: [] },
      ['Cafe Rosa', '1 High St', '---', 'Invoice INV-9', 'Order #41', 'Table 4', '---', '(no items)', '---'],
    ],
    [
      'a credit note without header',
      { creditNoteNumber: 'CN-3', meta: ['Refund'], items: [{ text: 'Soup', amount: '-4.50' }], totals: [] },
      ['---', 'Credit Note CN-3', 'Refund', '---', 'Soup | -4.50', '---'],
    ],
    [
      'a paid counter label for three bags',
      { orderTypeLabel: 'Takeaway', orderNumber: 7, bagCount: 3, collectOnDelivery: 0, items: ['Soup'], footer: ['Bag check', 'Thanks'] },
      ['Takeaway #7', 'BAG 1 OF 3', '---', 'COLLECT ON DELIVERY', 'NOTHING - PAID', '---', 'Counter order', '---', '[ ] Soup', '---', 'Bag check', 'Thanks'],
    ],
    [
      'a delivery without a phone',
      { orderTypeLabel: 'Delivery', orderNumber: 8, collectOnDelivery: 12.5, isDelivery: true, customerName: 'Ann', addressLine: '2 Low Rd', items: [] },
      ['Delivery #8', '---', 'COLLECT ON DELIVERY', '12.5', '---', 'Ann', 'NO PHONE ON THIS ORDER', '2 Low Rd', '---', '(no items)'],
    ],
  ];
  for (const [name, payload, lines] of cases) assert.deepEqual(ticketLines(renderReceiptHtml(payload)), lines, name);
});

test('a bill row marked bold is bold; a ticket is a paper card', () => {
  const html = renderReceiptHtml({ invoiceLabel: 'I', items: [{ text: 'Big', amount: '1', bold: true }, { text: 'Small' }] });
  assert.match(html, /^<div class="receipt receipt-bill">/);
  assert.match(html, /<div class="rr rb"><span class="rx">Big<\/span>/);
  assert.match(html, /<div class="rr"><span class="rx">Small<\/span>/);
});

test('documents of no known shape get no ticket', () => {
  for (const payload of [null, undefined, 'text', [1], {}, { kotNumber: 1 }, { invoiceLabel: 'x', items: 'no list' }, { items: [] }]) {
    assert.equal(renderReceiptHtml(payload), null, JSON.stringify(payload));
  }
});

test('the plain-text preview', () => {
  const cases = [
    [null, '(no data saved for this job)'],
    ['a text', '(no data saved for this job)'],
    [[1, 2], '(no data saved for this job)'],
    [{ foo: 1, bar: { baz: [true] } }, '{\n  "foo": 1,\n  "bar": {\n    "baz": [\n      true\n    ]\n  }\n}'],
    [{ kotNumber: 3, destination: '', items: [] }, 'KOT #3'],
    [
      {
        kotNumber: 3,
        destination: 'Bar',
        header: ['Cafe'],
        invoiceLabel: 'I-1',
        creditNoteNumber: 'C-1',
        orderNumber: 5,
        bagCount: 2,
        collectOnDelivery: 0,
        meta: ['m1', { text: 'm2' }],
        customerName: 'Ann',
        customerPhone: '555',
        addressLine: 'Road',
        items: [{ text: 'Soup', amount: '4', emphasize: true }, 'Tea'],
        totals: [{ text: 'Total', amount: '4' }],
        footer: ['f1', 'f2'],
      },
      [
        'KOT #3', 'Bar', 'Cafe', 'Invoice I-1', 'Credit Note C-1', 'Order #5', 'Bags: 2',
        'Collect on delivery: NOTHING - PAID', 'm1', 'm2', 'Ann', '555', 'Road',
        '', 'Items:', '  - Soup  4  (emphasized)', '  - Tea',
        '', 'Totals:', '  - Total  4',
        '', 'f1', 'f2',
      ].join('\n'),
    ],
    [{ orderTypeLabel: 'Delivery', orderNumber: 9, collectOnDelivery: 20, bagCount: 1, footer: 'Bye' }, 'Delivery #9\nCollect on delivery: 20\n\nBye'],
  ];
  for (const [payload, text] of cases) assert.equal(formatPayloadPreview(payload), text, JSON.stringify(payload));
});

const HOSTILE = `<img src=x onerror="alert(1)">&'`;
const ESCAPED = '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;';

test('every text of a document is escaped, in a ticket and in the text block', () => {
  const documents = [
    { kotNumber: HOSTILE, destination: HOSTILE, items: [HOSTILE, { text: HOSTILE }] },
    {
      header: [HOSTILE],
      invoiceLabel: HOSTILE,
      orderNumber: HOSTILE,
      meta: [HOSTILE],
      items: [{ text: HOSTILE, amount: HOSTILE }],
      totals: [{ text: HOSTILE }],
      footer: HOSTILE,
    },
    { creditNoteNumber: HOSTILE, items: [{ text: HOSTILE }] },
    {
      orderTypeLabel: HOSTILE,
      orderNumber: 1,
      customerName: HOSTILE,
      customerPhone: HOSTILE,
      addressLine: HOSTILE,
      collectOnDelivery: HOSTILE,
      items: [HOSTILE],
      footer: [HOSTILE],
    },
    { unknown: HOSTILE },
    { destination: HOSTILE },
  ];
  for (const payload of documents) {
    const html = previewHtml(payload);
    assert.doesNotMatch(html, /<img|onerror="/, JSON.stringify(payload));
    // JSON writes the quotation marks with a backslash before them.
    assert.ok(html.includes(payload.unknown ? '&lt;img src=x onerror=\\&quot;' : ESCAPED), html);
  }
  assert.match(previewHtml({ unknown: 1 }), /^<pre class="preview">/);
});

test('history rows: kind, tag, error, date and the buttons their status allows', () => {
  const at = '2026-12-13T21:00:00.000Z';
  const formatDateTime = (value) => `when(${value})`;
  const cases = [
    [{ jobId: 'j1', documentType: 'kot', printerName: 'Kitchen', status: 'printed', createdAt: at }, 'KOT', 'Kitchen', '<span class="tag ok">printed</span>', true],
    [{ jobId: 'j2', documentType: 'bill', printerName: 'Front', status: 'failed', error: 'Paper out', createdAt: at }, 'bill', 'Front · Paper out', '<span class="tag err">FAILED</span>', true],
    [{ jobId: 'j3', documentType: 'label', printerName: 'Pack', status: 'queued', createdAt: at }, 'label', 'Pack', '<span class="tag">queued</span>', false],
  ];
  for (const [job, kind, rest, tag, reprint] of cases) {
    const html = historyRowHtml(job, { formatDateTime });
    assert.ok(html.includes(`<b>${kind}</b> ${rest}</div>`), html);
    assert.ok(html.includes(`${tag} · when(${at})`), html);
    assert.ok(html.includes('data-action="view">View</button>'));
    assert.equal(html.includes('data-action="reprint"'), reprint, job.status);
    assert.ok(html.includes(`data-job-id="${job.jobId}"`));
  }
});

test('a hostile history row stays text', () => {
  const html = historyRowHtml({ jobId: `"><script>x</script>`, documentType: HOSTILE, printerName: HOSTILE, status: HOSTILE, error: HOSTILE, createdAt: HOSTILE });
  assert.doesNotMatch(html, /<img|<script/);
  assert.ok(html.includes('data-job-id="&quot;&gt;&lt;script&gt;x&lt;/script&gt;"'));
  assert.equal(html.split(ESCAPED).length - 1, 5, 'kind, printer, error, status and the unparsed date');
});

test('a reprint failure fits on its button', () => {
  const long = 'The server could not queue this job because it is far too old.';
  assert.equal(reprintFailureLabel(new Error(long)), long.slice(0, 40));
  assert.equal(reprintFailureLabel(new Error('Not paired.')), 'Not paired.');
  assert.equal(reprintFailureLabel('error sending request'), 'error sending request');
  assert.equal(reprintFailureLabel(new Error('')), 'Failed');
  assert.equal(reprintFailureLabel(undefined), 'Failed');
});
