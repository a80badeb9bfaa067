import type { ResourceColumn } from "../../lib/resource-table";
import { TONE_TEXT } from "../formats";
import { ageColumn } from "../storage/ObjectSection";
import type { KindDef } from "../storage/sectionModel";
import type { AccessRow } from "./accessModel";
import { reachOf } from "./accessModel";

const DASH = "\u2013";

function joined(list: string[] | undefined) {
  const text = (list ?? []).join(", ");
  return (
    <span className="block truncate text-muted-foreground" title={text}>
      {text || "-"}
    </span>
  );
}

function Badge({
  tone,
  title,
  children,
}: {
  tone: "red" | "amber" | "blue";
  title: string;
  children: string;
}) {
  const cls = {
    red: "border-red-500 text-red-700 dark:text-red-300",
    amber: "border-amber-500 text-amber-700 dark:text-amber-300",
    blue: "border-blue-500 text-blue-700 dark:text-blue-300",
  }[tone];
  return (
    <span title={title} className={`rounded border px-1 text-xs ${cls}`}>
      {children}
    </span>
  );
}

const muted = (text: string, title?: string) => (
  <span className="text-muted-foreground" title={title}>
    {text}
  </span>
);

function accountColumns(): ResourceColumn<AccessRow>[] {
  return [
    {
      key: "bindings",
      header: "Bindings",
      width: 90,
      align: "right",
      value: (r) => (typeof r.bindingCount === "number" ? r.bindingCount : -1),
      render: (r) =>
        typeof r.bindingCount !== "number"
          ? muted(DASH, "Bindings could not be listed")
          : r.bindingCount === 0
            ? muted(
                "0",
                "No RoleBinding or ClusterRoleBinding names this account, so it has no permissions",
              )
            : String(r.bindingCount),
    },
    {
      key: "iam",
      header: "IAM Role (IRSA)",
      width: 330,
      value: (r) => r.iamRoleArn ?? "",
      render: (r) => (
        <span
          className="block truncate font-mono text-xs"
          title={r.iamRoleArn ?? ""}
        >
          {r.iamRoleArn ?? DASH}
        </span>
      ),
    },
    {
      key: "automount",
      header: "Automount",
      width: 110,
      value: (r) => (r.automount === true ? 1 : r.automount === false ? 0 : -1),
      render: (r) =>
        r.automount === false ? (
          <span className={TONE_TEXT.amber}>off</span>
        ) : r.automount === true ? (
          muted("on")
        ) : (
          muted("default", "Unset \u2014 defaults to on")
        ),
    },
    {
      key: "secrets",
      header: "Secrets",
      width: 80,
      align: "right",
      value: (r) => r.secretCount ?? 0,
    },
    {
      key: "pullSecrets",
      header: "Pull Secrets",
      width: 100,
      align: "right",
      value: (r) => r.imagePullSecretCount ?? 0,
    },
  ];
}

function roleColumns(cluster: boolean): ResourceColumn<AccessRow>[] {
  const cols: ResourceColumn<AccessRow>[] = [
    {
      key: "reach",
      header: "Reach",
      width: 100,
      value: reachOf,
      render: (r) =>
        r.fullAccess ? (
          <Badge
            tone="red"
            title="Grants every verb on every resource in every API group"
          >
            full access
          </Badge>
        ) : r.wildcard ? (
          <Badge
            tone="amber"
            title="A rule uses a wildcard verb or resource, so it grants more than the listed names suggest"
          >
            wildcard
          </Badge>
        ) : (
          muted("scoped")
        ),
    },
    {
      key: "rules",
      header: "Rules",
      width: 70,
      align: "right",
      value: (r) => r.ruleCount ?? 0,
    },
    {
      key: "verbs",
      header: "Verbs",
      width: 240,
      value: (r) => (r.verbs ?? []).join(", "),
      render: (r) => {
        const verbs = r.verbs ?? [];
        if (verbs.length === 0)
          return muted("none", "This role grants nothing");
        const rest = verbs[0] === "*" ? verbs.slice(1) : verbs;
        return (
          <span
            className="block truncate font-mono text-xs"
            title={verbs.join(", ")}
          >
            {verbs[0] === "*" ? (
              <span className={TONE_TEXT.amber}>
                *{rest.length ? ", " : ""}
              </span>
            ) : null}
            {rest.join(", ")}
          </span>
        );
      },
    },
    {
      key: "resources",
      header: "Resources",
      width: 300,
      value: (r) => (r.resources ?? []).join(", "),
      render: (r) => joined(r.resources),
    },
  ];
  if (cluster) {
    cols.push(
      {
        key: "urls",
        header: "Non-resource URLs",
        width: 170,
        value: (r) => (r.nonResourceUrls ?? []).join(", "),
        render: (r) => joined(r.nonResourceUrls),
      },
      {
        key: "aggregated",
        header: "Aggregated",
        width: 100,
        value: (r) => (r.aggregated ? 1 : 0),
        render: (r) =>
          r.aggregated ? (
            <span
              className="text-blue-700 dark:text-blue-300"
              title="Rules are generated by the aggregation controller, not written by hand"
            >
              yes
            </span>
          ) : (
            muted("no")
          ),
      },
    );
  }
  return cols;
}

function bindingColumns(): ResourceColumn<AccessRow>[] {
  return [
    {
      key: "role",
      header: "Role",
      width: 280,
      value: (r) => r.roleRef ?? "",
      render: (r) =>
        r.bindsClusterAdmin ? (
          <span
            className="font-bold text-red-700 dark:text-red-300"
            title="cluster-admin grants unrestricted access to the cluster"
          >
            {r.roleRef}
          </span>
        ) : (
          <span className="font-mono text-xs">{r.roleRef}</span>
        ),
    },
    {
      key: "subjectCount",
      header: "Subjects",
      width: 90,
      align: "right",
      value: (r) => r.subjectCount ?? 0,
      render: (r) =>
        r.subjectCount
          ? String(r.subjectCount)
          : muted("0", "This binding grants nothing"),
    },
    {
      key: "subjects",
      header: "Bound To",
      width: 360,
      value: (r) => (r.subjects ?? []).join(", "),
      render: (r) => joined(r.subjects),
    },
    {
      key: "scope",
      header: "Scope",
      width: 110,
      value: (r) => (r.wideSubject ? 1 : 0),
      render: (r) =>
        r.wideSubject ? (
          <Badge
            tone="red"
            title={`${r.wideSubject} applies far more widely than a named user or account`}
          >
            broad
          </Badge>
        ) : (
          muted("named")
        ),
    },
  ];
}

export function accessColumns(kind: KindDef): ResourceColumn<AccessRow>[] {
  switch (kind.id) {
    case "role":
      return [...roleColumns(false), ageColumn()];
    case "clusterRole":
      return [...roleColumns(true), ageColumn()];
    case "roleBinding":
    case "clusterRoleBinding":
      return [...bindingColumns(), ageColumn()];
    default:
      return [...accountColumns(), ageColumn()];
  }
}
