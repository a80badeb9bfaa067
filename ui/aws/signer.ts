// Signature Version 4 for the page's own AWS calls, with Web Crypto, sent through the back end's
// HTTP plug-in. Nothing here logs keys, tokens, signing keys, signatures, Authorization values or
// canonical requests (the canonical request carries the session token).
import { errorBodyText } from "../lib/awsError";
import * as log from "../lib/log";
import { nativeFetch } from "../lib/nativeFetch";
import { parseXml } from "./xml";
import type { XmlObject } from "./xml";

export interface AwsKeys {
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string;
}

export interface AwsRequestOptions {
  method: string;
  host?: string;
  path: string;
  query?: string;
  region: string;
  service: string;
  headers?: Record<string, string>;
  payload?: string;
  contentSha256?: string;
  responseType?: "json";
}

export interface Outcome<T> {
  data: T;
  error?: string;
}

const ALGORITHM = "AWS4-HMAC-SHA256";
const encoder = new TextEncoder();

const GLOBAL_HOSTS: Record<string, string> = {
  sts: "sts.amazonaws.com",
  iam: "iam.amazonaws.com",
  route53: "route53.amazonaws.com",
};

export function globalEndpointHost(service: string): string {
  return GLOBAL_HOSTS[service] ?? `${service}.amazonaws.com`;
}

function hex(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let out = "";
  for (const b of view) out += b.toString(16).padStart(2, "0");
  return out;
}

export async function sha256Hex(text: string): Promise<string> {
  return hex(await crypto.subtle.digest("SHA-256", encoder.encode(text)));
}

export async function hmacSha256(key: string | Uint8Array, message: string): Promise<Uint8Array> {
  const raw = typeof key === "string" ? encoder.encode(key) : key;
  const cryptoKey = await crypto.subtle.importKey("raw", raw as BufferSource, { name: "HMAC", hash: "SHA-256" }, false, [
    "sign",
  ]);
  return new Uint8Array(await crypto.subtle.sign("HMAC", cryptoKey, encoder.encode(message)));
}

