// What every request says about the station: its User-Agent, no Origin, and the bearer token
// where one is needed. HTTP calls, the relay socket and the update facility all use these.

import { getVersion } from '../hosta/shell.js';

export const PRODUCT_NAME = 'Quillmere Pellomar';

const VERSION_PATTERN = /^[0-9A-Za-z][0-9A-Za-z.+_-]{0,31}$/;

// "Quillmere Pellomar/{version}", or the bare product name when the version, trimmed, is not
// a plain version text (so nothing odd ever reaches a header).
export function stationUserAgent(version) {
  if (typeof version !== 'string') return PRODUCT_NAME;
  const trimmed = version.trim();
  return VERSION_PATTERN.test(trimmed) ? `${PRODUCT_NAME}/${trimmed}` : PRODUCT_NAME;
}

// The caller's headers in their order, then the station's User-Agent and an empty Origin
// (which the HTTP client takes as "send none"). The caller's own User-Agent and Origin, in any
// spelling, are dropped first: two spellings of one name would be sent as one joined header.
export function stationHttpHeaders(version, headers) {
  const result = {};
  for (const [name, value] of Object.entries(headers ?? {})) {
    const lower = name.toLowerCase();
    if (lower !== 'user-agent' && lower !== 'origin') result[name] = value;
  }
  result['User-Agent'] = stationUserAgent(version);
  result.Origin = '';
  return result;
}

// The one header sent with the update check and download.
export function stationUserAgentHeaders(version) {
  return { 'User-Agent': stationUserAgent(version) };
}

// The relay socket's upgrade headers as name/value pairs; the token never goes into the URL.
export function stationSocketHeaders(version, token) {
  return [
    ['Authorization', `Bearer ${token}`],
    ['User-Agent', stationUserAgent(version)],
  ];
}

let versionAnswer = null;

// The application's version as text. One question is shared by every call of the page; the
// promise never fails: a failed question answers "" and is forgotten, so the next call asks again.
export function appVersion() {
  if (versionAnswer === null) {
    const asked = Promise.resolve()
      .then(() => getVersion())
      .then(
        (version) => version,
        () => {
          if (versionAnswer === asked) versionAnswer = null;
          return '';
        },
      );
    versionAnswer = asked;
  }
  return versionAnswer;
}
