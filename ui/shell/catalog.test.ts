import { describe, expect, it } from "vitest";
import {
  DEFAULT_PINNED_TOOL_IDS,
  findTool,
  homeSections,
  sidebarLists,
  toolCatalog,
  toolHeading,
  togglePinned,
} from "./catalog";
import { openToolSlots } from "./Shell";
import { isNewerVersion } from "./version";

describe("catalogue", () => {
  it("has 65 unique tools in the five groups", () => {
    expect(new Set(toolCatalog.map((t) => t.id)).size).toBe(65);
    const byGroup = (g: string) =>
      toolCatalog.filter((t) => t.category === g).length;
    expect(
      ["aws", "kubernetes", "cloudflare", "devtools", "webtools"].map(byGroup),
    ).toEqual([18, 8, 4, 27, 8]);
  });

  it("the home page lists 17 AWS and 8 Kubernetes tools, nothing else", () => {
    expect(homeSections("").map((s) => [s.title, s.tools.length])).toEqual([
      ["AWS Services", 17],
      ["Kubernetes", 8],
    ]);
    expect(homeSections("formatter")).toEqual([]);
    expect(
      homeSections("DNS").flatMap((s) => s.tools.map((t) => t.id)),
    ).toEqual(["route53"]);
  });

  it("a first start shows only kubectl Cheat Sheet as pinned", () => {
    const lists = sidebarLists(DEFAULT_PINNED_TOOL_IDS, "");
    expect(lists.pinned.map((t) => t.title)).toEqual(["kubectl Cheat Sheet"]);
    expect(lists.kubernetes.map((t) => t.id)).not.toContain(
      "kubectl-cheat-sheet",
    );
  });

  it("pinned tools keep catalogue order and leave their section", () => {
    const pinned = togglePinned(togglePinned([], "vpc"), "ec2");
    const lists = sidebarLists(pinned, "");
    expect(lists.pinned.map((t) => t.id)).toEqual(["ec2", "vpc"]);
    expect(lists.aws.map((t) => t.id)).not.toContain("ec2");
    expect(lists.aws.map((t) => t.id)).not.toContain("r2");
    expect(togglePinned(pinned, "vpc")).toEqual(["ec2"]);
  });

  it.each([
    ["json-formatter", "JSON Formatter"],
    ["configmap", "Kubernetes ConfigMap"],
    ["kv", "Cloudflare Workers KV"],
    ["vpc", "VPC Browser"],
    ["aws-favorites", null],
    ["ec2", "AWS EC2 Explorer"],
  ])("the heading of %s is %s", (id, heading) => {
    expect(toolHeading(findTool(id)!)).toBe(heading);
  });

  it("opening a tool fills only its group's slot", () => {
    expect(openToolSlots("devtools", "json-formatter")).toEqual({
      aws: null,
      cloudflare: null,
      kubernetes: null,
      devtools: "json-formatter",
      webtools: null,
    });
  });
});

it.each([
  ["0.5.15", "0.5.14", true],
  ["0.6", "0.5.14", true],
  ["0.5.14", "0.5.14", false],
  ["0.5.14.0", "0.5.14", false],
  ["0.5.9", "0.5.14", false],
  ["1.0.0", "0.99.99", true],
])("isNewerVersion(%s, %s) = %s", (offered, running, expected) => {
  expect(isNewerVersion(offered, running)).toBe(expected);
});
