// The pairing exchange: a code from the console for the station's credentials. Every failure
// is one sentence for the owner, without an HTTP status.

import { fetch } from '../hosta/http.js';
import { SERVER_ADDRESS_EXAMPLE } from '../shared/serverAddress.js';
import { jsonObjectBody, refusalText } from '../shared/server.js';
import { appVersion, stationHttpHeaders } from '../shared/stationHeaders.js';

const textOf = (error) => (typeof error === 'string' ? error : String(error?.message ?? error));

// Sends the code (trimmed) and the PC's name to {apiBaseUrl}/api/print-agents/pair and answers
// the Pairing exactly as the server sent it.
export async function exchangePairingCode(code, { apiBaseUrl, name } = {}) {
  const base = String(apiBaseUrl ?? '').trim().replace(/\/+$/, '');
  if (base === '') {
    throw new Error(
      `Enter your restaurant's web address in the Server tab first (for example ${SERVER_ADDRESS_EXAMPLE}), then pair.`,
    );
  }
  const body = { code: String(code ?? '').trim() };
  if (name !== undefined && name !== null && name !== '') body.name = name;
  const headers = stationHttpHeaders(await appVersion(), { 'Content-Type': 'application/json' });

  let response;
  try {
    response = await fetch(`${base}/api/print-agents/pair`, {
      method: 'POST',
      headers,
      body: JSON.stringify(body),
    });
  } catch (error) {
    throw new Error(`Could not reach ${base} -- is the server running? (${textOf(error)})`);
  }

  const failed = `Pairing failed (HTTP ${response.status}).`;
  if (!response.ok) throw new Error(await refusalText(response, failed));
  // A success whose body is no pairing at all (a wrong server answering with a page, say) is
  // not stored as one.
  const answer = await jsonObjectBody(response);
  if (answer === null) throw new Error(failed);
  return answer;
}
