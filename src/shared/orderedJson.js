// JSON text that keeps every object's key order. A JavaScript object lists keys made only of
// digits first, whatever order they were written in, so the order read from a text is kept
// beside the objects, in a WeakMap from each object to its keys, and the writer follows it.

// Parses `text` like JSON.parse (and fails as it does) and records in `order` the keys of
// every object of the answer in the order the text gives them.
export function parseKeepingOrder(text, order) {
  const value = JSON.parse(text);
  recordOrder(value, scanShape(text), order);
  return value;
}

// The text in JSON's pretty form with an indent of two spaces, as JSON.stringify(value, null, 2)
// writes it, except that an object's keys recorded in `order` come first, in that order, and
// its other keys follow in their own order.
export function writeInOrder(value, order) {
  return writeValue(value, '', order, new Set(), '');
}

// The shape of an already valid JSON text: for an object, a Map from each key (in text order,
// a repeated key at its first place) to the shape of its value; for an array, the shapes of
// its items; null for anything else.
function scanShape(text) {
  let at = 0;
  const skipSpace = () => {
    while (at < text.length && ' \t\n\r'.includes(text[at])) at += 1;
  };
  const readString = () => {
    const start = at;
    at += 1;
    while (text[at] !== '"') at += text[at] === '\\' ? 2 : 1;
    at += 1;
    return JSON.parse(text.slice(start, at));
  };
  const readValue = () => {
    skipSpace();
    const first = text[at];
    if (first === '{') {
      at += 1;
      const keys = new Map();
      skipSpace();
      if (text[at] === '}') {
        at += 1;
        return { keys };
      }
      for (;;) {
        skipSpace();
        const key = readString();
        skipSpace();
        at += 1; // the colon
        keys.set(key, readValue());
        skipSpace();
        at += 1; // a comma, or the closing brace
        if (text[at - 1] === '}') return { keys };
      }
    }
    if (first === '[') {
      at += 1;
      const items = [];
      skipSpace();
      if (text[at] === ']') {
        at += 1;
        return { items };
      }
      for (;;) {
        items.push(readValue());
        skipSpace();
        at += 1; // a comma, or the closing bracket
        if (text[at - 1] === ']') return { items };
      }
    }
    if (first === '"') {
      readString();
      return null;
    }
    while (at < text.length && !',]} \t\n\r'.includes(text[at])) at += 1;
    return null;
  };
  return readValue();
}

function recordOrder(value, shape, order) {
  if (shape === null || value === null || typeof value !== 'object') return;
  if (shape.keys !== undefined) {
    order.set(value, [...shape.keys.keys()]);
    for (const [key, child] of shape.keys) recordOrder(value[key], child, order);
  } else {
    shape.items.forEach((child, index) => recordOrder(value[index], child, order));
  }
}

function keysInOrder(object, order) {
  const own = Object.keys(object);
  const present = new Set(own);
  const keys = new Set((order.get(object) ?? []).filter((key) => present.has(key)));
  for (const key of own) keys.add(key);
  return [...keys];
}

// Undefined where JSON.stringify leaves a member out.
function writeValue(value, indent, order, open, key) {
  if (typeof value?.toJSON === 'function') value = value.toJSON(key);
  if (value === null || typeof value !== 'object') return JSON.stringify(value);
  if (value instanceof Number || value instanceof String || value instanceof Boolean) return JSON.stringify(value);
  if (open.has(value)) throw new TypeError('Converting circular structure to JSON');
  open.add(value);
  const inner = `${indent}  `;
  let parts;
  let brackets;
  if (Array.isArray(value)) {
    parts = value.map((item, index) => writeValue(item, inner, order, open, String(index)) ?? 'null');
    brackets = '[]';
  } else {
    parts = [];
    for (const name of keysInOrder(value, order)) {
      const written = writeValue(value[name], inner, order, open, name);
      if (written !== undefined) parts.push(`${JSON.stringify(name)}: ${written}`);
    }
    brackets = '{}';
  }
  open.delete(value);
  if (parts.length === 0) return brackets;
  return `${brackets[0]}\n${inner}${parts.join(`,\n${inner}`)}\n${indent}${brackets[1]}`;
}
