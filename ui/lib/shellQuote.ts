// Shell text for the commands the page offers for copying. They are pasted into the user's own
// shell (bash or zsh), maybe one without bracketed paste, where every control character in the
// pasted text acts as a keystroke: ESC starts an editing sequence, U+0015 erases the line typed
// so far, a line feed ends it. So no command text we offer holds one, whatever a name from a
// cluster or a file holds.

// A value a shell word cannot carry: the shell cuts its words at a NUL, so the command would
// name some other object. Builders throw it with their own sentence for other values no command
// should be offered with.
export class ShellTextError extends Error {
  constructor(
    message = "Not offered: a value holds a NUL character, which no shell command can carry.",
  ) {
    super(message);
    this.name = "ShellTextError";
  }
}

// Valid Kubernetes and Helm names never begin with "-", so one that does comes from a hostile
// server or file. Standing where a command takes a name, the tool would read it as an option
// (`--server=…` points kubectl at another API server).
export const OPTION_LIKE_REFUSAL =
  'Not offered: a name here begins with "-", which no valid name does; pasted, the command would read it as an option.';

export const optionLike = (value: string | undefined | null) =>
  value?.startsWith("-") === true;

const BARE = /^[A-Za-z0-9_./:=,@-]+$/;
// C0, DEL and C1: the characters a terminal or a line editor acts on.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
// eslint-disable-next-line no-control-regex
const CONTROL_BUT_LINE_FEED = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/;
const NAMED: Record<string, string> = { "\n": "\\n", "\t": "\\t", "\r": "\\r" };

export function hasControlCharacters(text: string): boolean {
  return CONTROL.test(text);
}

// One shell word that the shell reads back as exactly `value`. Safe texts stay bare; others
// are single-quoted; a text holding a control character is written in ANSI-C quotes ($'…'),
// each such character as an escape (its UTF-8 bytes in octal), so the pasted text holds
// printable characters only.
export function shellQuote(value: string): string {
  return quote(value, true);
}

// The same word, quoted even when it is safe bare (the helpers that show every value quoted).
export function shellQuoteAlways(value: string): string {
  return quote(value, false);
}

function quote(value: string, bare: boolean): string {
  if (value.includes("\u0000")) throw new ShellTextError();
  if (value === "") return "''";
  if (bare && BARE.test(value) && !value.startsWith("=")) return value;
  if (!CONTROL.test(value)) return `'${value.replace(/'/g, `'\\''`)}'`;
  let out = "";
  for (const ch of value) {
    if (ch === "\\" || ch === "'") out += `\\${ch}`;
    else if (NAMED[ch]) out += NAMED[ch];
    else if (CONTROL.test(ch))
      for (const byte of new TextEncoder().encode(ch))
        out += `\\${byte.toString(8).padStart(3, "0")}`;
    else out += ch;
  }
  return `$'${out}'`;
}

// The whole command `build` makes, or, when a value cannot be carried, a comment that says so
// (pasted, a comment runs nothing).
export function offerCommand(build: () => string): string {
  try {
    return build();
  } catch (e) {
    if (e instanceof ShellTextError) return `# ${e.message}`;
    throw e;
  }
}

export function hereDocDelimiter(content: string): string {
  const lines = new Set(content.split("\n"));
  let word = "EOF";
  for (let n = 1; lines.has(word) || content.includes(word); n++)
    word = `EOF_${n}`;
  return word;
}

// `cat <<'WORD' <tail>`, the content, and the word on its own line. The delimiter is quoted, so
// the shell expands nothing inside. Content holding a control character other than the line
// feed cannot stand in a here-document (each would act as a keystroke), so it is handed over
// as one quoted word instead: `printf '%s\n' $'…' <tail>`.
export function hereDoc(tail: string, content: string): string {
  return offerCommand(() => {
    if (CONTROL_BUT_LINE_FEED.test(content))
      return `printf '%s\\n' ${shellQuote(content)} ${tail}`;
    const word = hereDocDelimiter(content);
    return `cat <<'${word}' ${tail}\n${content}\n${word}`;
  });
}
