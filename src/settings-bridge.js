// The settings page's module: installs `window.pellomar`, through which the page script does
// everything that is not drawing.
import { installBridge } from './settings/bridge.js';

installBridge(window, { shell: window.__HOSTA__ });
