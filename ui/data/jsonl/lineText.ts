// How the line inspector shows a line: formatted unless it is too wide to lay out, and whether
// it is JSON at all (trailing commas tolerated).
import { jsonError, jsonErrorText, reindentJson } from "../../lib/jsonText";

export const UNFORMATTED_COMMAS = 10_000;
export const LARGE_TEXT_CHARS = 200_000;

function commas(text: string, over: number): boolean {
  let n = 0;
  for (let i = text.indexOf(","); i !== -1; i = text.indexOf(",", i + 1)) {
    if (++n > over) return true;
  }
  return false;
}

// Drops commas that stand right before a closing bracket, outside strings.
export function withoutTrailingCommas(text: string): string {
  let out = "";
  let inString = false;
  let pending = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      out += c;
      if (c === "\\") {
        out += text[i + 1] ?? "";
        i++;
      } else if (c === '"') inString = false;
      continue;
    }
    if (pending) {
      if (c === " " || c === "\t" || c === "\n" || c === "\r") {
        pending += c;
        continue;
      }
      out += c === "}" || c === "]" ? pending.slice(1) : pending;
      pending = "";
    }
    if (c === ",") pending = ",";
    else {
      out += c;
      if (c === '"') inString = true;
    }
  }
  return out + pending;
}

export interface ShownLine {
  text: string;
  formatted: boolean;
}

export function showLine(raw: string): ShownLine {
  if (commas(raw, UNFORMATTED_COMMAS)) return { text: raw, formatted: false };
  const text = reindentJson(withoutTrailingCommas(raw));
  return text === null
    ? { text: raw, formatted: false }
    : { text, formatted: true };
}

export const READ_ONLY_NOTE =
  "Remote files are read-only — save a local copy to edit.";

// What the footer says of the shown text: where it stops being JSON (trailing commas tolerated),
// or that the file is read-only.
export function lineFooter(text: string): string {
  const error = jsonError(text, true);
  return error ? `Invalid JSON: ${jsonErrorText(text, error)}` : READ_ONLY_NOTE;
}

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}
