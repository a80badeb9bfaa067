// The Access Analyzer check against our ValidatePolicy fixture, which re-signs every request
// with botocore's signer and validates its members against botocore's model.
import { request } from "node:http";
import {
  afterAll,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";

let endpoint = "";

vi.mock("../../lib/log", () => ({
  debug: vi.fn(),
  error: vi.fn(),
  info: vi.fn(),
  warn: vi.fn(),
  trace: vi.fn(),
}));
// The page's HTTP facility, as the back end performs it: to the fixture, with the signed Host.
vi.mock("../../lib/nativeFetch", () => ({
  nativeFetch: (
    url: string,
    init: { method?: string; headers?: Record<string, string>; body?: string },
  ) =>
    new Promise((resolve, reject) => {
      const target = new URL(url);
      const req = request(
        `${endpoint}${target.pathname}${target.search}`,
        { method: init.method, headers: init.headers },
        (res) => {
          let text = "";
          res.on("data", (c: Buffer) => (text += c.toString()));
          res.on("end", () =>
            resolve({
              status: res.statusCode ?? 0,
              statusText: res.statusMessage ?? "",
              ok: (res.statusCode ?? 0) >= 200 && (res.statusCode ?? 0) < 300,
              headers: [],
              text: async () => text,
            }),
          );
        },
      );
      req.on("error", reject);
      req.end(init.body);
    }),
}));

// @ts-expect-error The launcher is plain JavaScript shared with the back end's tests.
import { startPythonFixture } from "../../../tests/peers/python_fixture.mjs";
import { validatePolicyWithAccessAnalyzer } from "../services";
import {
  accessAnalyzerFailure,
  awsShown,
  localRange,
  pathMap,
} from "./findings";
import type { Finding } from "./model";

const KEY = {
  accessKeyId: "AKIAFIXTUREEXAMPLE01",
  secretAccessKey: "fixture/secret+key=with/odd+chars0000000",
};
const POLICY =
  '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]}';
interface Peer {
  url: string;
  stop: () => Promise<void>;
}
let peer: Peer | undefined;

const finding = (code: string, start: number, end: number) => ({
  findingDetails: `${code} details`,
  findingType: "SECURITY_WARNING",
  issueCode: code,
  learnMoreLink: `https://docs.example/${code}`,
  locations: [
    {
      path: [{ value: "Statement" }],
      span: {
        start: { line: 1, column: start, offset: start },
        end: { line: 1, column: end, offset: end },
      },
    },
  ],
});

async function fixture(path: string, body?: unknown) {
  const res = await fetch(`${endpoint}${path}`, {
    method: body === undefined ? "GET" : "POST",
    body: JSON.stringify(body),
  });
  return res.json() as Promise<{
    requests: {
      query: Record<string, string>;
      body: Record<string, unknown>;
      scope: string;
      signed_headers: string[];
    }[];
  }>;
}

beforeAll(async () => {
  peer = (await startPythonFixture("access_analyzer_fixture.py", [
    KEY.accessKeyId,
    KEY.secretAccessKey,
  ])) as Peer;
  endpoint = peer.url;
});

afterAll(() => peer?.stop());

describe("ValidatePolicy through the page signer", () => {
  beforeEach(async () => {
    await fixture("/_fixture/state", {});
  });

  it("follows nextToken across pages, in page order, each request signed as botocore signs it", async () => {
    await fixture("/_fixture/state", {
      pages: [
        [finding("A", 0, 5)],
        [finding("B", 10, 20), finding("C", 1, 2)],
        [finding("D", 3, 4)],
      ],
    });
    const found = (await validatePolicyWithAccessAnalyzer(
      KEY,
      "eu-west-1",
      POLICY,
      "identity",
    )) as { issueCode: string }[];
    expect(found.map((f) => f.issueCode)).toEqual(["A", "B", "C", "D"]);
    const log = await fixture("/_fixture/log");
    expect(log.requests.map((r) => r.query.nextToken)).toEqual([
      undefined,
      "page/1+of=pages",
      "page/2+of=pages",
    ]);
    expect(log.requests[0].scope).toMatch(
      /^\d{8}\/eu-west-1\/access-analyzer$/,
    );
    expect(log.requests[0].signed_headers).toContain("content-type");
  });

  it.each([
    ["identity", "IDENTITY_POLICY", undefined],
    ["resource", "RESOURCE_POLICY", undefined],
    ["trust", "RESOURCE_POLICY", "AWS::IAM::AssumeRolePolicyDocument"],
    ["scp", "SERVICE_CONTROL_POLICY", undefined],
  ] as const)(
    "sends a %s policy as %s",
    async (kind, policyType, resourceType) => {
      await validatePolicyWithAccessAnalyzer(
        { ...KEY, sessionToken: "token/with+odd=chars" },
        "us-east-1",
        POLICY,
        kind,
      );
      const [sent] = (await fixture("/_fixture/log")).requests;
      expect(sent.body).toEqual({
        policyDocument: POLICY,
        policyType,
        locale: "EN",
        ...(resourceType ? { validatePolicyResourceType: resourceType } : {}),
      });
      expect(sent.signed_headers).toContain("x-amz-security-token");
    },
  );

  it("fails with AWS's message, and a wrong key is refused by the signature check", async () => {
    await fixture("/_fixture/state", {
      fail: {
        status: 400,
        type: "ValidationException",
        message: "Policy document is malformed",
      },
    });
    const failure = await validatePolicyWithAccessAnalyzer(
      KEY,
      "us-east-1",
      POLICY,
      "identity",
    ).catch((e: unknown) => e);
    expect(accessAnalyzerFailure(failure)).toBe(
      "Access Analyzer: Policy document is malformed",
    );
    await fixture("/_fixture/state", {});
    const refused = await validatePolicyWithAccessAnalyzer(
      { ...KEY, secretAccessKey: "wrong" },
      "us-east-1",
      POLICY,
      "identity",
    ).catch((e: unknown) => e);
    expect(accessAnalyzerFailure(refused)).toBe(
      "Access Analyzer: The request signature we calculated does not match the signature you provided.",
    );
  });
});

describe("finding ranges", () => {
  const text =
    '{\n  "Version": "2012-10-17",\n  "Statement": [\n    {"Effect": "Allow", "Action": ["s3:GetObject"], "Resource": "*"}\n  ]\n}';
  const local = (over: Partial<Finding>): Finding => ({
    severity: "error",
    code: "X",
    message: "m",
    path: "",
    line: null,
    column: null,
    ...over,
  });
  const slice = (r: { from: number; to: number }) => text.slice(r.from, r.to);

  it.each([
    // The single character ending at (start of line 2) + 4.
    [
      "line 2, column 5",
      local({ line: 2, column: 5 }),
      text.indexOf("\n") + 4,
      text.indexOf("\n") + 5,
    ],
    [
      "a line past the end",
      local({ line: 99, column: 3 }),
      text.length - 1,
      text.length,
    ],
  ])("%s", (_name, f, from, to) => {
    expect(localRange(text, f, pathMap(text))).toEqual({ from, to });
  });

  it.each([
    ["a list member marks its key", "/Statement/0/Action", '"Action"'],
    ["a scalar marks its value", "/Statement/0/Effect", '"Allow"'],
    ["a list element marks itself", "/Statement/0/Action/0", '"s3:GetObject"'],
    [
      "a missing path falls back to its nearest ancestor",
      "/Statement/0/Condition/StringEquals",
      text.slice(text.indexOf('{"Effect"'), text.indexOf("}") + 1),
    ],
    ["nothing found under the root marks the document", "/Nothing/here", text],
  ])("%s", (_name, path, marked) => {
    expect(slice(localRange(text, local({ path }), pathMap(text)))).toBe(
      marked,
    );
  });

  it("keeps the first of duplicate keys and escapes ~ and / in keys", () => {
    const dup = '{"a": 1, "a": 2, "x/~y": true}';
    const map = pathMap(dup);
    expect(dup.slice(map.get("/a")!.from, map.get("/a")!.to)).toBe("1");
    expect(dup.slice(map.get("/x~1~0y")!.from, map.get("/x~1~0y")!.to)).toBe(
      "true",
    );
  });

  it("marks the first character for text that is not JSON and clamps AWS spans", () => {
    expect(
      localRange("{oops", local({ path: "/Statement" }), pathMap("{oops")),
    ).toEqual({ from: 0, to: 1 });
    const aws = awsShown("abc", {
      findingType: "ODD",
      locations: [{ span: { start: { offset: 2 }, end: { offset: 90 } } }],
    });
    expect([aws.severity, aws.from, aws.to]).toEqual(["warning", 2, 3]);
    expect(
      awsShown("abc", {
        findingType: "ERROR",
        locations: [{ span: { start: { offset: 1 }, end: { offset: 1 } } }],
      }),
    ).toMatchObject({
      severity: "error",
      from: 1,
      to: 2,
    });
  });
});