// RFC 3986 encoding as SigV4 wants it: everything but A-Z a-z 0-9 - _ . ~ is escaped.
export function awsUriEncode(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

// Encoded pairs sorted by key (then value), joined by "&".
export function canonicalQuery(pairs: [string, string][]): string {
  return pairs
    .map(([k, v]) => [awsUriEncode(k), awsUriEncode(v)] as const)
    .sort(([ka, va], [kb, vb]) => (ka < kb ? -1 : ka > kb ? 1 : va < vb ? -1 : va > vb ? 1 : 0))
    .map(([k, v]) => `${k}=${v}`)
    .join("&");
}

export function formEncode(pairs: [string, string][]): string {
  return pairs.map(([k, v]) => `${awsUriEncode(k)}=${awsUriEncode(v)}`).join("&");
}

// Every service but S3 signs the sent (already encoded) path encoded once more, as AWS itself
// rebuilds it; for plain paths both are the same text.
export function canonicalUri(path: string, service: string): string {
  if (service === "s3") return path || "/";
  return (path || "/")
    .split("/")
    .map((segment) => awsUriEncode(segment))
    .join("/");
}

export function amzTimestamp(now: Date = new Date()): { timestamp: string; dateStamp: string } {
  const timestamp = now.toISOString().replace(/\.\d{3}Z$/, "Z").replace(/[-:]/g, "");
  return { timestamp, dateStamp: timestamp.slice(0, 8) };
}

// Surrounding blanks go and inner runs of blanks become one, as AWS canonicalises header values.
function headerValue(value: string): string {
  return value.trim().replace(/\s+/g, " ");
}

function hasToken(keys: AwsKeys): keys is AwsKeys & { sessionToken: string } {
  return typeof keys.sessionToken === "string" && keys.sessionToken !== "";
}

async function signingKey(secret: string, dateStamp: string, region: string, service: string): Promise<Uint8Array> {
  const kDate = await hmacSha256(`AWS4${secret}`, dateStamp);
  const kRegion = await hmacSha256(kDate, region);
  const kService = await hmacSha256(kRegion, service);
  return hmacSha256(kService, "aws4_request");
}

// The signature of a canonical request, shared by both signers.
export async function signCanonical(
  canonical: string,
  secretAccessKey: string,
  timestamp: string,
  region: string,
  service: string,
): Promise<{ signature: string; scope: string }> {
  if (!secretAccessKey) throw new Error("Missing secret access key");
  const dateStamp = timestamp.slice(0, 8);
  const scope = `${dateStamp}/${region}/${service}/aws4_request`;
  const stringToSign = [ALGORITHM, timestamp, scope, await sha256Hex(canonical)].join("\n");
  const key = await signingKey(secretAccessKey, dateStamp, region, service);
  return { signature: hex(await hmacSha256(key, stringToSign)), scope };
}

export interface CanonicalParts {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  payloadHash: string;
}

export function canonicalRequest(parts: CanonicalParts): { canonical: string; signedHeaders: string } {
  const names = Object.keys(parts.headers).sort();
  const lines = names.map((n) => `${n}:${headerValue(parts.headers[n])}`);
  const signedHeaders = names.join(";");
  const canonical = [parts.method, parts.path, parts.query, ...lines, "", signedHeaders, parts.payloadHash].join("\n");
  return { canonical, signedHeaders };
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The canonical request `signRequest` signs, with the host and time it used.
export async function canonicalForRequest(
  keys: AwsKeys,
  options: AwsRequestOptions,
  timestamp: string,
): Promise<{ canonical: string; signedHeaders: string; host: string }> {
  const host = options.host || globalEndpointHost(options.service);
  const toSign: Record<string, string> = { host, "x-amz-date": timestamp };
  if (hasToken(keys)) toSign["x-amz-security-token"] = keys.sessionToken;
  if (options.contentSha256) toSign["x-amz-content-sha256"] = options.contentSha256;
  for (const [name, value] of Object.entries(options.headers ?? {})) toSign[name.toLowerCase()] = value;
  const { canonical, signedHeaders } = canonicalRequest({
    method: options.method,
    path: canonicalUri(options.path, options.service),
    query: options.query ?? "",
    headers: toSign,
    payloadHash: await sha256Hex(options.payload ?? ""),
  });
  return { canonical, signedHeaders, host };
}

// The general signer: answers the headers to send. `now` is for tests.
export async function signRequest(keys: AwsKeys, options: AwsRequestOptions, now?: Date): Promise<Record<string, string>> {
  void log.debug(`Signing request with options: ${JSON.stringify({ ...options, payload: undefined })}`);
  try {
    const { timestamp } = amzTimestamp(now);
    const { canonical, signedHeaders, host } = await canonicalForRequest(keys, options, timestamp);
    const { signature, scope } = await signCanonical(canonical, keys.secretAccessKey, timestamp, options.region, options.service);
    const out: Record<string, string> = { Host: host, "X-Amz-Date": timestamp };
    if (hasToken(keys)) out["X-Amz-Security-Token"] = keys.sessionToken;
    if (options.contentSha256) out["x-amz-content-sha256"] = options.contentSha256;
    out.Authorization = `${ALGORITHM} Credential=${keys.accessKeyId}/${scope},SignedHeaders=${signedHeaders},Signature=${signature}`;
    return out;
  } catch (error) {
    void log.error(`Error signing request: ${describe(error)}`);
    throw error;
  }
}

// The fixed-header signer of the POST, JSON 1.1 and Route 53 forms.
export async function signAuthorization(
  method: string,
  path: string,
  contentType: string,
  keys: AwsKeys,
  timestamp: string,
  payloadHash: string,
  host: string,
  region: string,
  service: string,
  target?: string,
  query?: string,
): Promise<string> {
  const headers: Record<string, string> = {
    "content-type": contentType,
    host,
    "x-amz-content-sha256": payloadHash,
    "x-amz-date": timestamp,
  };
  if (hasToken(keys)) headers["x-amz-security-token"] = keys.sessionToken;
  if (target) headers["x-amz-target"] = target;
  const { canonical, signedHeaders } = canonicalRequest({
    method,
    path: canonicalUri(path, service),
    query: query ?? "",
    headers,
    payloadHash,
  });
  const { signature, scope } = await signCanonical(canonical, keys.secretAccessKey, timestamp, region, service);
  return `${ALGORITHM} Credential=${keys.accessKeyId}/${scope}, SignedHeaders=${signedHeaders}, Signature=${signature}`;
}

export function requestUrl(host: string, path: string, query?: string): string {
  return `https://${host}${path}${query ? `?${query}` : ""}`;
}

export class AwsRequestError extends Error {
  constructor(
    readonly status: number,
    readonly body: string,
  ) {
    super(`AWS request failed: ${status} - ${errorBodyText(body)}`);
    this.name = "AwsRequestError";
  }
}

// Signs, sends and reads one request; non-2xx answers throw "AWS request failed: <status> - <body>".
export async function makeAwsRequest<T = XmlObject>(keys: AwsKeys, options: AwsRequestOptions, quiet = false): Promise<T> {
  void log.debug(`Making AWS request to ${options.service} in ${options.region} with contentSha256: ${options.contentSha256}`);
  try {
    if (!options.host) throw new Error("makeAwsRequest needs a host");
    const signedHeaders = await signRequest(keys, { ...options, responseType: undefined });
    const url = requestUrl(options.host, options.path, options.query);
    void log.debug(`AWS request URL: ${url}`);
    const response = await nativeFetch(url, {
      method: options.method,
      headers: { ...options.headers, ...signedHeaders },
      body: options.payload,
    });
    const text = await response.text();
    if (!response.ok) {
      void log.error(`AWS request to ${options.service} failed with status ${response.status}`);
      throw new AwsRequestError(response.status, text);
    }
    if (!quiet) void log.debug(`AWS response: ${text}`);
    if (options.responseType === "json") return (text.trim() === "" ? {} : JSON.parse(text)) as T;
    return parseXml(text) as T;
  } catch (error) {
    void log.error(`AWS request error: ${describe(error)}`);
    throw error;
  }
}

// Query API by POST (form body), signed with the fixed-header signer.
export async function queryPost(
  keys: AwsKeys,
  target: { host: string; region: string; service: string },
  params: [string, string][],
): Promise<{ status: number; body: string }> {
  const body = formEncode(params);
  const contentType = "application/x-www-form-urlencoded";
  const { timestamp } = amzTimestamp();
  const payloadHash = await sha256Hex(body);
  const authorization = await signAuthorization("POST", "/", contentType, keys, timestamp, payloadHash, target.host, target.region, target.service);
  const headers: Record<string, string> = {
    "Content-Type": contentType,
    "x-amz-date": timestamp,
    "x-amz-content-sha256": payloadHash,
    Host: target.host,
    Authorization: authorization,
  };
  if (hasToken(keys)) headers["x-amz-security-token"] = keys.sessionToken;
  const response = await nativeFetch(requestUrl(target.host, "/"), { method: "POST", headers, body });
  return { status: response.status, body: await response.text() };
}

// JSON 1.1 by POST; the target is signed unless `signTarget` is false (sent either way).
export async function jsonPost(
  keys: AwsKeys,
  target: { host: string; region: string; service: string; target: string; signTarget?: boolean },
  payload: unknown,
): Promise<{ status: number; body: string }> {
  const body = JSON.stringify(payload);
  const contentType = "application/x-amz-json-1.1";
  const { timestamp } = amzTimestamp();
  const payloadHash = await sha256Hex(body);
  const signTarget = target.signTarget !== false;
  const authorization = await signAuthorization(
    "POST",
    "/",
    contentType,
    keys,
    timestamp,
    payloadHash,
    target.host,
    target.region,
    target.service,
    signTarget ? target.target : undefined,
  );
  const headers: Record<string, string> = {
    "Content-Type": contentType,
    "X-Amz-Target": target.target,
    "x-amz-date": timestamp,
    "x-amz-content-sha256": payloadHash,
    Host: target.host,
    Authorization: authorization,
  };
  if (hasToken(keys)) headers["x-amz-security-token"] = keys.sessionToken;
  const response = await nativeFetch(requestUrl(target.host, "/"), { method: "POST", headers, body });
  return { status: response.status, body: await response.text() };
}

// REST GET with an XML answer and a canonical query (Route 53).
export async function restXmlGet(
  keys: AwsKeys,
  target: { host: string; region: string; service: string },
  path: string,
  query: string,
): Promise<{ status: number; body: string }> {
  const { timestamp } = amzTimestamp();
  const payloadHash = await sha256Hex("");
  const authorization = await signAuthorization("GET", path, "", keys, timestamp, payloadHash, target.host, target.region, target.service, undefined, query);
  const headers: Record<string, string> = {
    "x-amz-date": timestamp,
    "x-amz-content-sha256": payloadHash,
    Host: target.host,
    Authorization: authorization,
  };
  if (hasToken(keys)) headers["x-amz-security-token"] = keys.sessionToken;
  const response = await nativeFetch(requestUrl(target.host, path, query), { method: "GET", headers });
  return { status: response.status, body: await response.text() };
}

export function extractAwsErrorMessage(body: string | undefined | null): string {
  if (!body) return "Unknown error";
  const xml = /<Message>([\s\S]*?)<\/Message>/.exec(body);
  if (xml) return xml[1];
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === "object") {
      const entries = Object.entries(parsed as Record<string, unknown>);
      const message = entries.find(([k, v]) => k.toLowerCase() === "message" && typeof v === "string");
      if (message) return message[1] as string;
      const type = (parsed as Record<string, unknown>).__type;
      if (typeof type === "string") return type.slice(type.lastIndexOf("#") + 1);
    }
  } catch {
    // Not JSON: the body itself is the message.
  }
  return body;
}

