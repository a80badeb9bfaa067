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

// Why a text is not JSON, named as editors' JSON parsers name it, and the UTF-16 offset where
// the text breaks: the first character that cannot be read, or the start of a token that cannot
// be finished.
export type JsonErrorCode =
  | "InvalidSymbol"
  | "InvalidNumberFormat"
  | "PropertyNameExpected"
  | "ValueExpected"
  | "ColonExpected"
  | "CommaExpected"
  | "CloseBraceExpected"
  | "CloseBracketExpected"
  | "EndOfFileExpected"
  | "UnexpectedEndOfString"
  | "InvalidUnicode"
  | "InvalidEscapeCharacter"
  | "InvalidCharacter";

export type JsonError = { code: JsonErrorCode; offset: number };

const isSpace = (c: number) =>
  c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;
const isHex = (c: number) =>
  isDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

// The end of the string that starts at `at` (an opening quote), or why it is not valid JSON.
function stringEnd(text: string, at: number): number | JsonError {
  for (let i = at + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) return i + 1;
    if (c < 0x20) return { code: "InvalidCharacter", offset: i };
    if (c !== 0x5c) continue;
    const e = text.charCodeAt(i + 1);
    if (e === 0x75) {
      for (let k = 2; k <= 5; k++)
        if (!isHex(text.charCodeAt(i + k)))
          return { code: "InvalidUnicode", offset: i };
      i += 5;
    } else if (i + 1 < text.length && '"\\/bfnrt'.includes(text[i + 1])) i++;
    else if (i + 1 < text.length)
      return { code: "InvalidEscapeCharacter", offset: i };
  }
  return { code: "UnexpectedEndOfString", offset: at };
}

// The end of the number that starts at `at`, or -1 when it is not a JSON number.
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

const startsValue = (c: string) =>
  '"{[-tfn'.includes(c) || isDigit(c.charCodeAt(0));

type Walk = { trailingCommas: boolean; maxDepth: number };

// Walks `text` as JSON without recursion. Null when the whole text was walked; "stopped" when
// `visit` stopped it or it is nested deeper than `maxDepth`; else where and why it breaks.
function walk(
  text: string,
  visit: Visit,
  opts: Walk,
): JsonError | "stopped" | null {
  const stack: boolean[] = []; // true for an object
  let want: Want = "value";
  // The token before: an open bracket and a comma change what a missing one is called.
  let after: "open" | "comma" | null = null;
  let i = 0;
  const fail = (code: JsonErrorCode, offset = i): JsonError => ({
    code,
    offset,
  });
  const closeExpected = (inObject: boolean) =>
    fail(inObject ? "CloseBraceExpected" : "CloseBracketExpected");
  for (;;) {
    i = skipSpace(text, i);
    const depth = stack.length;
    const inObject = stack[depth - 1] === true;
    if (i >= text.length) {
      if (want === "end") return null;
      if (want === "comma or close" || after === "open")
        return closeExpected(inObject);
      if (want === "colon") return fail("ColonExpected");
      return fail(want === "key" ? "PropertyNameExpected" : "ValueExpected");
    }
    const c = text[i];
    if (want === "end") return fail("EndOfFileExpected");
    const close = c === (inObject ? "}" : "]");
    // A trailing comma, where tolerated, is passed over: the close is read as after a value.
    if (after === "comma" && close && opts.trailingCommas)
      want = "comma or close";
    after = null;
    if (want === "colon") {
      if (c !== ":") return fail("ColonExpected");
      if (!visit("colon", i, i + 1, depth)) return "stopped";
      i++;
      want = "value";
      continue;
    }
    if (want === "comma or close") {
      if (c === ",") {
        if (!visit("comma", i, i + 1, depth)) return "stopped";
        i++;
        want = inObject ? "key" : "value";
        after = "comma";
        continue;
      }
      if (!close)
        return startsValue(c) ? fail("CommaExpected") : closeExpected(inObject);
      stack.pop();
      if (!visit("close", i, i + 1, depth - 1)) return "stopped";
      i++;
      want = stack.length === 0 ? "end" : "comma or close";
      continue;
    }
    if (want === "key") {
      if (c !== '"') return fail("PropertyNameExpected");
      const end = stringEnd(text, i);
      if (typeof end !== "number") return end;
      if (!visit("key", i, end, depth)) return "stopped";
      i = end;
      want = "colon";
      continue;
    }
    // A value. An empty container is one token, so a close never follows an open directly.
    if (c === "{" || c === "[") {
      const closing = c === "{" ? "}" : "]";
      const next = skipSpace(text, i + 1);
      if (text[next] === closing) {
        if (!visit("empty", i, next + 1, depth)) return "stopped";
        i = next + 1;
        want = depth === 0 ? "end" : "comma or close";
        continue;
      }
      if (depth >= opts.maxDepth) return "stopped";
      if (!visit("open", i, i + 1, depth)) return "stopped";
      stack.push(c === "{");
      after = "open";
      i++;
      want = c === "{" ? "key" : "value";
      continue;
    }
    let end = -1;
    if (c === '"') {
      const found = stringEnd(text, i);
      if (typeof found !== "number") return found;
      end = found;
    } else if (c === "-" || isDigit(text.charCodeAt(i))) {
      end = numberEnd(text, i);
      if (end < 0) return fail("InvalidNumberFormat");
    } else
      for (const word of ["true", "false", "null"])
        if (text.startsWith(word, i)) end = i + word.length;
    if (end < 0)
      return fail("}],:".includes(c) ? "ValueExpected" : "InvalidSymbol");
    if (!visit("scalar", i, end, depth)) return "stopped";
    i = end;
    want = depth === 0 ? "end" : "comma or close";
  }
}

// Walks `text` as JSON (the grammar JSON.parse accepts), without recursion. True when the text is
// valid, no deeper than MAX_JSON_DEPTH and `visit` never stopped the walk.
export function scan(text: string, visit: Visit): boolean {
  return (
    walk(text, visit, { trailingCommas: false, maxDepth: MAX_JSON_DEPTH }) ===
    null
  );
}

// Where and why `text` is not JSON (at any depth), or null when it is. With `trailingCommas`, a
// comma before a closing bracket is let through.
export function jsonError(
  text: string,
  trailingCommas = false,
): JsonError | null {
  const found = walk(text, () => true, { trailingCommas, maxDepth: Infinity });
  return found === "stopped" ? null : found;
}

// The error as a line of text: its code name and offset, then its line and column (from 1).
export function jsonErrorText(text: string, error: JsonError): string {
  const before = text.slice(0, error.offset);
  const line = before.split("\n").length;
  const col = error.offset - before.lastIndexOf("\n");
  return `${error.code} at offset ${error.offset} — line ${line}, col ${col}`;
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
