// Script interface of the shell's launch-at-login extension: the per-user start entry.

import { invoke } from './shell.js';

// Each answers a promise; a failure rejects with the extension's error text.
export const enable = () => invoke('autostart.enable', {});
export const disable = () => invoke('autostart.disable', {});
export const isEnabled = () => invoke('autostart.isEnabled', {});
