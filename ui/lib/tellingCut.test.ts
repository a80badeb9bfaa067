import { describe, expect, it } from "vitest";
import { tellingStarts } from "./tellingCut";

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
