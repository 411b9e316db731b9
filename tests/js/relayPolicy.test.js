import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeClock } from './fakes/clock.js';
import { PHASES, canTransition, createRunNotes, nextPhase } from '../../src/orchestrator/relayPolicy.js';

// The phases a run of events passes through, from `start`.
function walk(start, events) {
  const phases = [];
  let phase = start;
  for (const event of events) {
    phase = nextPhase(phase, event);
    phases.push(phase);
  }
  return phases;
}

test('the client lives through its connections as the relay answers', () => {
  const lives = [
    ['a hello before the upgrade settles', ['connect', 'hello'], ['connecting', 'connected']],
    [
      'a dropped socket waits, then tries again',
      ['connect', 'open', 'hello', 'socket-lost', 'connect', 'open', 'hello'],
      ['connecting', 'awaiting-hello', 'connected', 'retry-wait', 'connecting', 'awaiting-hello', 'connected'],
    ],
    ['a failed upgrade waits', ['connect', 'connect-failed', 'connect'], ['connecting', 'retry-wait', 'connecting']],
    ['a server without the relay', ['connect', 'no-relay', 'connect'], ['connecting', 'no-relay', 'connecting']],
    [
      'another station took the socket',
      ['connect', 'hello', 'replaced', 'connect'],
      ['connecting', 'connected', 'replaced-wait', 'connecting'],
    ],
    [
      'a refusal that the pairing check finds harmless',
      ['connect', 'open', 'unauthorized', 'pairing-valid', 'connect'],
      ['connecting', 'awaiting-hello', 'checking-pairing', 'retry-wait', 'connecting'],
    ],
    ['no server address yet', ['no-target', 'connect'], ['idle', 'connecting']],
  ];
  for (const [name, events, phases] of lives) assert.deepEqual(walk('stopped', events), phases, name);
});

test('stopping, losing the target and a new attempt are taken in every phase', () => {
  for (const phase of PHASES) {
    assert.equal(nextPhase(phase, 'stop'), 'stopped', phase);
    assert.equal(nextPhase(phase, 'no-target'), 'idle', phase);
    assert.equal(nextPhase(phase, 'connect'), 'connecting', phase);
  }
});

test('a socket event is refused in every phase that has no socket', () => {
  // A late event of a socket that was dropped must not move a waiting or stopped client.
  const withoutSocket = ['stopped', 'idle', 'retry-wait', 'no-relay', 'replaced-wait', 'checking-pairing'];
  const socketEvents = ['open', 'hello', 'connect-failed', 'no-relay', 'socket-lost', 'replaced', 'unauthorized'];
  for (const phase of withoutSocket) {
    for (const event of socketEvents) assert.equal(canTransition(phase, event), false, `${event} from ${phase}`);
  }
  // Once the socket is open, it cannot open again, fail to open or find no relay.
  for (const phase of ['awaiting-hello', 'connected']) {
    for (const event of ['open', 'connect-failed', 'no-relay']) {
      assert.equal(canTransition(phase, event), false, `${event} from ${phase}`);
    }
  }
});

test('a change the client does not know is refused with its name', () => {
  const cases = [
    ['connected', 'pairing-valid'],
    ['retry-wait', 'hello'],
    ['idle', 'open'],
    ['awaiting-hello', 'connect-failed'],
    ['stopped', 'socket-lost'],
    ['checking-pairing', 'replaced'],
    ['connected', 'toString'],
    ['connected', 'no-such-event'],
  ];
  for (const [phase, event] of cases) {
    assert.equal(canTransition(phase, event), false, `${event} from ${phase}`);
    assert.throws(() => nextPhase(phase, event), {
      message: `relay client: no "${event}" from phase "${phase}"`,
    });
  }
});

test('a run of repeated lines: the first ten in full, the rest counted per period', async () => {
  // Steps: 'take' (the item is written when the rule lets it), 'count' (an item held back that
  // belongs to the run), 'item' (both, as a caller does: written, or else counted), 'back' (an
  // item taken that turned out not to), a number of minutes.
  const cases = [
    {
      name: 'items taken and counted',
      steps: [...Array(12).fill('take'), 'count', 'count', 10, 10],
      lines: [...Array(10).fill('item'), '2 in 10 min'],
    },
    {
      name: 'an item given back frees its place',
      steps: [...Array(10).fill('take'), 'back', 'take', 'take', 'count', 10],
      lines: [...Array(11).fill('item'), '1 in 10 min'],
    },
    {
      name: 'a trickle stays one run: a period with items taken in full does not end it',
      steps: [...Array(10).fill('item'), 10, 'item', 'item', 10],
      lines: [...Array(10).fill('item'), '2 in 10 min'],
    },
    {
      name: 'only a period with no item at all ends the run; the next begins a new one',
      steps: [...Array(10).fill('take'), 10, 10, 'take'],
      lines: [...Array(11).fill('item')],
    },
    {
      name: 'the end writes the count so far and starts afresh',
      steps: [...Array(10).fill('take'), 'count', 3, 'end', 'take'],
      lines: [...Array(10).fill('item'), '1 in 3 min', 'item'],
    },
  ];
  for (const { name, steps, lines } of cases) {
    const clock = createFakeClock();
    const written = [];
    const run = createRunNotes({ clock, write: (line) => written.push(line), summary: (n, m) => `${n} in ${m} min` });
    for (const step of steps) {
      if (step === 'take') {
        if (run.take()) written.push('item');
      } else if (step === 'item') {
        if (run.take()) written.push('item');
        else run.count();
      } else if (step === 'count') run.count();
      else if (step === 'back') run.putBack();
      else if (step === 'end') run.end();
      else await clock.advance(step * 60000);
    }
    await clock.advance(3600000);
    assert.deepEqual(written, lines, name);
    assert.deepEqual(clock.pending(), [], `${name}: no timer is left once the run is over`);
  }
});
