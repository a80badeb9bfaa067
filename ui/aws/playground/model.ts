// The credentials playground's pure parts: validation scopes, role ARNs, durations and the
// terminal formats of a set of keys.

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
        ...values.map(([k, v]) => `export ${k}="${v}"`),
        ...(expires ? [`# ${expires}`] : []),
      ];
    case "powershell":
      return [
        ...values.map(([k, v]) => `$Env:${k}="${v}"`),
        ...(expires ? [`# ${expires}`] : []),
      ];
    case "cmd":
      return [
        ...values.map(([k, v]) => `set ${k}=${v}`),
        ...(expires ? [`REM ${expires}`] : []),
      ];
    case "ini":
      return [
        `[${options.profile || "playground1"}]`,
        `aws_access_key_id = ${keys.accessKeyId}`,
        `aws_secret_access_key = ${secret}`,
        ...(token !== undefined ? [`aws_session_token = ${token}`] : []),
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
  const lines = [
    `aws configure set aws_access_key_id ${keys.accessKeyId} --profile ${p}`,
    `aws configure set aws_secret_access_key ${keys.secretAccessKey} --profile ${p}`,
  ];
  if (keys.sessionToken)
    lines.push(
      `aws configure set aws_session_token ${keys.sessionToken} --profile ${p}`,
    );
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
