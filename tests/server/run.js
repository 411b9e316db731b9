#!/usr/bin/env node
// Runs the test management server with one virtual network printer, for people (scripts/try)
// and for the end-to-end tests.
//
//   run.js [--port N] [--printer-port N] [--jobs DIR] [--code CODE] [--token TOKEN]
//          [--ready FILE] [--keys] [--quiet]
//   run.js queue bill|kot|label [--port N]      queue a sample into a running server
//
// --token registers a paired station with that token (for a configuration written beforehand);
// --ready writes {port, baseUrl, printerTarget, jobsFolder, code} as JSON once listening;
// --keys reads single key presses: b, k, l queue a sample bill, KOT or label; q quits.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createManagementServer } from './managementServer.js';
import { createVirtualPrinter } from './virtualPrinter.js';
import { SAMPLES } from './samples.js';

function parse(argv) {
  const options = { port: 3000, printerPort: 0, jobs: null, code: null, token: null, ready: null, keys: false, quiet: false };
  const rest = [];
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      i += 1;
      if (i >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[i];
    };
    if (arg === '--port') options.port = Number(value());
    else if (arg === '--printer-port') options.printerPort = Number(value());
    else if (arg === '--jobs') options.jobs = value();
    else if (arg === '--code') options.code = value();
    else if (arg === '--token') options.token = value();
    else if (arg === '--ready') options.ready = value();
    else if (arg === '--keys') options.keys = true;
    else if (arg === '--quiet') options.quiet = true;
    else rest.push(arg);
  }
  return { options, rest };
}

async function queueSample(name, port) {
  const base = `http://127.0.0.1:${port}`;
  const info = await (await fetch(`${base}/_test/info`)).json();
  const job = await (
    await fetch(`${base}/_test/jobs`, {
      method: 'POST',
      body: JSON.stringify({ ...SAMPLES[name], target: info.printerTarget, printerName: 'Virtual printer' }),
    })
  ).json();
  return job;
}

async function serve(options) {
  const say = options.quiet ? () => {} : (line) => console.log(line);
  const jobsFolder = options.jobs ?? fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-jobs-'));
  const printer = createVirtualPrinter({
    port: options.printerPort,
    folder: jobsFolder,
    onJob: (job) => say(`printer: job ${job.index}, ${job.bytes.length} bytes -> ${job.file} (readable: ${job.text})`),
  });
  await printer.listen();
  const server = createManagementServer({ port: options.port, log: (line) => say(`server: ${line}`) });
  await server.listen();
  const code = server.addPairingCode(options.code ?? undefined);
  if (options.token !== null) server.addAgent({ token: options.token });
  Object.assign(server.info, { printerTarget: printer.target, jobsFolder });

  const ready = { port: server.port, baseUrl: server.baseUrl, printerTarget: printer.target, jobsFolder, code };
  if (options.ready !== null) fs.writeFileSync(options.ready, JSON.stringify(ready));
  say('');
  say(`Pairing code:          ${code}`);
  say(`Server address:        ${server.baseUrl}   (Settings -> Server)`);
  say(`Printer target:        ${printer.target}   (Settings -> Printer, language ESC/POS or TSPL)`);
  say(`Received jobs go to:   ${jobsFolder}/job-N.bin (raw bytes) and job-N.txt (readable)`);
  say('');

  const queue = (name) => {
    const job = server.queueJob({ ...SAMPLES[name], target: printer.target, printerName: 'Virtual printer' });
    say(`queued a sample ${name} as ${job.jobId}`);
  };
  const stop = async () => {
    await server.close();
    await printer.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);

  if (options.keys && process.stdin.isTTY) {
    say('Keys: b = sample bill, k = sample KOT, l = sample label, q = quit.');
    say(`Or from another terminal: scripts/try queue bill|kot|label${options.port === 3000 ? '' : ` --port ${server.port}`}`);
    process.stdin.setRawMode(true);
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (key) => {
      if (key === 'b') queue('bill');
      else if (key === 'k') queue('kot');
      else if (key === 'l') queue('label');
      else if (key === 'q' || key === '\u0003') stop();
    });
  }
}

const { options, rest } = parse(process.argv.slice(2));
if (rest[0] === 'queue') {
  const name = rest[1];
  if (!Object.hasOwn(SAMPLES, name ?? '')) {
    console.error('Say which sample: bill, kot or label.');
    process.exit(2);
  }
  const job = await queueSample(name, options.port);
  console.log(`queued a sample ${name} as ${job.jobId}`);
} else if (rest.length > 0) {
  console.error(`Unknown argument: ${rest[0]}`);
  process.exit(2);
} else {
  await serve(options);
}
