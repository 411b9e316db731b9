// Rules for the server address: its default, the addresses the station may talk to, the check
// of what the owner types, and the origin that addresses are stored and compared as.
// Pure: nothing here touches the shell.

// The maker's domain; the last two scope patterns and the owner's sentences are made from it.
export const MAKER_DOMAIN = 'quillmere.example';

export const DEV_DEFAULT_API_BASE_URL = 'http://localhost:3000';

export const SERVER_ADDRESS_EXAMPLE = `https://yourrestaurant.${MAKER_DOMAIN}`;

// The same list, in the same order, as the HTTP client's scope, so that the owner can save
// only an address that the client will then reach.
export const SERVER_ADDRESS_SCOPE = Object.freeze([
  'http://localhost:3000/*',
  'http://*.localhost:3000/*',
  'http://localhost:8787/*',
  'http://*.localhost:8787/*',
  `https://${MAKER_DOMAIN}/*`,
  `https://*.${MAKER_DOMAIN}/*`,
]);

const SCHEME_PREFIX = /^[a-z][a-z0-9+.-]*:\/\//i;
// An address whose authority ends in ":" and digits names a port, even the scheme's default
// one, which the URL parser drops.
const TYPED_PORT = /^[a-z][a-z0-9+.-]*:\/\/[^/?#\\]*:\d+(?:[/?#\\]|$)/i;
const SCOPE_PATTERN = /^(https?):\/\/(\*\.)?([^/:*]+)(?::(\d+))?\/\*$/;

// The default server address: the development server in a development run, else none.
export function defaultApiBaseUrl(isDev) {
  return isDev ? DEV_DEFAULT_API_BASE_URL : '';
}

function matchesPattern(url, pattern) {
  const parts = SCOPE_PATTERN.exec(pattern);
  if (parts === null) return false;
  const [, scheme, wildcard, host, port = ''] = parts;
  if (url.protocol !== `${scheme}:` || url.port !== port) return false;
  if (wildcard === undefined) return url.hostname === host;
  return url.hostname.length > host.length + 1 && url.hostname.endsWith(`.${host}`);
}

// True when the address (normally an origin) matches one of SERVER_ADDRESS_SCOPE. The URL's
// port counts as empty when it is the scheme's default; path, query and fragment play no part.
export function isInServerScope(origin) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  return SERVER_ADDRESS_SCOPE.some((pattern) => matchesPattern(url, pattern));
}

// Parses a typed or stored address, taking it as https when it names no scheme; null when it
// does not parse.
function parseAddress(trimmed) {
  try {
    return new URL(SCHEME_PREFIX.test(trimmed) ? trimmed : `https://${trimmed}`);
  } catch {
    return null;
  }
}

// Lower-case scheme and host, the port only when it is not the scheme's default.
const originOf = (url) => `${url.protocol}//${url.host}`;

// The origin of a stored or typed address, or "" when it is blank or does not parse.
export function serverOrigin(address) {
  const trimmed = String(address ?? '').trim();
  if (trimmed === '') return '';
  const url = parseAddress(trimmed);
  return url === null ? '' : originOf(url);
}

// What the Server tab saves: the origin of the typed address, or an Error whose message is the
// sentence to show the owner. The first check that applies decides.
export function normalizeServerAddress(typed, { isDev = false } = {}) {
  const trimmed = String(typed ?? '').trim();
  if (trimmed === '') {
    if (isDev) return DEV_DEFAULT_API_BASE_URL;
    throw new Error(`Enter your restaurant's web address, for example ${SERVER_ADDRESS_EXAMPLE}.`);
  }
  const url = parseAddress(trimmed);
  if (url === null) {
    throw new Error(`That is not a web address. Enter one like ${SERVER_ADDRESS_EXAMPLE}.`);
  }
  if (url.username !== '' || url.password !== '') {
    throw new Error(`Enter the address without a user name or password, like ${SERVER_ADDRESS_EXAMPLE}.`);
  }
  const origin = originOf(url);
  if (isInServerScope(origin)) return origin;
  if (url.protocol === 'http:') {
    // The https form keeps the port as typed, 80 included.
    const port = url.port === '' && TYPED_PORT.test(trimmed) ? '80' : url.port;
    const secure = `https://${url.hostname}${port === '' ? '' : `:${port}`}`;
    if (isInServerScope(secure)) throw new Error(`Use https:// for this address: ${secure}`);
  }
  throw new Error(
    `This pellomar connects only to ${indefiniteArticle(MAKER_DOMAIN)} ${MAKER_DOMAIN} address, like ${SERVER_ADDRESS_EXAMPLE}.`,
  );
}

// "a" or "an" before a word, by its first sound rather than its first letter: a vowel said as
// "you" or "w" takes "a" (a unit, a one-off), a silent h takes "an" (an hour), and so do the
// numbers said with a vowel (an 8, an 11, an 18000).
export function indefiniteArticle(word) {
  const text = String(word ?? '').trim().toLowerCase();
  if (/^(?:uni|use|usu|uti|ura|uri|eu|ewe|one|once)/.test(text)) return 'a';
  if (/^(?:hour|honest|honou?r|heir)/.test(text)) return 'an';
  if (/^(?:8|1[18](?:\d{3})*(?!\d))/.test(text)) return 'an';
  return /^[aeiou]/.test(text) ? 'an' : 'a';
}
