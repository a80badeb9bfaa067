// Credential sets: the page's record of one AWS identity and where its keys come from, and how a
// set turns into request keys.
import { invoke } from "../../lib/ipc";
import type { AwsKeys, CallerIdentity } from "../signer";
import { DEFAULT_CREDENTIALS_PATH, loadAwsCredentialsFile } from "./credentialsFile";

export interface StoredKeys {
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string;
  expiration?: string;
}

export interface SsoSelection {
  cacheFile: string;
  startUrl: string;
  ssoRegion: string;
  accountId: string;
  accountName: string;
  roleName: string;
}

export type CredentialSource =
  | { kind: "file"; filePath: string; profileName: string }
  | { kind: "sso"; option: "cache"; sso: SsoSelection }
  | { kind: "sso"; option: "paste"; keys: StoredKeys }
  | { kind: "keys"; option: "fields" | "extract"; keys: StoredKeys };

export const CREDENTIAL_COLORS = ["blue", "emerald", "violet", "pink", "amber", "teal", "rose", "sky", "indigo", "slate"] as const;
export type CredentialColor = (typeof CREDENTIAL_COLORS)[number];

export type CredentialSet = CredentialSource & {
  v: 1;
  id: string;
  name: string;
  identity?: CallerIdentity;
  saved: boolean;
  color: CredentialColor | null;
};

export interface CredentialDraft {
  source: CredentialSource;
  name: string;
  save: boolean;
  color?: CredentialColor | null;
}

export type CredentialProblem = "file" | "sso-login-expired" | "keys-expired" | "rejected" | "missing";

export class CredentialError extends Error {
  constructor(
    message: string,
    readonly problem: CredentialProblem,
  ) {
    super(message);
    this.name = "CredentialError";
  }
}

export function randomId(prefix: string): string {
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return prefix + Array.from(bytes, (b) => alphabet[b % 36]).join("");
}

// Trimmed keys; an empty session token or expiration is dropped.
export function cleanKeys(keys: { accessKeyId: string; secretAccessKey: string; sessionToken?: string; expiration?: string }): StoredKeys {
  const out: StoredKeys = { accessKeyId: keys.accessKeyId.trim(), secretAccessKey: keys.secretAccessKey.trim() };
  const token = keys.sessionToken?.trim();
  if (token) out.sessionToken = token;
  if (keys.expiration?.trim()) out.expiration = keys.expiration.trim();
  return out;
}

export function requestKeys(keys: StoredKeys): AwsKeys {
  const out: AwsKeys = { accessKeyId: keys.accessKeyId, secretAccessKey: keys.secretAccessKey };
  if (keys.sessionToken) out.sessionToken = keys.sessionToken;
  return out;
}

const blankToNull = (text: string | null | undefined) => (text && text.trim() ? text.trim() : null);

export interface SsoCacheFile {
  path: string;
  fileName: string;
  modifiedMs: number;
  startUrl: string | null;
  region: string | null;
  expiresAt: string | null;
}
export interface SsoCacheListing {
  dir: string;
  files: SsoCacheFile[];
  skipped: number;
}
export interface SsoAccount {
  accountId: string;
  accountName: string | null;
  emailAddress: string | null;
}
export interface SsoRole {
  roleName: string;
  accountId: string;
}
export interface SsoRoleCredentials {
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken: string;
  expiration: string;
}

export const ssoCacheList = (dir?: string | null) => invoke<SsoCacheListing>("sso_cache_list", { dir: dir ? dir : null });
export const ssoReadAccessToken = (cacheFile: string) => invoke<string>("sso_read_access_token", { cacheFile });
export const ssoListAccounts = (cacheFile: string, region?: string | null) =>
  invoke<SsoAccount[]>("sso_list_accounts", { cacheFile, region: blankToNull(region) });
export const ssoListAccountRoles = (cacheFile: string, accountId: string, region?: string | null) =>
  invoke<SsoRole[]>("sso_list_account_roles", { cacheFile, accountId, region: blankToNull(region) });
export const ssoGetRoleCredentials = (cacheFile: string, accountId: string, roleName: string, region?: string | null) =>
  invoke<SsoRoleCredentials>("sso_get_role_credentials", { cacheFile, accountId, roleName, region: blankToNull(region) });

const PROBLEM_PATTERNS = [
  "expiredtoken",
  "token is expired",
  "token included in the request is expired",
  "expired or invalid",
  "requestexpired",
  "security token included in the request is invalid",
  "invalidclienttokenid",
  "unrecognizedclient",
  "invalidaccesskeyid",
  "authfailure",
];

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error ?? "");
}

