// The settings page's module: installs `window.pellomar`, through which the page script does
// everything that is not drawing.
import { shell } from './hosta/shell.js';
import { installBridge } from './settings/bridge.js';

installBridge(window, { shell: shell() });
