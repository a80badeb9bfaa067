// JSON text from outside (a message body, a log line, a policy) shown indented. Parsing it into
// JavaScript values and printing them again would change what it says: integers past 2^53 are
// rounded, 1.10 loses its zero, 1e400 becomes null, duplicate keys merge and integer-like keys
// move to the front. So the text is re-indented token by token instead: every string and number
// is copied as written, only the whitespace between tokens changes.

// Deeper nesting than this is shown as it came. The scanner keeps no stack beyond one entry per
// open container, but a deep text blows up when indented.
export const MAX_JSON_DEPTH = 256;

export type TokenKind =
  "open" | "close" | "empty" | "key" | "scalar" | "colon" | "comma";

// Called for each token of a valid text, in order: `depth` is the number of containers around
// the token (an open or close bracket counts as outside its own container). Returning false stops.
export type Visit = (
  kind: TokenKind,
  start: number,
  end: number,
  depth: number,
) => boolean;

// What the grammar allows next.
type Want = "value" | "key" | "colon" | "comma or close" | "end";

const isSpace = (c: number) =>
  c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;
const isHex = (c: number) =>
  isDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

// The end of the string that starts at `at` (an opening quote), or -1 when it is not valid JSON.
function stringEnd(text: string, at: number): number {
  for (let i = at + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) return i + 1;
    if (c < 0x20) return -1;
    if (c !== 0x5c) continue;
    const e = text.charCodeAt(++i);
    if (e === 0x75) {
      for (let k = 1; k <= 4; k++)
        if (!isHex(text.charCodeAt(i + k))) return -1;
      i += 4;
    } else if ('"\\/bfnrt'.indexOf(text[i] ?? "x") === -1) return -1;
  }
  return -1;
}

// The end of the number that starts at `at`, or -1 when none does.
function numberEnd(text: string, at: number): number {
  let i = at;
  if (text.charCodeAt(i) === 0x2d) i++;
  if (text.charCodeAt(i) === 0x30) i++;
  else if (isDigit(text.charCodeAt(i))) while (isDigit(text.charCodeAt(i))) i++;
  else return -1;
  if (text.charCodeAt(i) === 0x2e) {
    if (!isDigit(text.charCodeAt(++i))) return -1;
    while (isDigit(text.charCodeAt(i))) i++;
  }
  const e = text.charCodeAt(i);
  if (e === 0x65 || e === 0x45) {
    i++;
    const sign = text.charCodeAt(i);
    if (sign === 0x2b || sign === 0x2d) i++;
    if (!isDigit(text.charCodeAt(i))) return -1;
    while (isDigit(text.charCodeAt(i))) i++;
  }
  return i;
}

function skipSpace(text: string, at: number): number {
  let i = at;
  while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  return i;
}

// Walks `text` as JSON (the grammar JSON.parse accepts), without recursion. True when the text is
// valid, no deeper than MAX_JSON_DEPTH and `visit` never stopped the walk.
export function scan(text: string, visit: Visit): boolean {
  const stack: boolean[] = []; // true for an object
  let want: Want = "value";
  let i = 0;
  for (;;) {
    i = skipSpace(text, i);
    if (i >= text.length) return want === "end";
    const c = text[i];
    const depth = stack.length;
    const inObject = stack[depth - 1] === true;
    if (want === "end") return false;
    if (want === "colon") {
      if (c !== ":" || !visit("colon", i, i + 1, depth)) return false;
      i++;
      want = "value";
      continue;
    }
    if (want === "comma or close") {
      if (c === ",") {
        if (!visit("comma", i, i + 1, depth)) return false;
        i++;
        want = inObject ? "key" : "value";
        continue;
      }
      if (c !== (inObject ? "}" : "]")) return false;
      stack.pop();
      if (!visit("close", i, i + 1, depth - 1)) return false;
      i++;
      want = stack.length === 0 ? "end" : "comma or close";
      continue;
    }
    if (want === "key") {
      if (c !== '"') return false;
      const end = stringEnd(text, i);
      if (end < 0 || !visit("key", i, end, depth)) return false;
      i = end;
      want = "colon";
      continue;
    }
    // A value. An empty container is one token, so a close never follows an open directly.
    if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      const next = skipSpace(text, i + 1);
      if (text[next] === close) {
        if (!visit("empty", i, next + 1, depth)) return false;
        i = next + 1;
        want = depth === 0 ? "end" : "comma or close";
        continue;
      }
      if (depth >= MAX_JSON_DEPTH) return false;
      if (!visit("open", i, i + 1, depth)) return false;
      stack.push(c === "{");
      i++;
      want = c === "{" ? "key" : "value";
      continue;
    }
    let end = -1;
    if (c === '"') end = stringEnd(text, i);
    else if (c === "-" || isDigit(text.charCodeAt(i))) end = numberEnd(text, i);
    else
      for (const word of ["true", "false", "null"])
        if (text.startsWith(word, i)) end = i + word.length;
    if (end < 0 || !visit("scalar", i, end, depth)) return false;
    i = end;
    want = depth === 0 ? "end" : "comma or close";
  }
}

// The text laid out as JSON.stringify(value, null, 2) lays out its value (two blanks per level,
// "key": value, [] and {} for empty containers), with each string and number as written. Null when
// the text is not JSON, is nested deeper than MAX_JSON_DEPTH or would grow past a bound well above
// what indenting a realistic document adds: the caller then shows the text as it came.
export function reindentJson(text: string): string | null {
  const limit = 16 * text.length + (1 << 20);
  const pad: string[] = [""];
  const indent = (depth: number) => {
    while (pad.length <= depth) pad.push(pad[pad.length - 1] + "  ");
    return pad[depth];
  };
  const out: string[] = [];
  let length = 0;
  const put = (piece: string) => {
    out.push(piece);
    length += piece.length;
    return length <= limit;
  };
  const ok = scan(text, (kind, start, end, depth) => {
    switch (kind) {
      case "open":
        return put(text[start]) && put(`\n${indent(depth + 1)}`);
      case "close":
        return put(`\n${indent(depth)}${text[start]}`);
      case "empty":
        return put(text[start] === "{" ? "{}" : "[]");
      case "comma":
        return put(`,\n${indent(depth)}`);
      case "colon":
        return put(": ");
      default:
        return put(text.slice(start, end));
    }
  });
  return ok ? out.join("") : null;
}

// The text with no whitespace between its tokens, each string and number as written: what
// JSON.stringify(value) prints, without its rounding. Null when the text is not JSON or is nested
// deeper than MAX_JSON_DEPTH.
export function compactJson(text: string): string | null {
  const out: string[] = [];
  const ok = scan(text, (kind, start, end) => {
    out.push(
      kind === "empty" ? text[start] + text[end - 1] : text.slice(start, end),
    );
    return true;
  });
  return ok ? out.join("") : null;
}
