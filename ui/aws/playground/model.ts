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

// The keys come from pasted text, so a value may hold anything. Real keys are base64 and take the
// plain forms below; any other value is quoted for the shell it is pasted into, or, where that
// shell cannot carry it, its line says so instead (pasted, a comment runs nothing).
export const CMD_REFUSAL =
  'Not offered: a value holds a character cmd.exe acts on (& | < > ^ % " ! or a control character).';
export const POWERSHELL_REFUSAL =
  "Not offered: a value holds a control character, which would act as a keystroke when pasted.";
export const INI_REFUSAL =
  "Not offered: a value holds a line break or other control character, or begins or ends with a blank, which the credentials file cannot keep.";
export const OPTION_REFUSAL =
  'Not offered: a value begins with "-", which the AWS CLI would read as an option.';

// Inside bash or zsh double quotes only these (and control characters) do anything.
const DOUBLE_QUOTE_ACTIVE = /[$`\\"!]/;
// PowerShell expands "$" and "`" in double quotes and ends them at any double quote mark.
const POWERSHELL_DOUBLE_ACTIVE = /[$`"\u201c\u201d\u201e]/;
const CMD_ACTIVE = /[&|<>^%"!]/;

const orSentence = (build: () => string, comment: string) => {
  try {
    return build();
  } catch (e) {
    if (e instanceof ShellTextError) return `${comment} ${e.message}`;
    throw e;
  }
};

function bashAssignment(name: string, value: string): string {
  if (!DOUBLE_QUOTE_ACTIVE.test(value) && !hasControlCharacters(value))
    return `export ${name}="${value}"`;
  return orSentence(() => `export ${name}=${shellQuoteAlways(value)}`, "#");
}

function powershellAssignment(name: string, value: string): string {
  if (hasControlCharacters(value)) return `# ${POWERSHELL_REFUSAL}`;
  if (!POWERSHELL_DOUBLE_ACTIVE.test(value)) return `$Env:${name}="${value}"`;
  // Single quotes expand nothing; a single quote mark, straight or curly, is doubled.
  return `$Env:${name}='${value.replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`;
}

function cmdAssignment(name: string, value: string): string {
  return CMD_ACTIVE.test(value) || hasControlCharacters(value)
    ? `REM ${CMD_REFUSAL}`
    : `set ${name}=${value}`;
}

function iniLine(name: string, value: string): string {
  return hasControlCharacters(value) || value !== value.trim()
    ? `# ${INI_REFUSAL}`
    : `${name} = ${value}`;
}

// The lines of the main block. `mask` replaces the secret and token with dots.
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
  const expires = options.expiration ? `Expires: ${options.expiration}` : null;
  switch (format) {
    case "bash":
      return [
        ...values.map(([k, v]) => bashAssignment(k, v)),
        ...(expires ? [`# ${expires}`] : []),
      ];
    case "powershell":
      return [
        ...values.map(([k, v]) => powershellAssignment(k, v)),
        ...(expires ? [`# ${expires}`] : []),
      ];
    case "cmd":
      return [
        ...values.map(([k, v]) => cmdAssignment(k, v)),
        ...(expires ? [`REM ${expires}`] : []),
      ];
    case "ini":
      return [
        `[${options.profile || "playground1"}]`,
        iniLine("aws_access_key_id", keys.accessKeyId),
        iniLine("aws_secret_access_key", secret),
        ...(token !== undefined ? [iniLine("aws_session_token", token)] : []),
        ...(expires ? [`# ${expires}`] : []),
      ];
    case "json": {
      const fields: [string, string][] = [
        ["AccessKeyId", keys.accessKeyId],
        ["SecretAccessKey", secret],
      ];
      if (token !== undefined) fields.push(["SessionToken", token]);
      if (options.expiration) fields.push(["Expiration", options.expiration]);
      return [
        "{",
        ...fields.map(
          ([k, v], i) =>
            `  ${JSON.stringify(k)}: ${JSON.stringify(v)}${i < fields.length - 1 ? "," : ""}`,
        ),
        "}",
      ];
    }
  }
}

export function exportText(format: ExportFormat, lines: string[]): string {
  return lines.join(format === "cmd" ? "\r\n" : "\n");
}

export function configureCommands(
  keys: PlaygroundKeys,
  profile: string,
): string[] {
  const p = profile || "playground1";
  const set = (name: string, value: string) =>
    value.startsWith("-") || p.startsWith("-")
      ? `# ${OPTION_REFUSAL}`
      : orSentence(
          () =>
            `aws configure set ${name} ${shellQuote(value)} --profile ${shellQuote(p)}`,
          "#",
        );
  const lines = [
    set("aws_access_key_id", keys.accessKeyId),
    set("aws_secret_access_key", keys.secretAccessKey),
  ];
  if (keys.sessionToken)
    lines.push(set("aws_session_token", keys.sessionToken));
  return lines;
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
