// Drawing rules of the settings page outside the Printer tab and the history: from the stored
// configuration and the status record that `main` pushes, to texts, tones and markup.

import { escapeHtml, hasText, isRecord, localDateTime, localTime } from './markup.js';

// The outlet a pairing names: its name, or its id when the name is empty.
export function outletOf(pairing) {
  return hasText(pairing?.outletName) ? String(pairing.outletName) : String(pairing?.outletId ?? '');
}

// The server's words as the end of a sentence: a stop of their own (or "!", "?", "…", also
// before closing quotes or brackets) stands, else one is added; trailing blanks, commas,
// colons and semicolons go.
function asSentenceEnd(words) {
  const text = words.trim().replace(/[\s,;:]+$/, '') || words.trim();
  return /[.!?\u2026]["'\u201d\u2019)\]]*$/.test(text) ? text : `${text}.`;
}

export const unpairedMessage = (reason) =>
  `This device was automatically un-paired -- the server said: ${asSentenceEnd(reason)} Enter a new code above to pair again.`;

// The top bar's pairing and the Pairing tab's line. `message` is null when the tab's status
// line is to be left as it is; `shownUnpairReason` is the reason announced from now on.
export function pairingView({ pairing, lastUnpairReason, shownUnpairReason }) {
  const reason = hasText(lastUnpairReason) ? String(lastUnpairReason) : null;
  if (isRecord(pairing)) {
    const outlet = outletOf(pairing);
    return {
      paired: true,
      barHtml: `${escapeHtml(outlet)} <span class="dim">agent</span>`,
      message: { text: `Paired: ${outlet}`, kind: 'ok' },
      // Forgetting the announced reason while paired lets a later un-pairing with the same
      // words be announced again.
      shownUnpairReason: reason,
    };
  }
  const announce = reason !== null && reason !== shownUnpairReason;
  return {
    paired: false,
    barHtml: 'Not paired',
    message: announce ? { text: unpairedMessage(reason), kind: 'error' } : null,
    shownUnpairReason: reason,
  };
}

// The connection mark in the top bar: text and tone ("on", "off" or "neutral").
export function connectionMark(status, { formatTime = localTime } = {}) {
  if (!status?.paired) return { text: 'Not paired', tone: 'neutral' };
  const poll = status.pollState;
  if (status.realtime?.mode === 'relay' && !hasText(poll?.lastError)) {
    return { text: 'Online · connected (relay)', tone: 'on' };
  }
  if (!isRecord(poll) || !hasText(poll.lastAt)) return { text: 'Connecting...', tone: 'neutral' };
  if (hasText(poll.lastError)) return { text: `Offline -- ${poll.lastError}`, tone: 'off' };
  return { text: `Online · checked ${formatTime(poll.lastAt)}`, tone: 'on' };
}

// The "Instant job alerts" row: text and tone ("ok", "err" or "neutral"). A status without the
// record is the one the program keeps while the station's page starts, which the tray reads as
// starting too.
export function alertsView(status) {
  if (!status?.paired) return { text: 'not paired', tone: 'neutral' };
  if (!isRecord(status.realtime)) return { text: 'starting...', tone: 'neutral' };
  const { realtime } = status;
  if (hasText(realtime.text)) return { text: String(realtime.text), tone: realtime.connected === true ? 'ok' : 'neutral' };
  if (realtime.available === false) return { text: 'off (checking every 20s instead)', tone: 'neutral' };
  if (realtime.connected === true) return { text: 'connected', tone: 'ok' };
  return { text: hasText(realtime.lastError) ? String(realtime.lastError) : 'connecting...', tone: 'err' };
}

// The Job queue tab's last print row.
export function lastPrintHtml(lastPrint, { formatTime = localTime } = {}) {
  if (!isRecord(lastPrint)) return '<span class="dim">No job printed yet this session.</span>';
  const outcome = lastPrint.ok === true ? '<span class="ok">printed</span>' : '<span class="err">FAILED</span>';
  return (
    `<span class="last-what"><b>${escapeHtml(String(lastPrint.language ?? '').toUpperCase())}</b> ` +
    `${escapeHtml(lastPrint.detail)}</span>` +
    `<span class="last-when">${outcome} · ${escapeHtml(formatTime(lastPrint.at))}</span>`
  );
}

export const NO_PRINTER_CHOICE = 'No printers configured -- add one in the Printer tab';

// The Test print tab's "Send to" choice: its entries and the value to select. The current
// choice stays while its printer exists, else the first printer is chosen.
export function testPrintChoice(printers, current) {
  const list = Array.isArray(printers) ? printers.filter(isRecord) : [];
  if (list.length === 0) return { options: [{ value: '', text: NO_PRINTER_CHOICE }], value: '' };
  const options = list.map((printer) => ({ value: String(printer.id ?? ''), text: `${printer.name} (${printer.target})` }));
  const keep = options.some((option) => option.value === current);
  return { options, value: keep ? current : options[0].value };
}

const LANGUAGE_LABELS = { tspl: 'TSPL', escpos: 'ESC/POS' };

// What a test print's reply says in the tab's status line.
export function testPrintOutcome(language, reply) {
  if (reply?.ok === true) {
    return { text: `Sent ${reply.bytes} bytes (${LANGUAGE_LABELS[language] ?? language}) to ${reply.target}.`, kind: 'ok' };
  }
  return { text: String(reply?.error ?? 'The test print failed.'), kind: 'error' };
}

const hasUpdateState = (update) => isRecord(update) && hasText(update.state);

// Whether `main` has reported since its page was loaded: each of its reports carries the update
// status, which the stored record lacks before the first one and again once the page has ended.
// Until then nothing answers the actions that `main` carries out.
export const stationReported = (status) => hasUpdateState(status?.update);

// The Updates tab from the status's UpdateStatus and the known version. `status` is null when
// the tab's status line is to be left as it is.
export function updatesView(update, version, { formatDateTime = localDateTime } = {}) {
  const versionText = hasText(version) ? String(version) : '--';
  if (!hasUpdateState(update)) {
    return {
      version: versionText,
      status: { text: 'Waiting for the station to start...', kind: 'ok' },
      button: { text: 'Check for updates', disabled: true },
      lastChecked: null,
    };
  }
  const busy = update.busy === true;
  let buttonText = 'Check for updates';
  if (update.state === 'waiting') buttonText = 'Waiting to restart...';
  else if (busy) buttonText = 'Working...';
  return {
    version: versionText,
    status: { text: String(update.message ?? ''), kind: update.state === 'failed' ? 'error' : 'ok' },
    button: { text: buttonText, disabled: busy },
    lastChecked: hasText(update.checkedAt)
      ? { text: `Last checked ${formatDateTime(update.checkedAt)}`, dim: false }
      : { text: 'Not checked yet this session.', dim: true },
  };
}
