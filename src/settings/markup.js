// Small helpers for building the settings page's markup as text. Everything that comes from the
// server, the console, the configuration file or a printer goes through escapeHtml first.

import { errorText } from '../shared/helpers.js';

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// The text with the five characters that can end a text or an attribute made harmless.
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (character) => ENTITIES[character]);
}

// What a failure says: the text itself, else its message; a failure that says nothing gives
// `fallback` when there is one.
export function failureText(failure, fallback) {
  if (fallback === undefined) return errorText(failure);
  const own = typeof failure === 'string' ? failure : failure?.message;
  return typeof own === 'string' && own !== '' ? own : fallback;
}

export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const isPresent = (value) => value !== undefined && value !== null;

// A text member counts only when it says something.
export const hasText = (value) => isPresent(value) && String(value) !== '';

// The local date and time of a server's time stamp; the text as it came when it does not parse.
export function localDateTime(value) {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? String(value ?? '') : date.toLocaleString();
}

// The local time of day of a time stamp; the text as it came when it does not parse.
export function localTime(value) {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? String(value ?? '') : date.toLocaleTimeString();
}
