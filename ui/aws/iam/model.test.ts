import { describe, expect, it } from "vitest";
import type { Column } from "./model";
import {
  countText,
  csvText,
  documentElementId,
  exportFileName,
  keyClass,
  maxSessionText,
  permissionText,
  searchRows,
  sortRows,
  trustLabel,
  usageClass,
} from "./model";

type Row = { name: string; n: number; note: string };
const columns: Column<Row>[] = [
  {
    id: "name",
    label: "Name",
    width: "1fr",
    sortValue: (r) => r.name,
    csvValue: (r) => r.name,
  },
  {
    id: "n",
    label: "N",
    width: "1fr",
    sortValue: (r) => r.n,
    csvValue: (r) => String(r.n),
  },
  { id: "shown", label: "Shown only", width: "1fr" },
  {
    id: "note",
    label: "Note",
    width: "",
    exportOnly: true,
    csvValue: (r) => r.note,
  },
];
const row = (name: string, n = 0, note = ""): Row => ({ name, n, note });

describe("IAM lists", () => {
  it("keeps rows holding every search word in any order and case", () => {
    const rows = [
      row("prod-admin"),
      row("Admin of PROD"),
      row("admin"),
      row("prod"),
    ];
    expect(
      searchRows(rows, "  admin   prod ", (r) => r.name).map((r) => r.name),
    ).toEqual(["prod-admin", "Admin of PROD"]);
    expect(searchRows(rows, "", (r) => r.name)).toHaveLength(4);
  });

  it("sorts text naturally without case, numbers by value, unknown columns not at all", () => {
    const rows = [row("role10", 3), row("Role2", 20), row("role1", 100)];
    const names = (s: Parameters<typeof sortRows<Row>>[1]) =>
      sortRows(rows, s, columns).map((r) => r.name);
    expect(names({ id: "name", dir: "asc" })).toEqual([
      "role1",
      "Role2",
      "role10",
    ]);
    expect(names({ id: "name", dir: "desc" })).toEqual([
      "role10",
      "Role2",
      "role1",
    ]);
    expect(names({ id: "n", dir: "asc" })).toEqual([
      "role10",
      "Role2",
      "role1",
    ]);
    expect(names({ id: "shown", dir: "asc" })).toEqual([
      "role10",
      "Role2",
      "role1",
    ]);
    expect(names({ id: "gone", dir: "asc" })).toEqual([
      "role10",
      "Role2",
      "role1",
    ]);
  });

  it("counts as … before the answer, the total, or shown / total", () => {
    expect(countText(0, 0, false)).toBe("…");
    expect(countText(250, 250, true)).toBe((250).toLocaleString());
    expect(countText(12, 250, true)).toBe(`12 / ${(250).toLocaleString()}`);
  });

  it("writes CSV of the columns with values, quoting only where needed, without a last line feed", () => {
    const text = csvText(columns, [
      row("a,b", 1, 'say "hi"'),
      row("plain", 2, "two\nlines"),
    ]);
    expect(text).toBe(
      'Name,N,Note\n"a,b",1,"say ""hi"""\nplain,2,"two\nlines"',
    );
  });

  it("names export files after the sanitised export name and the local time", () => {
    const at = new Date(2024, 0, 31, 9, 5, 7);
    expect(exportFileName("policies-aws-123456789012", "csv", at)).toBe(
      "iam-viewer-policies-aws-123456789012-20240131-090507.csv",
    );
    expect(exportFileName("--roles / ?? x--", "json", at)).toBe(
      "iam-viewer-roles-x-20240131-090507.json",
    );
  });
});

describe("IAM labels and classes", () => {
  it("labels trusted entities by kind", () => {
    const cases: [string, string, string][] = [
      ["*", "anything", "Anyone (*)"],
      ["AWS", "*", "Anyone (*)"],
      ["AWS", "123456789012", "Account 123456789012"],
      ["AWS", "arn:aws:iam::123456789012:root", "Account 123456789012"],
      ["AWS", "arn:aws-cn:iam::123456789012:role/x", "role/x (123456789012)"],
      [
        "AWS",
        "arn:aws:sts::123456789012:assumed-role/r/s",
        "assumed-role/r/s (123456789012)",
      ],
      ["AWS", "AROAEXAMPLE", "AROAEXAMPLE"],
      [
        "Federated",
        "arn:aws:iam::1:oidc-provider/token.actions.githubusercontent.com",
        "OIDC token.actions.githubusercontent.com",
      ],
      ["Federated", "arn:aws:iam::1:saml-provider/Okta", "SAML Okta"],
      [
        "Federated",
        "cognito-identity.amazonaws.com",
        "cognito-identity.amazonaws.com",
      ],
      ["Service", "ec2.amazonaws.com", "ec2.amazonaws.com"],
    ];
    for (const [kind, value, want] of cases)
      expect(trustLabel({ kind, value })).toBe(want);
  });

  it("classes roles and users by their last use against 90 days", () => {
    const now = Date.parse("2024-06-01T00:00:00Z");
    const ago = (days: number) =>
      new Date(now - days * 86_400_000).toISOString();
    expect(usageClass(undefined, now)).toBe("never");
    expect(usageClass({ name: "r", lastUsed: null, region: null }, now)).toBe(
      "never",
    );
    expect(
      usageClass({ name: "r", lastUsed: ago(91), region: null }, now),
    ).toBe("unused");
    expect(
      usageClass({ name: "r", lastUsed: ago(89), region: null }, now),
    ).toBeNull();
    const user = (activeKeys: number, keyLastUsed: string | null) => ({
      name: "u",
      activeKeys,
      keyLastUsed,
      keyLastUsedService: null,
      keyLastUsedRegion: null,
      passwordLastUsed: null,
    });
    expect(keyClass(undefined, now)).toBeNull();
    expect(keyClass(user(0, null), now)).toBe("none");
    expect(keyClass(user(1, null), now)).toBe("stale");
    expect(keyClass(user(2, ago(120)), now)).toBe("stale");
    expect(keyClass(user(1, ago(3)), now)).toBeNull();
  });

  it("words session lengths, permission failures and card ids", () => {
    expect(maxSessionText(3600)).toBe("1 h");
    expect(maxSessionText(5400)).toBe("1.5 h");
    expect(maxSessionText(43200)).toBe("12 h");
    expect(maxSessionText(3700)).toBe("1.03 h");
    expect(maxSessionText(0)).toBe("—");
    expect(maxSessionText(null)).toBe("—");
    expect(
      permissionText("ListAccessKeys: AccessDenied: no", "access keys"),
    ).toBe(
      "No permission to read access keys. ListAccessKeys: AccessDenied: no",
    );
    expect(permissionText("x: User is NOT AUTHORIZED to", "it")).toMatch(
      /^No permission/,
    );
    expect(permissionText("GetRole: Throttling", "it")).toBe(
      "GetRole: Throttling",
    );
    expect(documentElementId(1, "arn:aws:iam::aws:policy/Read Only")).toBe(
      "iam-pol-1-arn_aws_iam__aws_policy_Read_Only",
    );
  });
});
