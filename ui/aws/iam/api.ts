// The IAM commands as react-query queries in the account tab's cache; every key begins with
// "iam-viewer" and the account label, so one refresh marks them all stale.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "../../lib/ipc";
import { useIam } from "./context";
import { NAMESPACE } from "./model";
import type {
  CredentialReport,
  GroupDetail,
  GroupSummary,
  PolicyDetail,
  PolicyDocument,
  PolicyScope,
  PolicySummary,
  PrincipalKind,
  PrincipalPolicy,
  RoleActivity,
  RoleDetail,
  RoleSummary,
  UserDetail,
  UserSummary,
} from "./types";

const LIST_FRESH_MS = 300_000;
const DETAIL_FRESH_MS = 60_000;

function useIamQuery<T>(
  key: unknown[],
  command: string,
  args: Record<string, unknown>,
  fresh: number,
  enabled = true,
) {
  const { credentials, label } = useIam();
  return useQuery({
    queryKey: [NAMESPACE, label, ...key],
    queryFn: () => invoke<T>(command, { credentials, ...args }),
    staleTime: fresh,
    enabled,
    retry: false,
  });
}

export const useRoles = (enabled: boolean) =>
  useIamQuery<RoleSummary[]>(
    ["roles"],
    "iam_live_list_roles",
    {},
    LIST_FRESH_MS,
    enabled,
  );
export const useRoleActivity = (enabled: boolean) =>
  useIamQuery<RoleActivity[]>(
    ["role-activity"],
    "iam_live_role_activity",
    {},
    LIST_FRESH_MS,
    enabled,
  );
export const useUsers = (enabled: boolean) =>
  useIamQuery<UserSummary[]>(
    ["users"],
    "iam_live_list_users",
    {},
    LIST_FRESH_MS,
    enabled,
  );
export const useCredentialReport = (enabled: boolean) =>
  useIamQuery<CredentialReport>(
    ["credential-report"],
    "iam_live_credential_report",
    {},
    LIST_FRESH_MS,
    enabled,
  );
export const useGroups = (enabled: boolean) =>
  useIamQuery<GroupSummary[]>(
    ["groups"],
    "iam_live_list_groups",
    {},
    LIST_FRESH_MS,
    enabled,
  );
export const usePolicies = (
  enabled: boolean,
  scope: PolicyScope,
  onlyAttached: boolean,
) =>
  useIamQuery<PolicySummary[]>(
    ["policies", scope, onlyAttached],
    "iam_live_list_policies",
    { scope, onlyAttached },
    LIST_FRESH_MS,
    enabled,
  );

export const useRoleDetail = (name: string) =>
  useIamQuery<RoleDetail>(
    ["role", name],
    "iam_live_get_role",
    { name },
    DETAIL_FRESH_MS,
  );
export const useUserDetail = (name: string) =>
  useIamQuery<UserDetail>(
    ["user", name],
    "iam_live_get_user",
    { name },
    DETAIL_FRESH_MS,
  );
export const useGroupDetail = (name: string) =>
  useIamQuery<GroupDetail>(
    ["group", name],
    "iam_live_get_group",
    { name },
    DETAIL_FRESH_MS,
  );
export const usePolicyDetail = (arn: string) =>
  useIamQuery<PolicyDetail>(
    ["policy", arn],
    "iam_live_get_policy",
    { arn },
    DETAIL_FRESH_MS,
  );
export const usePolicyDocument = (arn: string, versionId: string | null) =>
  useIamQuery<PolicyDocument>(
    ["policy-doc", arn, versionId ?? "default"],
    "iam_live_get_policy_document",
    { arn, versionId },
    DETAIL_FRESH_MS,
  );
export const usePrincipalPolicies = (
  kind: PrincipalKind,
  name: string,
  includeGroups: boolean,
) =>
  useIamQuery<PrincipalPolicy[]>(
    ["principal-policies", kind, name, includeGroups],
    "iam_live_principal_policies",
    { kind, name, includeGroups },
    DETAIL_FRESH_MS,
  );
