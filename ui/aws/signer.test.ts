import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";

const sent: { url: string; method?: string; headers?: Record<string, string>; body?: string }[] = [];
let answer: { status: number; body: string } = { status: 200, body: "" };

vi.mock("../lib/log", () => ({ debug: vi.fn(), error: vi.fn(), info: vi.fn(), warn: vi.fn(), trace: vi.fn() }));
vi.mock("../lib/nativeFetch", () => ({
  nativeFetch: vi.fn(async (url: string, request: { method?: string; headers?: Record<string, string>; body?: string }) => {
    sent.push({ url, ...request });
    return {
      status: answer.status,
      ok: answer.status >= 200 && answer.status < 300,
      statusText: "",
      headers: [],
      text: async () => answer.body,
    };
  }),
}));

import * as log from "../lib/log";
import {
  amzTimestamp,
  assumeRole,
  authenticateAwsCredentials,
  awsUriEncode,
  canonicalForRequest,
  canonicalQuery,
  extractAwsErrorMessage,
  getSessionToken,
  normalizeAccountId,
  sha256Hex,
  signAuthorization,
  signCanonical,
  signRequest,
} from "./signer";

interface Vector {
  name: string;
  service: string;
  region: string;
  s3: boolean;
  with_token: boolean;
  method: string;
  host: string;
  port: number | null;
  path: string;
  query: [string, string][];
  headers: [string, string][];
  body: string;
  presign_expires?: number;
  expected: { canonical_request: string; headers?: Record<string, string>; url?: string };
}

// The back end's signer tests write and check the same file.
const VECTORS = join(__dirname, "../../tests/fixtures/sigv4/vectors.json");
const fixture = (existsSync(VECTORS) ? JSON.parse(readFileSync(VECTORS, "utf8")) : { time: "20261218T120000Z", vectors: [] }) as {
  time: string;
  credentials: { access_key_id: string; secret_access_key: string; session_token: string };
  vectors: Vector[];
};

const at = new Date(fixture.time.replace(/^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/, "$1-$2-$3T$4:$5:$6Z"));
const keysFor = (v: Vector) => ({
  accessKeyId: fixture.credentials.access_key_id,
  secretAccessKey: fixture.credentials.secret_access_key,
  ...(v.with_token ? { sessionToken: fixture.credentials.session_token } : {}),
});

// The path as the page sends it: each segment encoded once.
const sentPath = (path: string) => path.split("/").map(awsUriEncode).join("/");

describe.skipIf(!existsSync(VECTORS))("signing agrees with the back end's vectors", () => {
  const headerSigned = fixture.vectors.filter((v) => v.presign_expires === undefined);
  const presigned = fixture.vectors.filter((v) => v.presign_expires !== undefined);

  it.each(headerSigned.map((v) => [v.name, v] as const))("%s", async (_name, v) => {
    const options = {
      method: v.method,
      host: v.port ? `${v.host}:${v.port}` : v.host,
      path: sentPath(v.path),
      query: canonicalQuery(v.query),
      region: v.region,
      service: v.service,
      headers: Object.fromEntries(v.headers.map(([k, value]) => [k.toLowerCase(), value])),
      payload: v.body,
      ...(v.s3 ? { contentSha256: await sha256Hex(v.body) } : {}),
    };
    const { canonical } = await canonicalForRequest(keysFor(v), options, fixture.time);
    expect(canonical).toBe(v.expected.canonical_request);
    const headers = await signRequest(keysFor(v), options, at);
    const want = v.expected.headers!;
    expect(headers["X-Amz-Date"]).toBe(want["X-Amz-Date"]);
    expect(headers["X-Amz-Security-Token"]).toBe(want["X-Amz-Security-Token"]);
    const signature = (auth: string) => /Signature=([0-9a-f]{64})/.exec(auth)?.[1];
    const signed = (auth: string) => /SignedHeaders=([^,]+)/.exec(auth)?.[1];
    expect(signature(headers.Authorization)).toBe(signature(want.Authorization));
    expect(signed(headers.Authorization)).toBe(signed(want.Authorization));
  });

  // The page never presigns; these check the key derivation and scope on other regions.
  it.each(presigned.map((v) => [v.name, v] as const))("%s: signature of the canonical request", async (_name, v) => {
    const { signature } = await signCanonical(
      v.expected.canonical_request,
      fixture.credentials.secret_access_key,
      fixture.time,
      v.region,
      v.service,
    );
    expect(new URL(v.expected.url!).searchParams.get("X-Amz-Signature")).toBe(signature);
  });
});

