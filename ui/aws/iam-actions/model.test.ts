import { describe, expect, it } from "vitest";
import {
  addToPolicy,
  DEFAULT_POLICY,
  isPolicyObject,
  previewPolicy,
  togglePicked,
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

  it("previews the collection sorted and toggles by key", () => {
    let picked = togglePicked([], {
      service: "s3",
      name: "PutObject",
      accessLevel: "Write",
    });
    picked = togglePicked(picked, {
      service: "ec2",
      name: "RunInstances",
      accessLevel: "Write",
    });
    expect(JSON.parse(previewPolicy(picked) ?? "").Statement[0].Action).toEqual(
      ["ec2:RunInstances", "s3:PutObject"],
    );
    expect(
      togglePicked(picked, {
        service: "s3",
        name: "PutObject",
        accessLevel: "Write",
      }),
    ).toHaveLength(1);
    expect(previewPolicy([])).toBeNull();
  });
});
