// The words the two pages and the native side exchange. The pages import them by name, so a
// misspelt name fails when the module loads; a test holds the native side's own copies (the
// events it emits, the tray commands) against these.

// Events, broadcast to every window.
// From the native tray to `main`: the payload is one of the TRAY_* commands below.
export const TRAY_COMMAND_EVENT = 'tray-command';
// From the settings page to `main` after it wrote the configuration file: {reason}.
export const CONFIG_CHANGED_EVENT = 'config-changed';
// From the settings page to `main`: {type, requestId, ...} with one of the COMMAND_* types below.
export const AGENT_COMMAND_EVENT = 'agent-command';
// From `main` back to the settings page: {requestId, ok, ...}.
export const AGENT_COMMAND_RESULT_EVENT = 'agent-command-result';
// From the native side after each status push; its payload is the stored status.
export const AGENT_STATUS_EVENT = 'agent-status';

// How long the settings page waits for the agent-command-result of its request.
export const AGENT_COMMAND_TIMEOUT_MS = 15000;

// The tray's commands.
export const TRAY_POLL_NOW = 'poll-now';
export const TRAY_CHECK_UPDATE = 'check-update';
export const TRAY_TEST_PRINT_TSPL = 'test-print-tspl';
export const TRAY_TEST_PRINT_ESCPOS = 'test-print-escpos';

// The reasons of config-changed. The first three start a fresh pairing (or its end by the
// owner), after which an earlier automatic un-pair no longer needs explaining.
export const REASON_PAIRED = 'paired';
export const REASON_UNPAIRED_EXPLICIT = 'unpaired-explicit';
export const REASON_API_BASE_URL_CHANGED = 'api-base-url-changed';
export const REASON_PRINTER_CHANGED = 'printer-changed';

// The agent-command types: test-print {language, printerId} answers {ok, bytes, target} or
// {ok: false, error}; poll-now answers {ok: true}; check-update answers {ok: true, started}.
export const COMMAND_TEST_PRINT = 'test-print';
export const COMMAND_POLL_NOW = 'poll-now';
export const COMMAND_CHECK_UPDATE = 'check-update';
