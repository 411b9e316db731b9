// scripts/run's command line: answered before anything is installed, built or started.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const RUN = fileURLToPath(new URL('../../scripts/run', import.meta.url));

test('scripts/run answers --help with its usage and a wrong option with one sentence', () => {
  const cases = [
    { args: ['--help'], status: 0, stdout: /^Usage: scripts\/run \[--display NAME \| --virtual\]\n[^]*\$DISPLAY/, stderr: '' },
    { args: ['--display'], status: 2, stdout: /^$/, stderr: 'scripts/run: --display needs a display name, such as :0.\n' },
    { args: ['--display', ':5', '--bogus'], status: 2, stdout: /^$/, stderr: 'scripts/run: unknown option --bogus; scripts/run --help lists them.\n' },
  ];
  for (const expected of cases) {
    // The time limit stops a script that went on to build and start the station.
    const answer = spawnSync(RUN, expected.args, { encoding: 'utf8', timeout: 20000 });
    assert.equal(answer.status, expected.status, expected.args.join(' '));
    assert.match(answer.stdout, expected.stdout, expected.args.join(' '));
    assert.equal(answer.stderr, expected.stderr, expected.args.join(' '));
  }
});
