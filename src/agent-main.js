// The orchestrator page's module: lives for the whole process in the hidden window `main`.
// Only the wiring is here; the orchestrator itself is src/orchestrator/orchestrator.js.

import * as store from './shared/config.js';
import { createOrchestrator } from './orchestrator/orchestrator.js';
import { log, transport } from './hosta/relay.js';
import { claimNextJob, reportJobResult, sendHeartbeat } from './shared/server.js';
import { enable as enableAutostart } from './hosta/autostart.js';
import { shell } from './hosta/shell.js';
import { check as checkForUpdate } from './hosta/updater.js';

const hosta = shell();

const orchestrator = createOrchestrator({
  shell: {
    invoke: (command, args) => hosta.invoke(command, args),
    listen: (event, handler) => hosta.event.listen(event, handler),
    emit: (event, payload) => hosta.event.emit(event, payload),
    getVersion: () => hosta.app.getVersion(),
  },
  store,
  server: { sendHeartbeat, claimNextJob, reportJobResult },
  relayTransport: transport,
  log,
  enableAutostart,
  checkForUpdate,
  engineUserAgent: navigator.userAgent,
});

orchestrator.start();