export function isCredentialProblem(error: unknown): boolean {
  if (error instanceof CredentialError) return true;
  const text = messageOf(error).toLowerCase();
  return PROBLEM_PATTERNS.some((p) => text.includes(p));
}

export function credentialProblemOf(set: CredentialSet | null | undefined, error: unknown): CredentialProblem | null {
  if (error instanceof CredentialError) return error.problem;
  if (!set) return "missing";
  if (!isCredentialProblem(error)) return null;
  if (set.kind === "file") return "file";
  if (set.kind === "sso" && set.option === "cache") return "sso-login-expired";
  if ("keys" in set && set.keys.sessionToken) return "keys-expired";
  return "rejected";
}

// Changes whenever the source changes; compared in memory only, never shown or stored.
export function credentialSignature(source: CredentialSource): string {
  if (source.kind === "file") return `file:${source.filePath}:${source.profileName}`;
  if (source.kind === "sso" && source.option === "cache") {
    const s = source.sso;
    return `sso:${s.cacheFile}:${s.accountId}:${s.roleName}:${s.ssoRegion}`;
  }
  const k = source.keys;
  return `keys:${k.accessKeyId}:${k.secretAccessKey}:${k.sessionToken ?? ""}`;
}

export function describeCredentialSource(source: CredentialSource): string {
  if (source.kind === "file") return `Profile ${source.profileName} · ${source.filePath || DEFAULT_CREDENTIALS_PATH}`;
  if (source.kind === "sso" && source.option === "cache") {
    return `SSO cache · ${source.sso.accountName || source.sso.accountId} / ${source.sso.roleName}`;
  }
  if (source.kind === "sso") return "Pasted SSO credentials";
  return source.option === "extract" ? "Keys extracted from text" : "Entered keys";
}

export function defaultCredentialName(source: CredentialSource, identity?: CallerIdentity | null): string {
  if (source.kind === "file") return source.profileName;
  if (source.kind === "sso" && source.option === "cache") return `${source.sso.accountName || source.sso.accountId}/${source.sso.roleName}`;
  return identity?.Account || "AWS credentials";
}

export function isExpired(expiration: string | null | undefined, marginMs = 0): boolean {
  if (!expiration) return false;
  const at = Date.parse(expiration);
  if (Number.isNaN(at)) return false;
  return at <= Date.now() + marginMs;
}

export interface ResolvedKeys {
  keys: AwsKeys;
  expiration?: string;
}

// The keys of a source, fetched afresh.
export async function resolveSource(source: CredentialSource): Promise<ResolvedKeys> {
  if (source.kind === "file") {
    const profiles = await loadAwsCredentialsFile(source.filePath || undefined);
    const profile = profiles.find((p) => p.name === source.profileName);
    if (!profile) {
      throw new CredentialError(
        `Profile '${source.profileName}' not found in ${source.filePath || DEFAULT_CREDENTIALS_PATH}.`,
        "file",
      );
    }
    return { keys: requestKeys(cleanKeys(profile.credentials)) };
  }
  if (source.kind === "sso" && source.option === "cache") {
    const s = source.sso;
    try {
      const role = await ssoGetRoleCredentials(s.cacheFile, s.accountId, s.roleName, s.ssoRegion);
      const keys = cleanKeys(role);
      return { keys: requestKeys(keys), expiration: role.expiration || undefined };
    } catch (error) {
      const message = messageOf(error);
      const lower = message.toLowerCase();
      const expired = ["expired", "invalid", "no accesstoken", "cannot read"].some((w) => lower.includes(w));
      throw new CredentialError(message, expired ? "sso-login-expired" : "rejected");
    }
  }
  const keys = source.keys;
  if (keys.expiration && isExpired(keys.expiration)) {
    throw new CredentialError(`These credentials expired at ${new Date(keys.expiration).toLocaleString()}.`, "keys-expired");
  }
  return { keys: requestKeys(keys), expiration: keys.expiration };
}

export function sourceOf(set: CredentialSet): CredentialSource {
  if (set.kind === "file") return { kind: "file", filePath: set.filePath, profileName: set.profileName };
  if (set.kind === "sso" && set.option === "cache") return { kind: "sso", option: "cache", sso: set.sso };
  if (set.kind === "sso") return { kind: "sso", option: "paste", keys: set.keys };
  return { kind: "keys", option: set.option, keys: set.keys };
}

export function isStoredSet(value: unknown): value is CredentialSet {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return v.v === 1 && typeof v.id === "string" && (v.kind === "file" || v.kind === "sso" || v.kind === "keys");
}