describe("header forms", () => {
  const keys = { accessKeyId: "AKIDEXAMPLE", secretAccessKey: "secret" };
  const withToken = { ...keys, sessionToken: "tok" };

  it("separates the Authorization parts as each signer documents", async () => {
    const general = await signRequest(keys, { method: "GET", path: "/", region: "us-east-1", service: "sts" }, at);
    expect(general.Authorization).toMatch(/^AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE\/20261218\/us-east-1\/sts\/aws4_request,SignedHeaders=host;x-amz-date,Signature=[0-9a-f]{64}$/);
    expect(general.Host).toBe("sts.amazonaws.com");
    const fixed = await signAuthorization("POST", "/", "application/x-www-form-urlencoded", keys, "20261218T120000Z", await sha256Hex(""), "sts.amazonaws.com", "us-east-1", "sts");
    expect(fixed).toMatch(/^AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE\/20261218\/us-east-1\/sts\/aws4_request, SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature=[0-9a-f]{64}$/);
  });

  it("signs and sends the session token only when there is one", async () => {
    const signed = await signRequest(withToken, { method: "GET", path: "/", region: "us-east-1", service: "sts" }, at);
    expect(signed["X-Amz-Security-Token"]).toBe("tok");
    expect(signed.Authorization).toContain("SignedHeaders=host;x-amz-date;x-amz-security-token,");
    const blank = await signRequest({ ...keys, sessionToken: "" }, { method: "GET", path: "/", region: "us-east-1", service: "sts" }, at);
    expect(Object.keys(blank)).not.toContain("X-Amz-Security-Token");
    const fixed = await signAuthorization("POST", "/", "t", withToken, "20261218T120000Z", "h", "h", "r", "s", "Target.X");
    expect(fixed).toContain("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token;x-amz-target,");
  });

  it("writes the time stamp without milliseconds, dashes or colons", () => {
    expect(amzTimestamp(new Date("2026-01-02T03:04:05.678Z"))).toEqual({ timestamp: "20260102T030405Z", dateStamp: "20260102" });
  });

  it("never logs keys, tokens or signatures", async () => {
    vi.mocked(log.debug).mockClear();
    const signed = await signRequest(withToken, { method: "GET", path: "/", region: "us-east-1", service: "sts", headers: { "x-a": "b" } }, at);
    const logged = vi.mocked(log.debug).mock.calls.map((c) => c[0]).join("\n");
    for (const secret of ["secret", "tok", /Signature=([0-9a-f]+)/.exec(signed.Authorization)![1]]) {
      expect(logged).not.toContain(secret);
    }
  });
});

describe("answer helpers", () => {
  it.each([
    ["", "Unknown error"],
    ["<ErrorResponse><Error><Code>X</Code><Message>The security token is bad</Message></Error></ErrorResponse>", "The security token is bad"],
    ['{"Message":"Denied by policy"}', "Denied by policy"],
    ['{"__type":"com.amazon.coral#AccessDeniedException"}', "AccessDeniedException"],
    ['{"__type":"Plain"}', "Plain"],
    ["Gateway Timeout", "Gateway Timeout"],
  ])("extractAwsErrorMessage(%j)", (body, want) => {
    expect(extractAwsErrorMessage(body)).toBe(want);
  });

  it.each([
    [12345678901, undefined, "012345678901"],
    [999, "arn:aws:iam::000000000042:user/x", "000000000042"],
    ["abc", undefined, "abc"],
    [1234567890123, undefined, "1234567890123"],
  ])("normalizeAccountId(%j, %j)", (account, arn, want) => {
    expect(normalizeAccountId(account, arn)).toBe(want);
  });
});

describe("STS calls", () => {
  const keys = { accessKeyId: "AKIDEXAMPLE", secretAccessKey: "secret" };
  beforeEach(() => {
    sent.length = 0;
  });

  it("reads the caller identity and repairs the account id", async () => {
    answer = {
      status: 200,
      body: "<GetCallerIdentityResponse><GetCallerIdentityResult><UserId>AIDA</UserId><Account>012345678901</Account><Arn>arn:aws:iam::012345678901:user/a</Arn></GetCallerIdentityResult></GetCallerIdentityResponse>",
    };
    const outcome = await authenticateAwsCredentials(keys);
    expect(outcome).toEqual({ data: { UserId: "AIDA", Account: "012345678901", Arn: "arn:aws:iam::012345678901:user/a" } });
    expect(sent[0].url).toBe("https://sts.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15");
  });

  it("words a refused identity call with its status and AWS message", async () => {
    answer = { status: 403, body: "<ErrorResponse><Error><Code>InvalidClientTokenId</Code><Message>The security token included in the request is invalid.</Message></Error></ErrorResponse>" };
    expect(await authenticateAwsCredentials(keys)).toEqual({
      data: undefined,
      error: "Authentication failed (403): The security token included in the request is invalid.",
    });
  });

  it("sends ExternalId only when given, last", async () => {
    answer = {
      status: 200,
      body: "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIA1</AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>t</SessionToken><Expiration>2026-12-18T13:00:00Z</Expiration></Credentials><AssumedRoleUser><AssumedRoleId>AROA:x</AssumedRoleId><Arn>arn:aws:sts::1:assumed-role/r/x</Arn></AssumedRoleUser></AssumeRoleResult></AssumeRoleResponse>",
    };
    const outcome = await assumeRole(keys, "arn:aws:iam::1:role/r", "x");
    expect(outcome.data?.Credentials.AccessKeyId).toBe("ASIA1");
    expect(outcome.data?.AssumedRoleUser.Arn).toBe("arn:aws:sts::1:assumed-role/r/x");
    expect(sent[0].body).toBe("Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fr&RoleSessionName=x&DurationSeconds=3600");
    await assumeRole(keys, "arn:aws:iam::1:role/r", "x", 900, "ext-1");
    expect(sent[1].body).toMatch(/&DurationSeconds=900&ExternalId=ext-1$/);
  });

  it("fails a session-token answer without credentials and never throws", async () => {
    answer = { status: 200, body: "<GetSessionTokenResponse><GetSessionTokenResult/></GetSessionTokenResponse>" };
    expect(await getSessionToken(keys)).toEqual({ data: null, error: "No credentials in response" });
    answer = { status: 400, body: "<ErrorResponse><Error><Message>bad</Message></Error></ErrorResponse>" };
    const failed = await getSessionToken(keys, 900);
    expect(failed.error).toMatch(/^AWS request failed: 400 - /);
  });
});
