import { describe, expect, it } from "vitest";
import {
  keptEndStart,
  nameEndStart,
  TELLING_SPAN,
  tellingStarts,
} from "./tellingCut";

// The part of each name a cut keeps.
const kept = (names: string[]) => {
  const starts = tellingStarts(names);
  return names.map((n) => n.slice(starts.get(n)));
};

describe("tellingStarts", () => {
  it.each([
    {
      why: "a long shared start gives way up to the word that differs",
      names: [
        "eks-prod-payments-cluster-node-role",
        "eks-prod-payments-cluster-admin-role",
        "eks-prod-payments-cluster-fargate-profile",
      ],
      want: ["cluster-node-role", "cluster-admin-role", "fargate-profile"],
    },
    {
      why: "names that differ in the middle keep that middle",
      names: [0, 1].map((i) => `acme-shared-services-${i}-settlement-worker`),
      want: ["0-settlement-worker", "1-settlement-worker"],
    },
    {
      why: "a last-letter difference keeps some context before it",
      names: ["prod-payments-cluster-node-a", "prod-payments-cluster-node-b"],
      want: ["cluster-node-a", "cluster-node-b"],
    },
    {
      why: "a name that is the start of another is kept whole",
      names: ["orders-queue-dead-letter", "orders-queue"],
      want: ["queue-dead-letter", "orders-queue"],
    },
    {
      why: "names that differ at once, and a lone name, are kept whole",
      names: ["alpha-worker", "beta-worker"],
      want: ["alpha-worker", "beta-worker"],
    },
    {
      why: "without word breaks the kept part starts where the names differ",
      names: [
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaX1",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaY1",
      ],
      want: ["aaaaaaaaaaX1", "aaaaaaaaaaY1"],
    },
  ])("$why", ({ names, want }) => {
    expect(kept(names)).toEqual(want);
  });

  it("keeps parts that differ whenever the names do, for a list of look-alikes", () => {
    const names = [
      ...[0, 1, 2, 3].map((i) => `team-a-payments-cluster-${i}`),
      ...["", "-b", "-b-c"].map((s) => `team-a-payments-cluster${s}`),
      "team-a-payments-cluster-0",
    ];
    const parts = kept(names);
    const byPart = new Map<string, string>();
    names.forEach((n, i) => {
      expect(n.endsWith(parts[i])).toBe(true);
      expect(byPart.get(parts[i]) ?? n).toBe(n);
      byPart.set(parts[i], n);
    });
  });
});

describe("keptEndStart", () => {
  // Each character one unit wide, the ellipsis one unit.
  const shown = (name: string, room: number, ellipsis = 1) => {
    const at = keptEndStart(name, room, (i) => name.length - i, ellipsis);
    return at === 0 ? name : `…${name.slice(at)}`;
  };
  const arn = "arn:aws:eks:eu-west-1:123456789012:cluster/prod-eks";

  it.each([
    { why: "a name that fits is whole", room: arn.length, want: arn },
    { why: "a roomy box has room to spare", room: 500, want: arn },
    {
      why: "a cut keeps the end, with the ellipsis in front",
      room: 18,
      want: "…:cluster/prod-eks",
    },
    { why: "one unit short cuts two characters", room: arn.length - 1 },
    { why: "no room keeps the last character", room: 0, want: "…s" },
  ])("$why", ({ room, want }) => {
    const got = shown(arn, room);
    if (want !== undefined) expect(got).toBe(want);
    // What is shown always fits, unless nothing can.
    if (room > 1) expect(got.length).toBeLessThanOrEqual(room);
    expect(arn.endsWith(got.replace(/^…/, ""))).toBe(true);
  });

  it("takes the widest end that fits whatever the characters' widths", () => {
    const name = "WWWWiiiiWWWWiiii-end";
    const widthOf = (c: string) => (c === "W" ? 3 : 1);
    const endWidth = (i: number) =>
      [...name.slice(i)].reduce((s, c) => s + widthOf(c), 0);
    for (let room = 5; room < endWidth(0); room++) {
      const at = keptEndStart(name, room, endWidth, 2);
      expect(2 + endWidth(at), `room ${room}`).toBeLessThanOrEqual(room);
      // One more character would not fit.
      expect(2 + endWidth(at - 1), `room ${room}`).toBeGreaterThan(room);
    }
  });

  it("never starts inside a character of two code units", () => {
    const name = "cluster-😀😀😀-prod";
    const units = (i: number) => name.length - i;
    for (let room = 2; room < name.length; room++) {
      const at = keptEndStart(name, room, units, 1);
      expect(/[\uDC00-\uDFFF]/.test(name[at])).toBe(false);
    }
  });
});

it.each([
  ["arn:aws:eks:eu-west-1:123456789012:cluster/prod-eks", "prod-eks"],
  ["arn:aws:iam::123456789012:role/team/deploy", "deploy"],
  ["arn:aws:sqs:eu-west-1:123456789012:orders", "orders"],
  ["gke_project_zone_cluster", "gke_project_zone_cluster"],
  ["ends-with-a-slash/", "ends-with-a-slash/"],
])("the readable end of %s is %s", (name, end) => {
  expect(name.slice(nameEndStart(name))).toBe(end);
});

it("keeps where look-alikes differ within the telling span of their kept part", () => {
  const names = [
    ...["ecs", "lambda", "batch", "glue"].map(
      (x) => `w6-production-payments-cluster-node-${x}-payments-api-gateway`,
    ),
    ...["a", "b"].map((x) => `w6-production-payments-cluster-node-role-${x}`),
  ];
  const starts = tellingStarts(names);
  const kept = names.map((n) =>
    n.slice(starts.get(n), starts.get(n)! + TELLING_SPAN),
  );
  // Cut to the span, the kept parts still read differently.
  expect(new Set(kept).size).toBe(names.length);
});
