import { describe, expect, it } from "vitest";
import {
  DEFAULT_ROLE,
  chooseKind,
  documentsUnderValidation,
  exportLabel,
  oidcIdOf,
  restoredRole,
  type TrustSpec,
} from "./roleModel";

describe("the stored role", () => {
  it.each([
    ["nothing", null],
    [
      "the older form's shape",
      { name: "x", trustKind: "service", trustValues: "ec2.amazonaws.com" },
    ],
    ["an unknown trust kind", { ...DEFAULT_ROLE, trust: { kind: "oidc" } }],
  ])("starts from the default role for %s", (_name, stored) => {
    expect(restoredRole(stored)).toEqual(DEFAULT_ROLE);
  });

  it("keeps a stored role and fills a trust kind's missing fields", () => {
    const role = restoredRole({
      ...DEFAULT_ROLE,
      name: "r",
      trust: { kind: "eksIrsa", accountId: "1" },
    });
    expect(role.name).toBe("r");
    expect(role.trust).toEqual({
      kind: "eksIrsa",
      accountId: "1",
      region: "us-east-1",
      oidcId: "",
      namespace: "default",
      serviceAccount: "",
    });
  });
});

describe("trust kinds", () => {
  it("starts another kind afresh and leaves the current one alone", () => {
    const typed: TrustSpec = {
      kind: "account",
      accountIds: ["1"],
      externalId: "x",
      requireMfa: true,
    };
    expect(chooseKind(typed, "account")).toBe(typed);
    expect(chooseKind(chooseKind(typed, "service"), "account")).toEqual({
      kind: "account",
      accountIds: [""],
      externalId: "",
      requireMfa: false,
    });
  });

  it.each([
    ["https://oidc.eks.us-east-1.amazonaws.com/id/ABC", "ABC"],
    ["oidc.eks.eu-west-1.amazonaws.com/id/x/id/DEF", "DEF"],
    ["ABC", "ABC"],
  ])("takes the OIDC id of %s", (input, id) => {
    expect(oidcIdOf(input)).toBe(id);
  });
});

describe("documents and exports", () => {
  const artifacts = {
    trustPolicy: "{}",
    json: "",
    cli: "",
    cloudformation: "",
    terraform: "",
    issues: [],
  };

  it("validates the trust policy, then each inline policy by name", () => {
    const role = {
      ...DEFAULT_ROLE,
      inlinePolicies: [
        { name: "", document: "{}" },
        { name: "p", document: "[]" },
      ],
    };
    expect(documentsUnderValidation(role, null)).toEqual([]);
    expect(
      documentsUnderValidation(role, artifacts).map((d) => [
        d.label,
        d.type,
        d.step,
      ]),
    ).toEqual([
      ["Trust policy", "trust", 0],
      ["Inline policy: (unnamed)", "identity", 1],
      ["Inline policy: p", "identity", 1],
    ]);
  });

  it("names the trust export trust-policy and a nameless role role", () => {
    expect(exportLabel({ ...DEFAULT_ROLE, name: "" }, "trust")).toBe(
      "role-role-trust-policy",
    );
    expect(exportLabel(DEFAULT_ROLE, "cli")).toBe("role-my-app-role-cli");
  });
});
