// scripts/build on a checkout that lacks what its configure step needs, as a fresh clone does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const BUILD = fileURLToPath(new URL('../../scripts/build', import.meta.url));

test('scripts/build names what is missing and says to run scripts/install-deps, else configures', (t) => {
  const cases = [
    { name: 'a fresh clone', tools: ['cmake', 'ninja'], eslint: false, missing: 'node_modules/.bin/eslint' },
    { name: 'a fresh machine', tools: [], eslint: false, missing: 'cmake, ninja, node_modules/.bin/eslint' },
    { name: 'no ninja', tools: ['cmake'], eslint: true, missing: 'ninja' },
    { name: 'all there', tools: ['cmake', 'ninja'], eslint: true, missing: null },
  ];
  for (const { name, tools, eslint, missing } of cases) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'build-script-'));
    t.after(() => fs.rmSync(root, { recursive: true, force: true }));
    const shims = path.join(root, 'shims');
    fs.mkdirSync(path.join(root, 'scripts'), { recursive: true });
    fs.mkdirSync(shims);
    fs.copyFileSync(BUILD, path.join(root, 'scripts', 'build'));
    // Only what the script uses besides the tools under test.
    fs.symlinkSync('/usr/bin/dirname', path.join(shims, 'dirname'));
    for (const tool of tools) fs.writeFileSync(path.join(shims, tool), `#!/bin/bash\necho "${tool} $*" >>'${root}/ran'\n`, { mode: 0o755 });
    if (eslint) {
      fs.mkdirSync(path.join(root, 'node_modules', '.bin'), { recursive: true });
      fs.writeFileSync(path.join(root, 'node_modules', '.bin', 'eslint'), '', { mode: 0o755 });
    }
    const answer = spawnSync('/bin/bash', [path.join(root, 'scripts', 'build')], { encoding: 'utf8', env: { PATH: shims } });
    const ran = fs.existsSync(path.join(root, 'ran')) ? fs.readFileSync(path.join(root, 'ran'), 'utf8') : '';
    if (missing === null) {
      assert.deepEqual([answer.status, answer.stderr], [0, ''], name);
      assert.match(ran, /^cmake -S \. -B build -G Ninja /, name);
    } else {
      assert.deepEqual(
        [answer.status, answer.stderr, ran],
        [1, `scripts/build: ${missing} missing; run scripts/install-deps first, which installs what the build needs.\n`, ''],
        name,
      );
    }
  }
});
