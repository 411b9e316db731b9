// scripts/fuzz's seed check, which runs before anything is built: every fuzz target has seeds in
// the corpus, and every seed folder belongs to a target.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FUZZ = fileURLToPath(new URL('../../scripts/fuzz', import.meta.url));
const TARGETS = fileURLToPath(new URL('../../native/tests/fuzz', import.meta.url));

function runFuzz(args, corpus) {
  const env = { ...process.env, FUZZ_SECONDS: '1' };
  if (corpus === undefined) delete env.FUZZ_CORPUS_DIR;
  else env.FUZZ_CORPUS_DIR = corpus;
  return spawnSync(FUZZ, args, { env, encoding: 'utf8' });
}

test('the committed corpus has seeds for every fuzz target and no folder beside them', () => {
  const answer = runFuzz(['--check-seeds']);
  assert.equal(answer.stderr, '');
  assert.equal(answer.status, 0);
});

test('a target without seeds, or seeds under a name no target has, stop the run with a sentence', (t) => {
  const corpus = fs.mkdtempSync(path.join(os.tmpdir(), 'fuzz-corpus-'));
  t.after(() => fs.rmSync(corpus, { recursive: true, force: true }));
  const targets = fs
    .readdirSync(TARGETS)
    .filter((name) => name.endsWith('_fuzz.cpp'))
    .map((name) => name.slice(0, -'.cpp'.length))
    .sort();
  assert.ok(targets.includes('render_fuzz'));
  const noSeeds = targets
    .map((target) => `${target} has no seeds in ${corpus}/${target}; put a few inputs it should read there.\n`)
    .join('');
  const cases = [
    // Without --check-seeds: the real run stops before it builds anything.
    { name: 'an empty corpus', args: [], stderr: noSeeds },
    {
      name: "the target's folder empty, its seeds in a folder named otherwise",
      setup: () => {
        fs.mkdirSync(path.join(corpus, 'render_fuzz'));
        fs.mkdirSync(path.join(corpus, 'render'));
        fs.writeFileSync(path.join(corpus, 'render', 'bill'), '@ {}');
      },
      args: ['--check-seeds'],
      stderr: `${noSeeds}${corpus}/render holds seeds for no target; name it after the target that reads them.\n`,
    },
  ];
  for (const fault of cases) {
    fault.setup?.();
    const answer = runFuzz(fault.args, corpus);
    assert.equal(answer.stderr, fault.stderr, fault.name);
    assert.equal(answer.stdout, '', fault.name);
    assert.equal(answer.status, 1, fault.name);
  }
});
