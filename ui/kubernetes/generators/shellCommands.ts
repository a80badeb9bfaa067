import { shellQuote } from "../kubectl";

// A here-document delimiter that no line of the text equals, so the text cannot end it early.
export function heredocDelimiter(text: string): string {
  const lines = new Set(text.split("\n"));
  let delimiter = "EOF";
  for (let i = 1; lines.has(delimiter); i++) delimiter = `EOF_${i}`;
  return delimiter;
}

// The delimiter is quoted, so the shell expands nothing ($(...), $VAR, `...`) inside the text.
function heredoc(head: string, text: string): string {
  const d = heredocDelimiter(text);
  return `${head.replace("{D}", `'${d}'`)}\n${text}\n${d}`;
}

export function applyCommand(yaml: string): string {
  return heredoc("cat <<{D} | kubectl apply -f -", yaml);
}

export function saveCommand(yaml: string, name: string): string {
  return heredoc(`cat <<{D} > ${shellQuote(`${name}.yaml`)}`, yaml);
}

// A kubectl command from its words: every typed value is quoted by the shell-quoting rule.
export function kubectl(...words: (string | number)[]): string {
  return ["kubectl", ...words.map((w) => shellQuote(String(w)))].join(" ");
}

// A word joined to its option ("--image=nginx"), quoted as one word.
export const opt = (name: string, value: string | number) =>
  `--${name}=${value}`;

export interface NamedCommand {
  label: string;
  command: string;
  description: string;
}
