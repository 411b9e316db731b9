// The update controller: a minute after start, then about every six hours, and whenever the
// owner asks, it asks the self-update facility for a newer version; it downloads one (the
// facility verifies its signature before answering), waits for a moment with nothing
// printing, holds the station, lets the running work finish, and only then installs.
//
// The facility, the station's hold, release and idle, the clock and the log are passed in.

import { callSafely, errorText, noop, systemClock } from '../shared/helpers.js';
import { stationUserAgentHeaders } from '../shared/stationHeaders.js';
import { logText } from '../shared/logText.js';

export const FIRST_CHECK_DELAY_MS = 60000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const CHECK_JITTER_MS = 900000;
export const CHECK_TIMEOUT_MS = 30000;
export const DOWNLOAD_TIMEOUT_MS = 600000;
export const IDLE_POLL_MS = 5000;
export const HOLD_LIMIT_MS = 300000;
export const BUSY_STATES = Object.freeze(['checking', 'downloading', 'waiting', 'installing']);

// The controller's own guards give the facility's limits some slack before giving up.
const CHECK_GUARD_MS = CHECK_TIMEOUT_MS + 15000;
const DOWNLOAD_GUARD_MS = DOWNLOAD_TIMEOUT_MS + 30000;

const SIGNATURE_SENTENCE =
  'The downloaded update did not pass the signature check, so it was NOT installed. This station keeps running as it is.';
const NETWORK_WORDS = [
  'error sending request',
  'dns',
  'connect',
  'connection',
  'timed out',
  'timeout',
  'network',
  'os error',
  'tls',
  'certificate',
];

// One sentence a person can act on, for a failure in the phase "check", "download" or
// "install". The first matching rule wins.
export function describeUpdateError(error, phase) {
  const raw = errorText(error);
  const lower = raw.toLowerCase();
  if (lower.includes('signature') || lower.includes('minisign') || /public ?key/.test(lower)) {
    return SIGNATURE_SENTENCE;
  }
  if (phase === 'check' && ['valid release json', '404', 'not found'].some((word) => lower.includes(word))) {
    return 'no update information was found at the update address yet.';
  }
  if (phase !== 'install' && NETWORK_WORDS.some((word) => lower.includes(word))) {
    return phase === 'download'
      ? 'the download was interrupted (check this PC’s internet connection).'
      : 'the update address could not be reached (check this PC’s internet connection).';
  }
  // The shell's own name means nothing to the owner.
  return raw.replace(/hosta/gi, 'app');
}

function labelOf({ state, percent }) {
  switch (state) {
    case 'checking':
      return 'Update: checking...';
    case 'downloading':
      return percent === null ? 'Update: downloading...' : `Update: downloading ${percent}%`;
    case 'waiting':
      return 'Update: restarts when idle';
    case 'installing':
      return 'Update: restarting...';
    default:
      return 'Check for updates...';
  }
}

function messageOf({ state, percent, availableVersion, reason }, currentVersion) {
  switch (state) {
    case 'idle':
      return 'Not checked yet. The station checks a minute after it starts, then every few hours.';
    case 'disabled':
      return reason ?? 'Updates are switched off in this build.';
    case 'checking':
      return 'Checking for updates...';
    case 'up-to-date':
      return `Up to date. Version ${currentVersion || 'this version'} is the newest.`;
    case 'downloading':
      return percent === null
        ? `Downloading version ${availableVersion}...`
        : `Downloading version ${availableVersion} (${percent}%)...`;
    case 'waiting':
      return `Version ${availableVersion} is downloaded and checked. The station restarts to install it as soon as nothing is printing, and stays paired.`;
    case 'installing':
      return `Installing version ${availableVersion}. The station is restarting now and comes back by itself.`;
    case 'failed':
      return `Could not update: ${reason}`;
  }
  return '';
}

