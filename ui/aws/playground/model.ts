// The credentials playground's pure parts: validation scopes, role ARNs, durations and the
// terminal formats of a set of keys.
import {
  ShellTextError,
  hasControlCharacters,
  shellQuote,
  shellQuoteAlways,
} from "../../lib/shellQuote";

export type InputKind =
  "file" | "sso-cache" | "sso-paste" | "fields" | "extract";
export type ExportFormat = "bash" | "powershell" | "cmd" | "ini" | "json";

export interface PlaygroundKeys {
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string;
}

export const EXPORT_FORMATS: {
  value: ExportFormat;
  label: string;
  hint: string;
}[] = [
  {
    value: "bash",
    label: "Bash / zsh",
    hint: "Environment variables for macOS / Linux shells",
  },
  {
    value: "powershell",
    label: "PowerShell",
    hint: "Environment variables for PowerShell",
  },
  {
    value: "cmd",
    label: "Windows cmd",
    hint: "Environment variables for cmd.exe",
  },
  {
    value: "ini",
    label: "~/.aws/credentials",
    hint: "A named profile for the AWS CLI and SDKs",
  },
  { value: "json", label: "JSON", hint: "STS-style JSON, e.g. for scripts" },
];

export function fnv1a(text: string): string {
  let hash = 2166136261;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

export function validationScope(
  kind: InputKind,
  keys: Partial<PlaygroundKeys> | null,
): string {
  const id = keys?.accessKeyId?.trim() ?? "";
  const secret = keys?.secretAccessKey?.trim() ?? "";
  if (!id || !secret) return "";
  return `${kind}|${fnv1a(`${id}\n${secret}\n${keys?.sessionToken?.trim() ?? ""}`)}`;
}

// A bare role name means a role in the known account; "arn:..." and empty text stay as typed.
export function roleArnFor(input: string, account: string | undefined): string {
  const text = input.trim();
  if (text === "" || text.startsWith("arn:") || !account) return text;
  return `arn:aws:iam::${account}:role/${text.replace(/^role\//, "")}`;
}

export function pushRecent(list: string[], arn: string, limit = 8): string[] {
  return [arn, ...list.filter((a) => a !== arn)].slice(0, limit);
}

export function durationText(value: string): string {
  const seconds = Number(value);
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours === 0) return `${minutes}m`;
  return minutes === 0 ? `${hours}h` : `${hours}h ${minutes}m`;
}

export function durationInRange(
  value: string,
  min: number,
  max: number,
): number | null {
  if (!/^\d+$/.test(value.trim())) return null;
  const seconds = Number(value);
  return seconds >= min && seconds <= max ? seconds : null;
}

const VARIABLES = [
  "AWS_ACCESS_KEY_ID",
  "AWS_SECRET_ACCESS_KEY",
  "AWS_SESSION_TOKEN",
] as const;

// The keys and their expiration come from pasted text, so a value may hold anything. Real keys are
// base64 and take the plain forms below; any other value is quoted for the shell it is pasted
// into, or, where that format cannot carry it, its line says so instead (pasted, a comment runs
// nothing).
export const CMD_REFUSAL =
  'Not offered: a value holds a character cmd.exe acts on (& | < > ^ % " ! or a control character).';
export const POWERSHELL_REFUSAL =
  "Not offered: a value holds a control character, which would act as a keystroke when pasted.";
export const INI_REFUSAL =
  "Not offered: a value holds a line break or other control character, or begins or ends with a blank, which the credentials file cannot keep.";
export const OPTION_REFUSAL =
  'Not offered: a value begins with "-", which the AWS CLI would read as an option.';
export const PROFILE_REFUSAL =
  "Not offered: the profile name holds a control character, a bracket or a leading or trailing blank, which a credentials file section cannot keep.";
// Shown beside the lines, not in them.
export const EXPIRATION_NOT_A_DATE =
  "The expiration given with these keys is not a date and time (like 2030-01-01T00:00:00Z), so the lines leave it out.";

