// The five calls that carry the station's credentials: heartbeat, claim of the next job,
// result report, job history and reprint. Each is one request and one answer: nothing here
// retries, waits or logs.
//
// A server's refusal fails with an Error whose message is the server's `error` member (cut to
// a sentence's length) or the call's fallback sentence, and whose `status` is the HTTP status. A
// network failure passes the HTTP client's error text through unchanged, without a status.

import { fetch } from '../hosta/http.js';
import { cutText } from './logText.js';
import { appVersion, stationHttpHeaders } from './stationHeaders.js';

const withoutTrailingSlashes = (address) => String(address ?? '').replace(/\/+$/, '');

// The answer's body when it is a JSON object, else null (a refusal's body may be anything).
// The pairing exchange reads its answers the same way.
export async function jsonObjectBody(response) {
  try {
    const body = JSON.parse(await response.text());
    return body !== null && typeof body === 'object' && !Array.isArray(body) ? body : null;
  } catch {
    return null;
  }
}

// A refusal's sentence is shown, logged and stored; one of any length must not travel on whole.
export const REFUSAL_TEXT_CHARS = 500;

// What a refusal says: the server's own `error` sentence when its body has a non-empty one,
// else `fallbackSentence`.
export async function refusalText(response, fallbackSentence) {
  const error = (await jsonObjectBody(response))?.error;
  return typeof error === 'string' && error !== '' ? cutText(error, REFUSAL_TEXT_CHARS) : fallbackSentence;
}

async function refusal(response, fallback) {
  const failure = new Error(await refusalText(response, `${fallback} (HTTP ${response.status}).`));
  failure.status = response.status;
  return failure;
}

// Sends one authenticated request; answers the response when its status is in the 200 range,
// else throws the refusal.
async function send({ apiBaseUrl, token, method, path, body, fallback, holdMember }) {
  const headers = stationHttpHeaders(await appVersion(), {
    Authorization: `Bearer ${token}`,
    'Content-Type': 'application/json',
  });
  const response = await fetch(`${withoutTrailingSlashes(apiBaseUrl)}${path}`, {
    method,
    headers,
    body: body === undefined ? null : JSON.stringify(body),
    holdMember,
  });
  if (!response.ok) throw await refusal(response, fallback);
  return response;
}

export async function sendHeartbeat({ apiBaseUrl, token, reportedPrinters, appVersion: version, os }) {
  await send({
    apiBaseUrl,
    token,
    method: 'PATCH',
    path: '/api/print-agents/heartbeat',
    body: { reportedPrinters, appVersion: version, os },
    fallback: 'Heartbeat failed',
  });
}

// The next queued PrintJob, or null when nothing is queued (204). Its `payload` stays on the
// native side when it can (a HeldDocument), as it goes nowhere but to the print command.
export async function claimNextJob({ apiBaseUrl, token }) {
  const response = await send({
    apiBaseUrl,
    token,
    method: 'GET',
    path: '/api/print-agents/jobs/next',
    fallback: 'Could not fetch the next job',
    holdMember: 'payload',
  });
  return response.status === 204 ? null : response.json();
}

// A job id is the server's text: escaped, so that a "/", "?" or ".." in it cannot point the
// request, with its token, at another endpoint. Plain ids are unchanged.
const jobPathSegment = (jobId) => encodeURIComponent(String(jobId));

// Whether the result of the job with this id can be reported: a text that is not well-formed
// UTF-16 (a surrogate standing alone) cannot be escaped into the report's address.
export function canReportJobResult(jobId) {
  try {
    jobPathSegment(jobId);
    return true;
  } catch {
    return false;
  }
}

// `status` is "printed" or "failed"; `error` is left out of the body when absent.
export async function reportJobResult({ apiBaseUrl, token, jobId, status, error }) {
  await send({
    apiBaseUrl,
    token,
    method: 'POST',
    path: `/api/print-agents/jobs/${jobPathSegment(jobId)}/result`,
    body: error === undefined || error === null ? { status } : { status, error },
    fallback: 'Could not report the job result',
  });
}

// The server's `jobs` array, or an empty list when the answer has none.
export async function getJobHistory({ apiBaseUrl, token }) {
  const response = await send({
    apiBaseUrl,
    token,
    method: 'GET',
    path: '/api/print-agents/jobs/history',
    fallback: 'Could not load print history',
  });
  const body = await response.json();
  return Array.isArray(body?.jobs) ? body.jobs : [];
}

export async function reprintJob({ apiBaseUrl, token, jobId }) {
  const response = await send({
    apiBaseUrl,
    token,
    method: 'POST',
    path: `/api/print-agents/jobs/${jobPathSegment(jobId)}/reprint`,
    fallback: 'Could not queue the reprint',
  });
  return response.json();
}
