import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from './fakes/shell.js';
import {
  stationHttpHeaders,
  stationSocketHeaders,
  stationUserAgent,
  stationUserAgentHeaders,
} from '../../src/shared/stationHeaders.js';

test('the User-Agent names the version only when it is a plain version text', () => {
  const cases = [
    ['0.3.2', 'Quillmere Pellomar/0.3.2'],
    ['  0.3.2\n', 'Quillmere Pellomar/0.3.2'],
    ['1.0.0-beta.2+build_7', 'Quillmere Pellomar/1.0.0-beta.2+build_7'],
    ['a'.repeat(32), `Quillmere Pellomar/${'a'.repeat(32)}`],
    ['a'.repeat(33), 'Quillmere Pellomar'],
    ['', 'Quillmere Pellomar'],
    ['0.3 .2', 'Quillmere Pellomar'],
    ['.3.2', 'Quillmere Pellomar'],
    ['0.3.2\r\nX-Evil: 1', 'Quillmere Pellomar'],
    [undefined, 'Quillmere Pellomar'],
    [32, 'Quillmere Pellomar'],
  ];
  for (const [version, userAgent] of cases) assert.equal(stationUserAgent(version), userAgent, JSON.stringify(version));
});

test('HTTP headers: the caller\'s in order, without its own User-Agent or Origin', () => {
  const headers = stationHttpHeaders('0.3.2', {
    Authorization: 'Bearer t',
    'user-agent': 'Mozilla/5.0',
    'Content-Type': 'application/json',
    'User-Agent': 'Other',
    ORIGIN: 'hosta://localhost',
  });
  assert.deepEqual(Object.entries(headers), [
    ['Authorization', 'Bearer t'],
    ['Content-Type', 'application/json'],
    ['User-Agent', 'Quillmere Pellomar/0.3.2'],
    ['Origin', ''],
  ]);
  assert.deepEqual(stationHttpHeaders('', undefined), { 'User-Agent': 'Quillmere Pellomar', Origin: '' });
});

test('update and socket headers', () => {
  assert.deepEqual(stationUserAgentHeaders('0.3.2'), { 'User-Agent': 'Quillmere Pellomar/0.3.2' });
  assert.deepEqual(stationSocketHeaders('0.3.2', 'tok'), [
    ['Authorization', 'Bearer tok'],
    ['User-Agent', 'Quillmere Pellomar/0.3.2'],
  ]);
});

test('appVersion asks once, and asks again after a failure', async () => {
  let asked = 0;
  let answer = () => Promise.reject('no version');
  installFakeShell({
    getVersion: () => {
      asked += 1;
      return answer();
    },
  });
  const { appVersion } = await import('../../src/shared/stationHeaders.js?page=version');
  assert.equal(await appVersion(), '', 'a failed question answers an empty text');
  answer = async () => '0.3.2';
  assert.equal(await appVersion(), '0.3.2', 'the failure was forgotten');
  const [first, second] = await Promise.all([appVersion(), appVersion()]);
  assert.deepEqual([first, second, asked], ['0.3.2', '0.3.2', 2]);
});