// Inside bash or zsh double quotes only these (and control characters) do anything.
const DOUBLE_QUOTE_ACTIVE = /[$`\\"!]/;
// PowerShell expands "$" and "`" in double quotes and ends them at any double quote mark.
const POWERSHELL_DOUBLE_ACTIVE = /[$`"\u201c\u201d\u201e]/;
const CMD_ACTIVE = /[&|<>^%"!]/;

// The one rule for a pasted value in each format: the text that stands for it, or the sentence
// why the format cannot carry it.
type Carried = { text: string } | { refusal: string };

const sentence = (build: () => string): Carried => {
  try {
    return { text: build() };
  } catch (e) {
    if (e instanceof ShellTextError) return { refusal: e.message };
    throw e;
  }
};

// JSON escapes C0 controls itself; DEL and C1 are escaped too, so the text holds none.
const jsonString = (v: string) =>
  JSON.stringify(v).replace(
    /[\u007f-\u009f]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`,
  );

const CARRY: Record<ExportFormat, (value: string) => Carried> = {
  bash: (v) =>
    !DOUBLE_QUOTE_ACTIVE.test(v) && !hasControlCharacters(v)
      ? { text: `"${v}"` }
      : sentence(() => shellQuoteAlways(v)),
  powershell: (v) => {
    if (hasControlCharacters(v)) return { refusal: POWERSHELL_REFUSAL };
    if (!POWERSHELL_DOUBLE_ACTIVE.test(v)) return { text: `"${v}"` };
    // Single quotes expand nothing; a single quote mark, straight or curly, is doubled.
    return {
      text: `'${v.replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`,
    };
  },
  cmd: (v) =>
    CMD_ACTIVE.test(v) || hasControlCharacters(v)
      ? { refusal: CMD_REFUSAL }
      : { text: v },
  ini: (v) =>
    hasControlCharacters(v) || v !== v.trim()
      ? { refusal: INI_REFUSAL }
      : { text: v },
  json: (v) => ({ text: jsonString(v) }),
};

const COMMENT: Record<Exclude<ExportFormat, "json">, string> = {
  bash: "#",
  powershell: "#",
  cmd: "REM",
  ini: "#",
};

// `line` around the value as `format` writes it, or a comment with the reason it cannot.
function carried(
  format: ExportFormat,
  value: string,
  line: (text: string) => string,
): string {
  const c = CARRY[format](value);
  if ("text" in c) return line(c.text);
  // JSON carries every text, so only the other formats come here.
  return `${format === "json" ? "#" : COMMENT[format]} ${c.refusal}`;
}

// An RFC 3339 date and time whose fields are in range (Date.parse takes 31 February), kept as
// written; anything else is no date.
const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d{1,9})?([Zz]|[+-](\d{2}):?(\d{2}))$/;

export function isDateTime(text: string): boolean {
  const m = DATE_TIME.exec(text);
  if (!m) return false;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  const at = new Date(Date.UTC(y, mo - 1, d, h, mi, s));
  return (
    at.getUTCFullYear() === y &&
    at.getUTCMonth() === mo - 1 &&
    at.getUTCDate() === d &&
    at.getUTCHours() === h &&
    at.getUTCMinutes() === mi &&
    at.getUTCSeconds() === s &&
    (m[9] === undefined || (Number(m[9]) <= 23 && Number(m[10]) <= 59))
  );
}

// The expiration as the lines may show it, or null with the note the page shows instead.
export function expirationFor(expiration: string | undefined): {
  date: string | null;
  note: string | null;
} {
  const text = expiration?.trim() ?? "";
  if (text === "") return { date: null, note: null };
  return isDateTime(text)
    ? { date: text, note: null }
    : { date: null, note: EXPIRATION_NOT_A_DATE };
}

