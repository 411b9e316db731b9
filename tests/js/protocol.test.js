import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as protocol from '../../src/shared/protocol.js';

const nativeSource = (name) => readFileSync(new URL(`../../native/src/${name}`, import.meta.url), 'utf8');
// The tray commands: the TRAY_* names that are not the event itself.
const trayCommands = () =>
  Object.entries(protocol)
    .filter(([name]) => name.startsWith('TRAY_') && !name.endsWith('_EVENT'))
    .map(([, value]) => value);
const matches = (text, pattern) => [...text.matchAll(pattern)].map((match) => match[1]);

// The native side writes the same words in C++; these hold its copies against the pages' module.
test('the native side emits the protocol events it owns', () => {
  const emitted = ['tray.cpp', 'agent_status.cpp'].flatMap((name) => matches(nativeSource(name), /\bemit\("([^"]+)"/g));
  assert.deepEqual(emitted.sort(), [protocol.AGENT_STATUS_EVENT, protocol.TRAY_COMMAND_EVENT].sort());
});

test('the tray sends exactly the protocol tray commands', () => {
  const table = /TRAY_COMMANDS\[\] = \{([\s\S]*?)\};/.exec(nativeSource('tray.cpp'));
  assert.ok(table, 'the tray command table was not found in tray.cpp');
  const payloads = matches(table[1], /\{"[^"]+", "([^"]+)"\}/g);
  assert.deepEqual(payloads.sort(), trayCommands().sort());
});
