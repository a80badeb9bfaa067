// Shell text for the copied commands: every value single-quoted, and here-documents ended by a
// word that no line of their content can match.
import { shellQuoteAlways as sq } from "../../lib/shellQuote";

export { hereDoc, hereDocDelimiter } from "../../lib/shellQuote";
export { sq };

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
