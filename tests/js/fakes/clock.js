// A clock whose time moves only when a test says so. Timers fire in due order, each at its
// own due time, with every promise settled between two timers, so timer-driven code runs
// exactly as it would in a page, without waiting.

const settle = () => new Promise((resolve) => setImmediate(resolve));

export function createFakeClock({ start = 0, random = () => 0.5 } = {}) {
  let now = start;
  let nextId = 1;
  const timers = new Map();

  function schedule(fn, ms, everyMs) {
    const id = nextId++;
    timers.set(id, { id, due: now + Math.max(0, Number(ms) || 0), fn, everyMs });
    return id;
  }

  function firstDue(limit) {
    let first = null;
    for (const timer of timers.values()) {
      if (timer.due > limit) continue;
      if (first === null || timer.due < first.due || (timer.due === first.due && timer.id < first.id)) first = timer;
    }
    return first;
  }

  async function fireDue(limit) {
    await settle();
    for (let timer = firstDue(limit); timer !== null; timer = firstDue(limit)) {
      now = Math.max(now, timer.due);
      // An interval that fires late (after a sleep) next fires one period after it ran.
      if (timer.everyMs) timer.due = now + timer.everyMs;
      else timers.delete(timer.id);
      timer.fn();
      await settle();
    }
  }

  return {
    now: () => now,
    setTimeout: (fn, ms) => schedule(fn, ms, 0),
    clearTimeout: (id) => timers.delete(id),
    setInterval: (fn, ms) => schedule(fn, ms, Math.max(1, Number(ms) || 0)),
    clearInterval: (id) => timers.delete(id),
    random: () => random(),

    // Lets time pass: every timer due within `ms` fires on time.
    async advance(ms) {
      const target = now + ms;
      await fireDue(target);
      now = target;
      await settle();
    },

    // The machine slept: the time jumps, then every overdue timer fires once, late.
    async sleep(ms) {
      now += ms;
      await fireDue(now);
    },

    // Settles pending promises without moving the time.
    settle,

    // Due times of the pending timers, relative to now, sorted.
    pending: () => [...timers.values()].map((timer) => timer.due - now).sort((a, b) => a - b),
  };
}
