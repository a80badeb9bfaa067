import { clsx } from "clsx";
import { AlertTriangle } from "lucide-react";
import type { ReactNode } from "react";
import type { Fact } from "../storage/DetailParts";
import {
  Block,
  Facts,
  LabelsAndAnnotations,
  commonFacts,
} from "../storage/DetailParts";
import type { DetailBase, KindDef } from "../storage/sectionModel";

const DASH = "\u2013";

export interface RuleView {
  apiGroups: string[];
  resources: string[];
  resourceNames: string[];
  verbs: string[];
  nonResourceUrls: string[];
  wildcard: boolean;
  fullAccess: boolean;
}

export interface AccessDetail extends DetailBase {
  rules: RuleView[];
  subjects: {
    kind: string;
    name: string;
    namespace: string | null;
    wide: boolean;
  }[];
  roleRef: string | null;
  bindings: {
    kind: string;
    name: string;
    namespace: string | null;
    roleRef: string;
    subjects: string[];
  }[];
  bindingsError: string | null;
  secrets: string[];
  imagePullSecrets: string[];
  aggregation: string[];
  builtIn: boolean;
}

function Chips({ items }: { items: string[] }) {
  if (items.length === 0)
    return <span className="text-muted-foreground">{DASH}</span>;
  return (
    <span className="flex flex-wrap gap-1">
      {items.map((i) => (
        <span
          key={i}
          className={clsx(
            "rounded border px-1 font-mono text-xs",
            i === "*" ? "border-amber-500 text-amber-700" : "border-border",
          )}
        >
          {i}
        </span>
      ))}
    </span>
  );
}

function Table({
  headers,
  children,
}: {
  headers: string[];
  children: ReactNode;
}) {
  return (
    <table className="w-full text-left text-sm">
      <thead className="text-xs text-muted-foreground">
        <tr>
          {headers.map((h) => (
            <th key={h} className="py-1 pr-3 font-medium">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>{children}</tbody>
    </table>
  );
}

function Rules({ d }: { d: AccessDetail }) {
  return (
    <Block title={`Rules (${d.rules.length})`}>
      {d.rules.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {d.aggregation.length > 0
            ? "The aggregation controller has not filled in any rules yet."
            : "No rules \u2014 this role grants nothing."}
        </p>
      ) : (
        <Table headers={["API Groups", "Resources", "Resource Names", "Verbs"]}>
          {d.rules.map((r, i) => (
            <tr
              key={i}
              className={clsx(
                "border-t border-border align-top",
                r.fullAccess
                  ? "bg-red-500/10"
                  : r.wildcard
                    ? "bg-amber-500/10"
                    : null,
              )}
            >
              <td className="py-1 pr-3">
                <Chips items={r.apiGroups} />
              </td>
              <td className="py-1 pr-3">
                {r.nonResourceUrls.length > 0 ? (
                  <span className="flex items-center gap-1">
                    <span className="text-xs text-muted-foreground">URLs</span>
                    <Chips items={r.nonResourceUrls} />
                  </span>
                ) : (
                  <Chips items={r.resources} />
                )}
              </td>
              <td className="py-1 pr-3">
                <Chips items={r.resourceNames} />
              </td>
              <td className="flex items-center gap-1 py-1 pr-3">
                {r.fullAccess ? (
                  <AlertTriangle
                    size={14}
                    className="text-red-600"
                    aria-label="full access"
                  />
                ) : null}
                <Chips items={r.verbs} />
              </td>
            </tr>
          ))}
        </Table>
      )}
    </Block>
  );
}

function Subjects({ d }: { d: AccessDetail }) {
  return (
    <Block title={`Subjects (${d.subjects.length})`}>
      {d.subjects.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          No subjects {"\u2014"} this binding grants nothing to anyone.
        </p>
      ) : (
        <Table headers={["Kind", "Name", "Namespace"]}>
          {d.subjects.map((s, i) => (
            <tr
              key={i}
              className={clsx(
                "border-t border-border",
                s.wide && "bg-red-500/10",
              )}
            >
              <td className="py-1 pr-3">{s.kind}</td>
              <td
                className={clsx(
                  "py-1 pr-3",
                  s.wide && "text-red-700 dark:text-red-300",
                )}
              >
                <span className="flex items-center gap-1">
                  {s.wide ? (
                    <AlertTriangle size={14} aria-label="broad subject" />
                  ) : null}
                  {s.name}
                </span>
              </td>
              <td className="py-1 pr-3">{s.namespace ?? DASH}</td>
            </tr>
          ))}
        </Table>
      )}
    </Block>
  );
}

function Bindings({ d, account }: { d: AccessDetail; account: boolean }) {
  const title = account
    ? `Bindings granting this account (${d.bindings.length})`
    : `Bindings that grant this role (${d.bindings.length})`;
  return (
    <Block title={title}>
      {d.bindingsError ? (
        <p className="text-sm text-amber-700 dark:text-amber-300">
          Bindings could not be listed, so this panel is empty rather than
          complete. {d.bindingsError}
        </p>
      ) : d.bindings.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {account
            ? "Nothing binds this account, so it has no permissions beyond the defaults every authenticated identity gets."
            : "Nothing binds this role, so it currently grants nothing to anyone."}
        </p>
      ) : (
        <Table
          headers={[
            "Binding",
            "Namespace",
            account ? "Grants Role" : "Subjects",
          ]}
        >
          {d.bindings.map((b) => (
            <tr
              key={`${b.kind}/${b.namespace ?? ""}/${b.name}`}
              className="border-t border-border"
            >
              <td className="py-1 pr-3">
                {b.kind} <span className="font-semibold">{b.name}</span>
              </td>
              <td className="py-1 pr-3">{b.namespace ?? "cluster-wide"}</td>
              <td className="py-1 pr-3">
                {account
                  ? b.roleRef
                  : b.subjects.length
                    ? b.subjects.join(", ")
                    : "none"}
              </td>
            </tr>
          ))}
        </Table>
      )}
    </Block>
  );
}