export function normalizeAccountId(account: unknown, arn?: unknown): string {
  if (typeof arn === "string") {
    const field = arn.split(":")[4];
    if (field !== undefined && /^\d{12}$/.test(field)) return field;
  }
  const text = account === undefined || account === null ? "" : String(account);
  if (/^\d{1,12}$/.test(text)) return text.padStart(12, "0");
  return text;
}

const FAILED = /^AWS request failed: (\d+) - ([\s\S]*)$/;

export interface CallerIdentity {
  UserId: string;
  Account: string;
  Arn: string;
}

const STS = { host: GLOBAL_HOSTS.sts, region: "us-east-1", service: "sts" };

export async function authenticateAwsCredentials(keys: AwsKeys): Promise<Outcome<CallerIdentity | undefined>> {
  void log.debug("Authenticating AWS credentials");
  try {
    const answer = await makeAwsRequest(keys, {
      method: "GET",
      host: STS.host,
      path: "/",
      query: "Action=GetCallerIdentity&Version=2011-06-15",
      region: STS.region,
      service: STS.service,
    });
    const result = ((answer.GetCallerIdentityResponse as XmlObject | undefined)?.GetCallerIdentityResult ?? {}) as XmlObject;
    return {
      data: {
        UserId: String(result.UserId ?? ""),
        Account: normalizeAccountId(result.Account, result.Arn),
        Arn: String(result.Arn ?? ""),
      },
    };
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    void log.error(`Authentication failed: ${message}`);
    const failed = FAILED.exec(message);
    return {
      data: undefined,
      error: failed
        ? `Authentication failed (${failed[1]}): ${extractAwsErrorMessage(failed[2])}`
        : message || "Authentication failed",
    };
  }
}

