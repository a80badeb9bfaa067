import { describe, expect, it } from "vitest";
import { AS_WRITTEN_NUMBERS } from "../../lib/jsonNumbers.fixture";
import {
  addToPolicy,
  DEFAULT_POLICY,
  isPolicyObject,
  previewPolicy,
  withPicked,
} from "./model";

describe("add to policy", () => {
  it("fills the empty Action list first, then appends an Allow statement", () => {
    const once = addToPolicy(DEFAULT_POLICY, ["s3:GetObject"]);
    expect(JSON.parse(once).Statement).toEqual([
      { Effect: "Allow", Action: ["s3:GetObject"], Resource: "*" },
    ]);
    const twice = JSON.parse(addToPolicy(once, ["ec2:RunInstances"]));
    expect(twice.Statement).toHaveLength(2);
    expect(twice.Statement[1]).toEqual({
      Effect: "Allow",
      Action: ["ec2:RunInstances"],
      Resource: "*",
    });
  });

  it("turns a single statement object into a list, and starts over on text that is not an object", () => {
    const single = JSON.stringify({
      Version: "2012-10-17",
      Statement: { Effect: "Deny", Action: "*", Resource: "*" },
    });
    expect(JSON.parse(addToPolicy(single, ["a:B"])).Statement).toHaveLength(2);
    expect(isPolicyObject("{ nope")).toBe(false);
    expect(isPolicyObject("[]")).toBe(false);
    expect(
      JSON.parse(addToPolicy("{ nope", ["a:B"])).Statement[0].Action,
    ).toEqual(["a:B"]);
  });

  it.each(AS_WRITTEN_NUMBERS)(
    "leaves %s in the rest of the policy as written",
    (written) => {
      const condition = `{"NumericLessThan":{"aws:MultiFactorAuthAge":${written}}}`;
      const deny = `{"Effect":"Deny","Action":"*","Resource":"*","Condition":${condition}}`;
      const open = '{"Effect":"Allow","Action":[],"Resource":"*"}';
      const compact = (t: string) => t.replace(/\s+/g, "");
      // Into the open statement, then as a statement of its own.
      const once = addToPolicy(
        `{"Statement":[${deny},${open}],"Extra":${written}}`,
        ["s3:GetObject"],
      );
      expect(compact(once)).toBe(
        `{"Statement":[${deny},{"Effect":"Allow","Action":["s3:GetObject"],"Resource":"*"}],"Extra":${written}}`,
      );
      const single = addToPolicy(`{"Statement":${deny}}`, ["a:B"]);
      expect(compact(single)).toBe(
        `{"Statement":[${deny},{"Effect":"Allow","Action":["a:B"],"Resource":"*"}]}`,
      );
      expect(
        compact(
          addToPolicy(`{"Version":"2012-10-17","Id":${written}}`, ["a:B"]),
        ),
      ).toBe(
        `{"Version":"2012-10-17","Id":${written},"Statement":[{"Effect":"Allow","Action":["a:B"],"Resource":"*"}]}`,
      );
    },
  );

  it("previews the collection sorted, and picks or unpicks by key as asked", () => {
    const put = { service: "s3", name: "PutObject", accessLevel: "Write" };
    const run = { service: "ec2", name: "RunInstances", accessLevel: "Write" };
    let picked = withPicked([], put, true);
    picked = withPicked(picked, run, true);
    expect(JSON.parse(previewPolicy(picked) ?? "").Statement[0].Action).toEqual(
      ["ec2:RunInstances", "s3:PutObject"],
    );
    // Asked again, the same answer: picking what is picked (or unpicking what is not) keeps it.
    expect(withPicked(picked, put, true)).toBe(picked);
    expect(withPicked(picked, { ...put, name: "GetObject" }, false)).toBe(
      picked,
    );
    expect(withPicked(picked, put, false)).toEqual([run]);
    expect(previewPolicy([])).toBeNull();
  });
});
