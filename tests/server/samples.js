// Sample documents for trying the station out: a bill and a KOT in ESC/POS, a label in TSPL.

export const SAMPLE_BILL = {
  invoiceLabel: 'T-1042',
  orderNumber: 42,
  header: ['Harbour Street Kitchen', '12 Harbour Street', 'Tel 0100 200 300'],
  meta: ['Table 4', 'Server: Ana'],
  items: [
    { text: '2 x Masala Tea', amount: '120.00' },
    { text: '1 x Paneer Wrap', amount: '240.00' },
    { text: '1 x Lime Soda', amount: '90.00' },
  ],
  totals: [
    { text: 'Subtotal', amount: '450.00' },
    { text: 'Tax 5%', amount: '22.50' },
    { text: 'Total', amount: '472.50', bold: true },
  ],
  footer: 'Thank you, come again!',
  barcodeValue: 'T-1042',
};

export const SAMPLE_KOT = {
  kotNumber: 17,
  destination: 'Kitchen - Table 4',
  items: [
    { text: '2 x Masala Tea', emphasize: true },
    { text: '   less sugar', emphasize: false },
    { text: '1 x Paneer Wrap', emphasize: true },
  ],
  placedAt: '19:42',
  totalQuantity: 3,
  guestName: 'Ana',
};

export const SAMPLE_LABEL = {
  orderTypeLabel: 'DELIVERY',
  orderNumber: 42,
  bagCount: 1,
  isDelivery: true,
  collectOnDelivery: 472.5,
  customerName: 'R. Mehta',
  customerPhone: '0100 555 123',
  addressLine: '3 Lighthouse Road',
  items: [{ text: '2 x Masala Tea' }, { text: '1 x Paneer Wrap' }, { text: '1 x Lime Soda' }],
  totalQuantity: 4,
  footer: ['Handle with care'],
};

// The job fields for each sample, as the console would queue them.
export const SAMPLES = {
  bill: { documentType: 'bill', language: 'escpos', payload: SAMPLE_BILL },
  kot: { documentType: 'kot', language: 'escpos', payload: SAMPLE_KOT },
  label: { documentType: 'label', language: 'tspl', payload: SAMPLE_LABEL },
};