export interface StsCredentials {
  AccessKeyId: string;
  SecretAccessKey: string;
  SessionToken: string;
  Expiration: string;
}

function readCredentials(node: unknown): StsCredentials | undefined {
  if (!node || typeof node !== "object") return undefined;
  const c = node as XmlObject;
  return {
    AccessKeyId: String(c.AccessKeyId ?? ""),
    SecretAccessKey: String(c.SecretAccessKey ?? ""),
    SessionToken: String(c.SessionToken ?? ""),
    Expiration: String(c.Expiration ?? ""),
  };
}

async function stsPost(keys: AwsKeys, params: [string, string][]): Promise<XmlObject> {
  const { status, body } = await queryPost(keys, STS, params);
  if (status < 200 || status > 299) throw new AwsRequestError(status, body);
  // These answers carry keys: their bodies are never logged.
  return parseXml(body);
}

export async function getSessionToken(keys: AwsKeys, durationSeconds = 3600): Promise<Outcome<StsCredentials | null>> {
  void log.debug(`Getting session token with duration: ${durationSeconds} seconds`);
  try {
    const answer = await stsPost(keys, [
      ["Action", "GetSessionToken"],
      ["Version", "2011-06-15"],
      ["DurationSeconds", String(durationSeconds)],
    ]);
    const result = (answer.GetSessionTokenResponse as XmlObject | undefined)?.GetSessionTokenResult as XmlObject | undefined;
    const credentials = readCredentials(result?.Credentials);
    if (!credentials) throw new Error("No credentials in response");
    return { data: credentials };
  } catch (error) {
    void log.error(`Failed to get session token: ${describe(error)}`);
    return { data: null, error: (error instanceof Error && error.message) || "Failed to get session token" };
  }
}

export interface AssumedRole {
  Credentials: StsCredentials;
  AssumedRoleUser: { AssumedRoleId: string; Arn: string };
}

export async function assumeRole(
  keys: AwsKeys,
  roleArn: string,
  sessionName: string,
  durationSeconds = 3600,
  externalId?: string,
): Promise<Outcome<AssumedRole | null>> {
  void log.debug(`Assuming role: ${roleArn} with session name: ${sessionName}`);
  try {
    const params: [string, string][] = [
      ["Action", "AssumeRole"],
      ["Version", "2011-06-15"],
      ["RoleArn", roleArn],
      ["RoleSessionName", sessionName],
      ["DurationSeconds", String(durationSeconds)],
    ];
    if (externalId) params.push(["ExternalId", externalId]);
    const answer = await stsPost(keys, params);
    const result = (answer.AssumeRoleResponse as XmlObject | undefined)?.AssumeRoleResult as XmlObject | undefined;
    const credentials = readCredentials(result?.Credentials);
    if (!result || !credentials) throw new Error("No credentials in response");
    const user = (result.AssumedRoleUser ?? {}) as XmlObject;
    const arn = String(user.Arn ?? "");
    void log.debug(`Successfully assumed role: ${arn}`);
    return { data: { Credentials: credentials, AssumedRoleUser: { AssumedRoleId: String(user.AssumedRoleId ?? ""), Arn: arn } } };
  } catch (error) {
    void log.error(`Failed to assume role: ${describe(error)}`);
    return { data: null, error: (error instanceof Error && error.message) || "Failed to assume role" };
  }
}
