import type { KindDef, RowHead } from "../storage/sectionModel";

export const ACCESS_KINDS: readonly KindDef[] = [
  {
    id: "serviceAccount",
    singular: "Service Account",
    plural: "Service Accounts",
    apiKind: "ServiceAccount",
    variant: "serviceAccounts",
    clusterScoped: false,
  },
  {
    id: "role",
    singular: "Role",
    plural: "Roles",
    apiKind: "Role",
    variant: "roles",
    clusterScoped: false,
  },
  {
    id: "roleBinding",
    singular: "Role Binding",
    plural: "Role Bindings",
    apiKind: "RoleBinding",
    variant: "roleBindings",
    clusterScoped: false,
  },
  {
    id: "clusterRole",
    singular: "Cluster Role",
    plural: "Cluster Roles",
    apiKind: "ClusterRole",
    variant: "clusterRoles",
    clusterScoped: true,
  },
  {
    id: "clusterRoleBinding",
    singular: "Cluster Role Binding",
    plural: "Cluster Role Bindings",
    apiKind: "ClusterRoleBinding",
    variant: "clusterRoleBindings",
    clusterScoped: true,
  },
];

// One row of any access kind; each kind fills its own members.
export interface AccessRow extends RowHead {
  secretCount?: number;
  imagePullSecretCount?: number;
  automount?: boolean | null;
  iamRoleArn?: string | null;
  bindingCount?: number | null;
  ruleCount?: number;
  verbs?: string[];
  resources?: string[];
  nonResourceUrls?: string[];
  wildcard?: boolean;
  fullAccess?: boolean;
  aggregated?: boolean;
  builtIn?: boolean;
  roleRef?: string;
  subjects?: string[];
  subjectCount?: number;
  bindsClusterAdmin?: boolean;
  wideSubject?: string | null;
}

export interface AccessListResult {
  rows: { kind: string; items: AccessRow[] };
  degradedReason: string | null;
}

// The notice: the degraded reason, then how many built-ins are hidden, joined by one blank.
export function accessNotice(
  degradedReason: string | null | undefined,
  hidden: number,
  plural: string,
): string | null {
  const parts: string[] = [];
  if (degradedReason) parts.push(degradedReason);
  if (hidden > 0)
    parts.push(
      `${hidden} built-in ${plural.toLowerCase()} shipped by Kubernetes are hidden.`,
    );
  return parts.length > 0 ? parts.join(" ") : null;
}

// Reach sort value: 2 full access, 1 wildcard, 0 scoped.
export function reachOf(row: AccessRow): number {
  return row.fullAccess ? 2 : row.wildcard ? 1 : 0;
}