function overviewFacts(kind: KindDef, d: AccessDetail): Fact[] {
  const facts = commonFacts(kind, d);
  const rest = { ...d.extra };
  if (kind.id !== "serviceAccount" && kind.id !== "role") {
    const group =
      rest["Role API Group"] ??
      (kind.id === "clusterRole" ? "rbac.authorization.k8s.io" : "");
    const role = rest["Role"] ?? (kind.id === "clusterRole" ? d.name : "");
    if (group) facts.push(["Role API Group", group]);
    if (role) facts.push(["Role", role]);
    delete rest["Role API Group"];
    delete rest["Role"];
  }
  return [...facts, ...Object.entries(rest)];
}

export function AccessOverview({
  kind,
  detail: d,
}: {
  kind: KindDef;
  detail: AccessDetail;
}) {
  const isRole = kind.id === "role" || kind.id === "clusterRole";
  const isBinding =
    kind.id === "roleBinding" || kind.id === "clusterRoleBinding";
  const isAccount = kind.id === "serviceAccount";
  return (
    <div className="flex flex-col gap-4">
      <Facts rows={overviewFacts(kind, d)} />
      {d.aggregation.length > 0 ? (
        <Block title="Aggregation Selectors">
          <p className="text-sm text-muted-foreground">
            The rules below are assembled by the aggregation controller from
            every ClusterRole matching these selectors. Editing the rules by
            hand has no lasting effect.
          </p>
          <ul className="font-mono text-xs">
            {d.aggregation.map((a) => (
              <li key={a}>{a}</li>
            ))}
          </ul>
        </Block>
      ) : null}
      {isRole ? <Rules d={d} /> : null}
      {isBinding ? <Subjects d={d} /> : null}
      {isAccount && (d.secrets.length > 0 || d.imagePullSecrets.length > 0) ? (
        <Block title="Secrets">
          <Facts
            rows={[
              ["Mounted", d.secrets.join(", ")],
              ["Image Pull", d.imagePullSecrets.join(", ")],
            ]}
          />
        </Block>
      ) : null}
      {isAccount || isRole ? <Bindings d={d} account={isAccount} /> : null}
      <LabelsAndAnnotations detail={d} />
    </div>
  );
}