// The lines of the main block. `mask` replaces the secret and token with dots. An expiration that
// is not a date is left out (see expirationFor for the note).
export function exportLines(
  format: ExportFormat,
  keys: PlaygroundKeys,
  options: {
    expiration?: string;
    profile?: string;
    mask?: { secret: boolean; token: boolean };
  } = {},
): string[] {
  const secret = options.mask?.secret ? "••••••••" : keys.secretAccessKey;
  const token = keys.sessionToken
    ? options.mask?.token
      ? "••••••••"
      : keys.sessionToken
    : undefined;
  const values: [string, string][] = [
    [VARIABLES[0], keys.accessKeyId],
    [VARIABLES[1], secret],
  ];
  if (token !== undefined) values.push([VARIABLES[2], token]);
  const { date } = expirationFor(options.expiration);
  if (format === "json") {
    const fields: [string, string][] = [
      ["AccessKeyId", keys.accessKeyId],
      ["SecretAccessKey", secret],
    ];
    if (token !== undefined) fields.push(["SessionToken", token]);
    if (date) fields.push(["Expiration", date]);
    return [
      "{",
      ...fields.map(([k, v], i) =>
        carried(
          format,
          v,
          (text) =>
            `  ${JSON.stringify(k)}: ${text}${i < fields.length - 1 ? "," : ""}`,
        ),
      ),
      "}",
    ];
  }
  const expires = date ? [`${COMMENT[format]} Expires: ${date}`] : [];
  const assign: Record<
    Exclude<ExportFormat, "json">,
    (name: string, text: string) => string
  > = {
    bash: (name, text) => `export ${name}=${text}`,
    powershell: (name, text) => `$Env:${name}=${text}`,
    cmd: (name, text) => `set ${name}=${text}`,
    ini: (name, text) => `${name.toLowerCase()} = ${text}`,
  };
  const lines = values.map(([name, value]) =>
    carried(format, value, (text) => assign[format](name, text)),
  );
  if (format === "ini") lines.unshift(profileHeader(options.profile));
  return [...lines, ...expires];
}

export const profileOf = (profile: string | undefined) =>
  profile || "playground1";

// "[name]"; a name the section line cannot hold as typed gets the refusal in its place.
function profileHeader(profile: string | undefined): string {
  const p = profileOf(profile);
  return hasControlCharacters(p) || /[[\]]/.test(p) || p !== p.trim()
    ? `# ${PROFILE_REFUSAL}`
    : `[${p}]`;
}

export function exportText(format: ExportFormat, lines: string[]): string {
  return lines.join(format === "cmd" ? "\r\n" : "\n");
}

// One `aws` command line, quoted by the shared shell rule; a value the CLI would take for an
// option, or one no shell word can carry, gets a comment that says so.
function awsLine(words: string[], values: string[]): string {
  if (values.some((v) => v.startsWith("-"))) return `# ${OPTION_REFUSAL}`;
  const c = sentence(() => ["aws", ...words.map(shellQuote)].join(" "));
  return "text" in c ? c.text : `# ${c.refusal}`;
}

export function configureCommands(
  keys: PlaygroundKeys,
  profile: string,
): string[] {
  const p = profileOf(profile);
  const set = (name: string, value: string) =>
    awsLine(["configure", "set", name, value, "--profile", p], [value, p]);
  const lines = [
    set("aws_access_key_id", keys.accessKeyId),
    set("aws_secret_access_key", keys.secretAccessKey),
  ];
  if (keys.sessionToken)
    lines.push(set("aws_session_token", keys.sessionToken));
  return lines;
}

// "Check they work": the profile only for the credentials-file format.
export function checkCommand(format: ExportFormat, profile: string): string {
  if (format !== "ini") return "aws sts get-caller-identity";
  const p = profileOf(profile);
  return awsLine(["sts", "get-caller-identity", "--profile", p], [p]);
}

export function clearCommands(format: ExportFormat): string[] {
  if (format === "bash") return [`unset ${VARIABLES.join(" ")}`];
  if (format === "powershell")
    return [
      `Remove-Item ${VARIABLES.map((v) => `Env:${v}`).join(", ")} -ErrorAction SilentlyContinue`,
    ];
  if (format === "cmd") return VARIABLES.map((v) => `set ${v}=`);
  return [];
}

// The profile name of assumed-role keys: the ARN's part after its first "/".
export function assumedProfileName(arn: string): string {
  const at = arn.indexOf("/");
  return at >= 0 ? arn.slice(at + 1) : "assumed-role";
}
