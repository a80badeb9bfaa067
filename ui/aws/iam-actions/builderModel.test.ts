import { describe, expect, it } from "vitest";
import { AS_WRITTEN_NUMBERS } from "../../lib/jsonNumbers.fixture";
import {
  addResource,
  arnSuggestions,
  buildCondition,
  buildable,
  conditionRows,
  fillArn,
  keySuggestions,
  keyTypeOf,
  operatorChoices,
  readList,
  renameKey,
  servicePrefixes,
  writeBack,
  writeList,
  type ServiceAnswer,
} from "./builderModel";

describe("reading and writing the policy", () => {
  it.each([
    ["not JSON", "{", false],
    ["not an object", "[1]", false],
    ["a list holding a non-object", '{"Statement": [1]}', false],
    ["no Statement", "{}", true],
    ["one statement object", '{"Statement": {"Effect": "Allow"}}', true],
  ])("%s is buildable: %s", (_name, text, ok) => {
    expect(buildable(text) !== null).toBe(ok);
  });

  it("keeps Version, Id and Statement first and every other key after them, and turns one statement into a list", () => {
    const parsed = buildable(
      '{"Extra": 1, "Statement": {"Effect": "Allow"}, "Id": "x", "Version": ""}',
    )!;
    const text = writeBack(parsed, parsed.statements);
    expect(Object.keys(JSON.parse(text))).toEqual([
      "Version",
      "Id",
      "Statement",
      "Extra",
    ]);
    expect(JSON.parse(text)).toMatchObject({
      Version: "2012-10-17",
      Statement: [{ Effect: "Allow" }],
    });
  });

  it.each(AS_WRITTEN_NUMBERS)(
    "an edit of one statement leaves %s in the others and the rest as written",
    (written) => {
      const kept = `{"Effect":"Deny","Action":"*","Resource":"*","Condition":{"NumericLessThan":{"aws:MultiFactorAuthAge":${written}}}}`;
      const parsed = buildable(
        `{"Version":"2012-10-17","Statement":[${kept},{"Effect":"Allow","Action":[]}],"Extra":${written}}`,
      )!;
      const [first, second] = parsed.statements;
      const text = writeBack(parsed, [first, { ...second, Action: ["a:B"] }]);
      expect(text.replace(/\s+/g, "")).toBe(
        `{"Version":"2012-10-17","Statement":[${kept},{"Effect":"Allow","Action":["a:B"]}],"Extra":${written}}`,
      );
    },
  );

  it("writes one entry as a text and any other number as a list", () => {
    expect(writeList(readList(["a", "b"]).slice(1))).toBe("b");
    expect(writeList([])).toEqual([]);
    expect(readList("s3:*")).toEqual(["s3:*"]);
  });

  it("adds * alone and an ARN after * alone", () => {
    const two = ["arn:aws:s3:::a", "arn:aws:s3:::b"];
    expect(addResource(two, "*")).toEqual(["*"]);
    expect(addResource(["*"], "arn:aws:s3:::c")).toEqual(["arn:aws:s3:::c"]);
  });

  it("renames Action to NotAction in place", () => {
    expect(
      Object.keys(
        renameKey(
          { Effect: "Allow", Action: [], Resource: "*" },
          "Action",
          "NotAction",
        ),
      ),
    ).toEqual(["Effect", "NotAction", "Resource"]);
  });
});

