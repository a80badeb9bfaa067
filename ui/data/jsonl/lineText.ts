// How the line inspector shows a line: formatted unless it is too wide to lay out, and whether
// it is JSON at all (trailing commas tolerated).
import { reindentJson } from "../../lib/jsonText";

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

// Null when the text is JSON; else the parser's message without any "while parsing" tail and
// the line and column of the offset it names, when it names one.
export function jsonProblem(text: string): string | null {
  try {
    JSON.parse(withoutTrailingCommas(text));
    return null;
  } catch (e) {
    let message = (e instanceof Error ? e.message : String(e)).replace(
      /\s*while parsing.*$/s,
      "",
    );
    const at = /position (\d+)/.exec(message);
    if (at && !/\(line \d+ column \d+\)/.test(message)) {
      const offset = Number(at[1]);
      const before = text.slice(0, offset);
      const line = before.split("\n").length;
      const col = offset - before.lastIndexOf("\n");
      message += ` — line ${line}, col ${col}`;
    }
    return message;
  }
}

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}
