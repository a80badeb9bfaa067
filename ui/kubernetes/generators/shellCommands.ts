import { hereDoc, offerCommand, shellQuote } from "../../lib/shellQuote";

// The delimiter is quoted, so the shell expands nothing ($(...), $VAR, `...`) inside the text,
// and chosen so that no line of the text can end the here-document early.
export function applyCommand(yaml: string): string {
  return hereDoc("| kubectl apply -f -", yaml);
}

export function saveCommand(yaml: string, name: string): string {
  return offerCommand(() => hereDoc(`> ${shellQuote(`${name}.yaml`)}`, yaml));
}

// A kubectl command from its words: every typed value is quoted by the shell-quoting rule.
export function kubectl(...words: (string | number)[]): string {
  return offerCommand(() =>
    ["kubectl", ...words.map((w) => shellQuote(String(w)))].join(" "),
  );
}

// A word joined to its option ("--image=nginx"), quoted as one word.
export const opt = (name: string, value: string | number) =>
  `--${name}=${value}`;

export interface NamedCommand {
  label: string;
  command: string;
  description: string;
}
