import { LB_HOST, RESTARTED_POD } from "../e2e/listFitObjects";
import type { Browser } from "./windowApp";

// The list screens, for checks that walk them all.

// Each section with the entries of its item bar.
export const WALK: [string, string[]][] = [
  ["Nodes", []],
  [
    "Workloads",
    [
      "Overview",
      "Deployments",
      "Pods",
      "ReplicaSets",
      "DaemonSets",
      "StatefulSets",
      "Jobs",
      "CronJobs",
    ],
  ],
  [
    "Networking",
    [
      "Services",
      "Ingresses",
      "Endpoint Slices",
      "Network Policies",
      "Gateways",
    ],
  ],
  [
    "Configuration",
    [
      "Secrets",
      "ConfigMaps",
      "Limit Ranges",
      "Resource Quotas",
      "Pod Disruption Budgets",
    ],
  ],
  [
    "Access Control",
    [
      "Service Accounts",
      "Roles",
      "Role Bindings",
      "Cluster Roles",
      "Cluster Role Bindings",
    ],
  ],
  [
    "Storage",
    ["Persistent Volume Claims", "Persistent Volumes", "Storage Classes"],
  ],
  ["Helm", []],
  ["Custom Resources", []],
];

// Texts a screen must show before it is measured: the longest values are there.
export const SHOWN: Record<string, string> = {
  Pods: RESTARTED_POD,
  Ingresses: LB_HOST,
  "Persistent Volume Claims": "ReadWriteOnce",
};

// Rows drawn beyond a header, or a list's sentence that it has none, in the table labelled
// `label` (any table without one): the list has its answer. A list that never answers fails
// the walk here, named, rather than as a blank screen that cuts nothing.
export async function listed(b: Browser, label?: string) {
  await b.waitUntil(
    async () =>
      (await b.execute(
        (name: string | null) =>
          Array.from(
            document.querySelectorAll<HTMLElement>(
              '[role="table"],[role="grid"],[role="list"]',
            ),
          ).some(
            (t) =>
              t.offsetParent !== null &&
              (name === null || t.getAttribute("aria-label") === name) &&
              (t.querySelectorAll('[role="row"],[role="listitem"]').length >
                1 ||
                /No [a-z]/.test(t.textContent ?? "")),
          ),
        label ?? null,
      )) as boolean,
    {
      timeout: 15_000,
      timeoutMsg: `no rows or empty-list sentence in ${label ?? "any table"}`,
    },
  );
}
