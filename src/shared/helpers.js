// What every core of the station needs and takes no dependency for: the real clock, a failure
// as text, and calling a receiver whose failure must not stop the caller.

// The real clock, for callers that pass none.
export const systemClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle),
  random: () => Math.random(),
};

export const noop = () => {};

// A failure as text: a text unchanged, else its `message` when that is a non-empty text, else
// the value itself as text.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (typeof error?.message === 'string' && error.message !== '') return error.message;
  return String(error);
}

// Calls a receiver (a log, a change notice, an event handler) whose failure, thrown or as a
// rejected promise, must not stop the caller. Answers a promise that settles, never rejects,
// once the receiver's own promise (if it gave one) has settled, for the rare caller that must
// wait, such as the last log line before the program ends.
export function callSafely(callback, ...args) {
  try {
    const result = callback(...args);
    if (typeof result?.then === 'function') return Promise.resolve(result).then(noop, noop);
  } catch {
    // The caller goes on whatever a receiver does.
  }
  return Promise.resolve();
}
