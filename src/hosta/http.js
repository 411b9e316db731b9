// Script interface of the shell's HTTP client extension.

import { invoke } from './shell.js';

// Headers travel to the native side as a list of [name, value] pairs in order; a record or a
// list of pairs is accepted here.
function headerPairs(headers) {
  if (headers === undefined || headers === null) return [];
  const entries = Array.isArray(headers) ? headers : Object.entries(headers);
  return entries.map(([name, value]) => [String(name), String(value)]);
}

class ResponseHeaders {
  #pairs;
  constructor(pairs) {
    this.#pairs = Array.isArray(pairs) ? pairs : [];
  }

  // The first value of the named header, letter case ignored, or null.
  get(name) {
    const wanted = String(name).toLowerCase();
    const found = this.#pairs.find(([key]) => String(key).toLowerCase() === wanted);
    return found === undefined ? null : String(found[1]);
  }
}

// The body's bytes arrive as base64 (`data64`), about their own size; they are read as UTF-8,
// invalid bytes becoming U+FFFD and a leading byte-order mark kept.
function decodeBody(data64) {
  if (typeof data64 !== 'string') return '';
  const binary = atob(data64);
  // Plain ASCII, the usual body, reads as itself: no array and no second text of its size.
  if (!/[\u0080-\u00ff]/.test(binary)) return binary;
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
}

// A member of an answer's body that stayed on the native side (see `holdMember`): a command is
// given its id in place of the value. No parsed JSON can make one.
export class HeldDocument {
  constructor(id) {
    this.id = id;
    Object.freeze(this);
  }
}

class Response {
  #data64;
  #held;
  constructor({ status, headers, data64, heldDocument }, holdMember) {
    this.status = Number(status);
    this.ok = this.status >= 200 && this.status <= 299;
    this.headers = new ResponseHeaders(headers);
    this.#data64 = data64;
    this.#held = typeof heldDocument === 'number' ? { member: holdMember, document: new HeldDocument(heldDocument) } : null;
  }

  // The body as the server wrote it, except that a held member reads null.
  async text() {
    return decodeBody(this.#data64);
  }

  // Rejects with the parser's error when the body is not JSON (an empty body included). A held
  // member is a HeldDocument.
  async json() {
    const value = JSON.parse(decodeBody(this.#data64));
    if (this.#held !== null) value[this.#held.member] = this.#held.document;
    return value;
  }
}

// fetch(url, {method, headers, body, holdMember}) → a promise of a Response with status, ok,
// headers, json() and text(). Rejects with the client's error text (a string), for instance when
// the URL is outside the HTTP scope. An Origin header given as "" means that no Origin is sent.
// With `holdMember`, that top-level member of a 2xx JSON object's body stays on the native side,
// which holds only one such document per page at a time: asking again lets the earlier go, and so
// does the command http.dropDocument with its id.
export async function fetch(url, { method = 'GET', headers, body = null, holdMember } = {}) {
  const answer = await invoke('http.fetch', {
    url: String(url),
    method: String(method),
    headers: headerPairs(headers),
    body: body === null || body === undefined ? null : String(body),
    ...(holdMember === undefined ? {} : { holdMember: String(holdMember) }),
  });
  return new Response(answer, holdMember);
}
