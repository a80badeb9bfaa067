// Shell text for the copied commands: every value single-quoted, and here-documents ended by a
// word that no line of their content can match.

export function sq(value: string): string {
  return `'${value.replace(/'/g, `'\\''`)}'`;
}

export function hereDocDelimiter(content: string): string {
  const lines = new Set(content.split("\n"));
  let word = "EOF";
  for (let n = 1; lines.has(word) || content.includes(word); n++)
    word = `EOF_${n}`;
  return word;
}

// `cat <<'WORD' <tail>`, the content, and the word on its own line.
export function hereDoc(tail: string, content: string): string {
  const word = hereDocDelimiter(content);
  return `cat <<'${word}' ${tail}\n${content}\n${word}`;
}

export type CaseFormat = "preserve" | "upper" | "lower";
export type EnvPrefix = "none" | "export" | "set";

// One "NAME='value'" line per entry, in order.
export function envLines(
  entries: [string, string][],
  caseFormat: CaseFormat,
  prefix: EnvPrefix,
): string {
  const lead = prefix === "none" ? "" : `${prefix} `;
  return entries
    .map(([key, value]) => {
      const cased =
        caseFormat === "upper"
          ? key.toUpperCase()
          : caseFormat === "lower"
            ? key.toLowerCase()
            : key;
      return `${lead}${cased.replace(/[^A-Za-z0-9_]/g, "_")}=${sq(value)}`;
    })
    .join("\n");
}

export function envNote(intro: string, count: number): string {
  return count > 0
    ? `${intro} ${count} variable${count > 1 ? "s" : ""} available.`
    : intro;
}

// Keys the API accepts for Secret and ConfigMap data.
export const DATA_KEY = /^[-._a-zA-Z0-9]+$/;
export const validDataKey = (key: string) =>
  DATA_KEY.test(key) && key !== "." && key !== "..";
