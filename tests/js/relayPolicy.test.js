import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PHASES, PHASE_TRANSITIONS, canTransition, nextPhase } from '../../src/orchestrator/relayPolicy.js';

test('the transition table leads only to known phases', () => {
  for (const [event, { from, to }] of Object.entries(PHASE_TRANSITIONS)) {
    assert.ok(PHASES.includes(to), `${event} leads to ${to}`);
    for (const phase of from) assert.ok(PHASES.includes(phase), `${event} from ${phase}`);
  }
});

test('a listed transition gives its phase', () => {
  const cases = [
    ['stopped', 'connect', 'connecting'],
    ['stopped', 'no-target', 'idle'],
    ['connecting', 'open', 'awaiting-hello'],
    ['connecting', 'hello', 'connected'],
    ['awaiting-hello', 'hello', 'connected'],
    ['connecting', 'connect-failed', 'retry-wait'],
    ['connecting', 'no-relay', 'no-relay'],
    ['connected', 'socket-lost', 'retry-wait'],
    ['connected', 'replaced', 'replaced-wait'],
    ['awaiting-hello', 'unauthorized', 'checking-pairing'],
    ['checking-pairing', 'pairing-valid', 'retry-wait'],
    ['retry-wait', 'connect', 'connecting'],
    ['connected', 'stop', 'stopped'],
  ];
  for (const [phase, event, to] of cases) {
    assert.equal(canTransition(phase, event), true, `${event} from ${phase}`);
    assert.equal(nextPhase(phase, event), to, `${event} from ${phase}`);
  }
});

test('a transition the table does not list is refused', () => {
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