describe("conditions", () => {
  it.each([
    ["1, 2", ["1", "2"]],
    ["1", "1"],
    [" , 1,,", "1"],
  ])("values %j are written as %j", (values, written) => {
    expect(
      buildCondition([
        { operator: "StringEquals", key: "aws:SourceAccount", values },
      ]),
    ).toEqual({
      StringEquals: { "aws:SourceAccount": written },
    });
  });

  it("skips rows without a key, groups by operator and reads the rows back", () => {
    const rows = [
      { operator: "StringEquals", key: "a", values: "1" },
      { operator: "StringEquals", key: "", values: "x" },
      { operator: "Bool", key: "b", values: "true" },
      { operator: "StringEquals", key: "c", values: "2, 3" },
    ];
    const built = buildCondition(rows)!;
    expect(built).toEqual({
      StringEquals: { a: "1", c: ["2", "3"] },
      Bool: { b: "true" },
    });
    expect(
      conditionRows(built).map((r) => `${r.operator} ${r.key} ${r.values}`),
    ).toEqual(["StringEquals a 1", "StringEquals c 2, 3", "Bool b true"]);
    expect(buildCondition([])).toBeUndefined();
  });

  it("keeps an operator or key named __proto__ as a member of the policy", () => {
    const text =
      '{"Statement":{"Condition":{"__proto__":{"__proto__":"x"}},"__proto__":1}}';
    const [statement] = buildable(text)!.statements;
    const rows = conditionRows(statement.Condition);
    expect(rows.map((r) => `${r.operator} ${r.key} ${r.values}`)).toEqual([
      "__proto__ __proto__ x",
    ]);
    const built = buildCondition([{ ...rows[0], values: "y" }])!;
    expect(JSON.stringify(built)).toBe('{"__proto__":{"__proto__":"y"}}');
    expect(Object.getPrototypeOf(built)).toBe(Object.prototype);
    expect(Object.keys(renameKey(statement, "Condition", "C"))).toEqual([
      "C",
      "__proto__",
    ]);
  });

  it("offers the current operator, the type's operators, their IfExists and set variants, then all", () => {
    const list = operatorChoices("Bool", "ArrayOfString");
    expect(list.slice(0, 7)).toEqual([
      "Bool",
      "StringEquals",
      "StringNotEquals",
      "StringEqualsIgnoreCase",
      "StringNotEqualsIgnoreCase",
      "StringLike",
      "StringNotLike",
    ]);
    expect(list).toContain("StringLikeIfExists");
    expect(list).toContain("ForAllValues:StringNotEquals");
    expect(new Set(list).size).toBe(list.length);
    expect(
      operatorChoices("Null", "").filter((o) => o.startsWith("Null")),
    ).toEqual(["Null"]);
  });

  it("types a key from an exact suggestion or from a placeholder's fixed part", () => {
    const s = [
      { key: "aws:ResourceTag/${TagKey}", type: "String" },
      { key: "aws:SecureTransport", type: "Bool" },
    ];
    expect(keyTypeOf("aws:securetransport", s)).toBe("Bool");
    expect(keyTypeOf("aws:ResourceTag/team", s)).toBe("String");
    expect(keyTypeOf("aws:ResourceTag/", s)).toBe("");
  });
});

describe("catalogue suggestions", () => {
  const s3: ServiceAnswer = {
    prefix: "s3",
    actions: [
      {
        name: "GetObject",
        resources: ["object"],
        conditionKeys: ["s3:ExistingObjectTag/<key>"],
      },
      { name: "PutObject", resources: ["object"], conditionKeys: [] },
    ],
    resources: [
      {
        name: "object",
        arnFormats: ["arn:${Partition}:s3:::${BucketName}/${ObjectName}"],
        conditionKeys: [],
      },
    ],
    conditionKeys: [{ name: "s3:ExistingObjectTag/<key>", types: ["String"] }],
  };
  const services = new Map([["s3", s3]]);

  it("names at most eight services of concrete actions", () => {
    const many = Array.from({ length: 10 }, (_, i) => `svc${i}:Get`);
    expect(servicePrefixes(["S3:GetObject", "s3:Get*", "*", ...many])).toEqual([
      "s3",
      ...many.slice(0, 7).map((a) => a.split(":")[0]),
    ]);
  });

  it("suggests each ARN format once and the action's keys before the global ones", () => {
    expect(arnSuggestions(["s3:getobject", "s3:PutObject"], services)).toEqual([
      {
        label: "s3:object",
        format: "arn:${Partition}:s3:::${BucketName}/${ObjectName}",
      },
    ]);
    expect(
      keySuggestions(["s3:GetObject"], services, [
        { name: "aws:SourceIp", types: ["IPAddress"] },
      ]),
    ).toEqual([
      { key: "s3:ExistingObjectTag/<key>", type: "String" },
      { key: "aws:SourceIp", type: "IPAddress" },
    ]);
  });

  it("builds an ARN with * for what is left empty", () => {
    expect(
      fillArn("arn:${Partition}:s3:::${BucketName}", { Partition: "aws" }),
    ).toBe("arn:aws:s3:::*");
  });
});
