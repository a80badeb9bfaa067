import {
  OPTION_LIKE_REFUSAL,
  ShellTextError,
  hereDoc,
  offerCommand,
  optionLike,
  shellQuote,
} from "../../lib/shellQuote";

// The delimiter is quoted, so the shell expands nothing ($(...), $VAR, `...`) inside the text,
// and chosen so that no line of the text can end the here-document early.
export function applyCommand(yaml: string): string {
  return hereDoc("| kubectl apply -f -", yaml);
}

export function saveCommand(yaml: string, name: string): string {
  return offerCommand(() => hereDoc(`> ${shellQuote(`${name}.yaml`)}`, yaml));
}

// A word that stands where kubectl takes an object's name or a subcommand: every word from the
// form or a pasted manifest that is not joined to its option goes in as one. `shell` is our own
// shell text written right after the quoted name (never a value).
export interface NameWord {
  name: string;
  shell?: string;
}
export const named = (name: string, shell?: string): NameWord => ({
  name,
  shell,
});

// A kubectl command from its words: every typed value is quoted by the shell-quoting rule. A
// name that kubectl would read as an option is refused: `create` and `run` take no name after
// "--", and every generator's commands follow the same rule.
export function kubectl(...words: (string | number | NameWord)[]): string {
  return offerCommand(() =>
    [
      "kubectl",
      ...words.map((w) => {
        if (typeof w !== "object") return shellQuote(String(w));
        if (optionLike(w.name)) throw new ShellTextError(OPTION_LIKE_REFUSAL);
        return shellQuote(w.name) + (w.shell ?? "");
      }),
    ].join(" "),
  );
}

// `command` and then `tail`, or only the sentence when the command is not offered.
export const followedBy = (command: string, tail: string) =>
  command.startsWith("# ") ? command : `${command} ${tail}`;

// A word joined to its option ("--image=nginx"), quoted as one word.
export const opt = (name: string, value: string | number) =>
  `--${name}=${value}`;

export interface NamedCommand {
  label: string;
  command: string;
  description: string;
}
