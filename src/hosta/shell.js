// The shell's global `window.__HOSTA__`, which no module outside src/hosta/ names. Read at each
// call, so a page (or a test) may install it after the modules have loaded.

export const shell = () => globalThis.window.__HOSTA__;

// A native command: answers its JSON value, or rejects with its sentence.
export const invoke = (command, args) => shell().invoke(command, args);

export const getVersion = () => shell().app.getVersion();