export function createUpdater({
  currentVersion,
  isDev,
  check,
  isBusy = () => false,
  hold = noop,
  release = noop,
  whenIdle = async () => {},
  clock = systemClock,
  log = noop,
  onChange = noop,
}) {
  const record = { state: 'idle', availableVersion: null, percent: null, checkedAt: null, reason: null };
  let started = false;
  let stopped = false;
  let timer = null;
  let running = false;
  let version = null;

  const write = (line) => callSafely(log, line);

  function set(changes) {
    Object.assign(record, changes);
    callSafely(onChange);
  }

  // Settles like `promise`, or rejects with `text` once `ms` have passed; a late answer is
  // ignored.
  function guarded(promise, ms, text) {
    return new Promise((resolve, reject) => {
      const guard = clock.setTimeout(() => reject(new Error(text)), ms);
      promise.then(
        (value) => {
          clock.clearTimeout(guard);
          resolve(value);
        },
        (error) => {
          clock.clearTimeout(guard);
          reject(error);
        },
      );
    });
  }

  const sleep = (ms) => new Promise((resolve) => clock.setTimeout(resolve, ms));

  function closeQuietly(update) {
    Promise.resolve()
      .then(() => update.close())
      .catch(noop);
  }

  function armRun(delayMs, source) {
    if (timer !== null) clock.clearTimeout(timer);
    timer = clock.setTimeout(() => {
      timer = null;
      if (!running) run(source);
    }, delayMs);
  }

  function failed(phase, error) {
    const raw = errorText(error);
    write(`[update] ${phase} failed: ${logText(raw)}`);
    if (raw.toLowerCase().includes('does not have any endpoints')) {
      set({ state: 'disabled', reason: 'Updates are switched off in this build.', checkedAt: clock.now() });
      return;
    }
    set({ state: 'failed', reason: describeUpdateError(error, phase), percent: null, checkedAt: clock.now() });
  }

  async function download(update, headers) {
    let total = null;
    let received = 0;
    let listening = true;
    const onEvent = (progress) => {
      if (!listening) return;
      if (progress?.event === 'Started') {
        const length = Number(progress.data?.contentLength);
        total = length ? length : null;
      } else if (progress?.event === 'Progress') {
        received += Number(progress.data?.chunkLength) || 0;
        const percent = total === null ? null : Math.min(100, Math.floor((received * 100) / total));
        if (percent !== record.percent) set({ percent });
      }
    };
    try {
      const downloading = Promise.resolve().then(() =>
        update.download(onEvent, { timeout: DOWNLOAD_TIMEOUT_MS, headers }),
      );
      await guarded(downloading, DOWNLOAD_GUARD_MS, 'timed out downloading the update');
    } finally {
      listening = false;
    }
  }

  // Waits for a moment with nothing printing, holds the station and installs. Answers when
  // the install failed (the station released) or the schedule was stopped.
  async function waitAndInstall(update, newVersion) {
    set({ state: 'waiting' });
    write(`[update] version ${logText(newVersion)} downloaded and verified; waiting for a moment with nothing printing`);
    for (;;) {
      if (stopped) {
        // Left for the next start.
        closeQuietly(update);
        return;
      }
      if (!isBusy()) {
        hold();
        try {
          await whenIdle();
        } catch {
          // Only the end of the wait matters.
        }
        // Something the station does not count (a test print) may have begun meanwhile.
        if (!isBusy()) break;
        release();
      }
      await sleep(IDLE_POLL_MS);
    }

    set({ state: 'installing' });
    // The program ends inside install(): the line is written first, or it is lost.
    await write(`[update] nothing printing; installing version ${logText(newVersion)} (the station restarts now)`);
    const holdLimit = clock.setTimeout(() => {
      write('[update] the installer did not end the app within 5 minutes; releasing the station');
      release();
    }, HOLD_LIMIT_MS);
    let failure;
    try {
      await update.install();
      failure = 'the installer started but the app did not restart';
    } catch (error) {
      failure = error;
    }
    clock.clearTimeout(holdLimit);
    release();
    closeQuietly(update);
    failed('install', failure);
  }

  async function runSteps(source) {
    try {
      version = await currentVersion();
    } catch {
      // Keep the version known before.
    }
    let development = false;
    try {
      development = (await isDev()) === true;
    } catch {
      development = false;
    }
    if (development) {
      set({ state: 'disabled', reason: 'Updates are not checked in a development run.' });
      return;
    }

    write(`[update] checking (${source}); this is version ${version}`);
    set({ state: 'checking', availableVersion: null, percent: null, reason: null });
    const headers = stationUserAgentHeaders(version);
    let update;
    try {
      const checking = Promise.resolve().then(() => check({ timeout: CHECK_TIMEOUT_MS, headers }));
      update = await guarded(checking, CHECK_GUARD_MS, 'timed out waiting for the update address');
    } catch (error) {
      failed('check', error);
      return;
    }
    if (!update) {
      write(`[update] version ${version} is the newest`);
      set({ state: 'up-to-date', checkedAt: clock.now() });
      return;
    }

    const newVersion = update.version;
    write(`[update] version ${logText(newVersion)} is available; downloading`);
    set({ state: 'downloading', availableVersion: newVersion, percent: null });
    try {
      await download(update, headers);
    } catch (error) {
      closeQuietly(update);
      failed('download', error);
      return;
    }
    await waitAndInstall(update, newVersion);
  }

  async function run(source) {
    if (running) return;
    running = true;
    try {
      await runSteps(source);
    } catch (error) {
      failed('check', error);
    } finally {
      running = false;
      if (started) armRun(CHECK_INTERVAL_MS + Math.floor(clock.random() * CHECK_JITTER_MS), 'scheduled');
    }
  }

  function getStatus() {
    return {
      state: record.state,
      availableVersion: record.availableVersion,
      percent: record.percent,
      checkedAt: record.checkedAt === null ? null : new Date(record.checkedAt).toISOString(),
      reason: record.reason,
      currentVersion: version,
      busy: BUSY_STATES.includes(record.state),
      label: labelOf(record),
      message: messageOf(record, version),
    };
  }

  return {
    start() {
      if (started) return;
      started = true;
      stopped = false;
      armRun(FIRST_CHECK_DELAY_MS, 'start-up');
    },

    stop() {
      started = false;
      stopped = true;
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
    },

    // Answers at once; `done` settles when the run has ended.
    checkNow() {
      if (running || BUSY_STATES.includes(record.state)) {
        return { started: false, done: Promise.resolve(), status: getStatus() };
      }
      const done = run('manual');
      return { started: true, done, status: getStatus() };
    },

    getStatus,

    // From this moment no test print may begin.
    isInstalling: () => record.state === 'installing',
  };
}
