// The IAM browser: four lists of one account (roles, users, groups, policies), each beside the
// selected item's detail, in every account tab.
import { useQueryClient } from "@tanstack/react-query";
import { clsx } from "clsx";
import {
  FileText,
  KeyRound,
  RefreshCw,
  Shield,
  User,
  Users,
} from "lucide-react";
import type { ReactNode } from "react";
import { useEffect, useMemo, useState } from "react";
import { Button } from "../../lib/components/Button";
import { toBackendCredentials } from "../backendCredentials";
import type { AwsKeys } from "../signer";
import { AccountTabsFrame } from "../tabs/AccountTabsFrame";
import { useAccountSession, useTabState } from "../tabs/AccountScope";
import { useGroups, usePolicies, useRoles, useUsers } from "./api";
import type { IamScope } from "./context";
import { IamContext, useIam } from "./context";
import { GroupPane } from "./detail/GroupPane";
import { PolicyPane } from "./detail/PolicyPane";
import { RolePane } from "./detail/RolePane";
import { UserPane } from "./detail/UserPane";
import { GroupsList } from "./GroupsList";
import { IamSplit } from "./IamSplit";
import { NAMESPACE } from "./model";
import { PoliciesList } from "./PoliciesList";
import { RolesList } from "./RolesList";
import type { ListId, PolicyScope } from "./types";
import { UsersList } from "./UsersList";

export function IamScreen() {
  return (
    <AccountTabsFrame
      namespace={NAMESPACE}
      toolName="IAM"
      icon={<KeyRound size={32} />}
      fillHeight
    >
      {(keys) => <IamBrowser keys={keys} />}
    </AccountTabsFrame>
  );
}

const TABS: { id: ListId; label: string; icon: ReactNode; empty: string }[] = [
  {
    id: "roles",
    label: "Roles",
    icon: <Shield size={14} />,
    empty:
      "Select a role to see its trust relationship and every permissions policy in full.",
  },
  {
    id: "users",
    label: "Users",
    icon: <User size={14} />,
    empty:
      "Select a user to see groups, access keys and every policy that applies, including through groups.",
  },
  {
    id: "groups",
    label: "Groups",
    icon: <Users size={14} />,
    empty: "Select a group to see its members and policies.",
  },
  {
    id: "policies",
    label: "Policies",
    icon: <FileText size={14} />,
    empty: "Select a policy to see its document, versions and who uses it.",
  },
];

const SELECTION_KEYS: Record<ListId, string> = {
  roles: "selected-role",
  users: "selected-user",
  groups: "selected-group",
  policies: "selected-policy",
};

export function IamBrowser({ keys }: { keys: AwsKeys }) {
  const session = useAccountSession();
  const label = session.credential?.identity?.Account
    ? String(session.credential.identity.Account)
    : keys.accessKeyId;
  const [tab, setTab] = useTabState<ListId>("tab", "roles");
  const [selRole, setRole] = useTabState<string | null>(
    SELECTION_KEYS.roles,
    null,
  );
  const [selUser, setUser] = useTabState<string | null>(
    SELECTION_KEYS.users,
    null,
  );
  const [selGroup, setGroup] = useTabState<string | null>(
    SELECTION_KEYS.groups,
    null,
  );
  const [selPolicy, setPolicy] = useTabState<string | null>(
    SELECTION_KEYS.policies,
    null,
  );
  const selection: Record<ListId, [string | null, (v: string | null) => void]> =
    {
      roles: [selRole, setRole],
      users: [selUser, setUser],
      groups: [selGroup, setGroup],
      policies: [selPolicy, setPolicy],
    };

  // A tab's data loads the first time the tab is shown, then stays.
  const [shown, setShown] = useState<Set<ListId>>(() => new Set([tab]));
  useEffect(() => {
    setShown((s) => (s.has(tab) ? s : new Set([...s, tab])));
  }, [tab]);

  const scope = useMemo<IamScope>(
    () => ({
      credentials: toBackendCredentials(keys),
      label,
      open: (to, key) => {
        selection[to][1](key);
        setTab(to);
      },
    }),
    // The setters are stable; the selection record is rebuilt each render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [keys, label, setTab, setRole, setUser, setGroup, setPolicy],
  );

  return (
    <IamContext.Provider value={scope}>
      <IamFrame tab={tab} setTab={setTab} shown={shown} selection={selection} />
    </IamContext.Provider>
  );
}

function IamFrame({
  tab,
  setTab,
  shown,
  selection,
}: {
  tab: ListId;
  setTab: (t: ListId) => void;
  shown: Set<ListId>;
  selection: Record<ListId, [string | null, (v: string | null) => void]>;
}) {
  const session = useAccountSession();
  const queryClient = useQueryClient();
  const [policyScope] = useTabState<PolicyScope>("policy-scope", "local");
  const [onlyAttached] = useTabState<boolean>("policy-only-attached", false);
  const roles = useRoles(shown.has("roles"));
  const users = useUsers(shown.has("users"));
  const groups = useGroups(shown.has("groups"));
  const policies = usePolicies(
    shown.has("policies"),
    policyScope,
    onlyAttached,
  );
  const fetching =
    roles.isFetching ||
    users.isFetching ||
    groups.isFetching ||
    policies.isFetching;
  const { label } = useIam();

  const { reportFailure } = session;
  const failure = roles.error ?? users.error ?? groups.error ?? policies.error;
  useEffect(() => {
    if (failure) reportFailure(failure);
  }, [failure, reportFailure]);

  const detailOf = (id: ListId, key: string) => {
    switch (id) {
      case "roles":
        return <RolePane key={key} name={key} />;
      case "users":
        return <UserPane key={key} name={key} />;
      case "groups":
        return <GroupPane key={key} name={key} />;
      case "policies":
        return <PolicyPane key={key} arn={key} />;
    }
  };
  const listOf = (id: ListId) => {
    const [selected, select] = selection[id];
    const props = { enabled: shown.has(id), selected, onSelect: select };
    switch (id) {
      case "roles":
        return <RolesList {...props} />;
      case "users":
        return <UsersList {...props} />;
      case "groups":
        return <GroupsList {...props} />;
      case "policies":
        return <PoliciesList {...props} />;
    }
  };
  const current = TABS.find((t) => t.id === tab) ?? TABS[0];
  const [selected] = selection[current.id];

  return (
    <div className="flex h-full min-h-[32rem] flex-col gap-2 p-2">
      <div
        className="flex items-center gap-1 border-b border-border"
        role="tablist"
        aria-label="IAM"
      >
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === tab}
            onClick={() => setTab(t.id)}
            className={clsx(
              "-mb-px inline-flex items-center gap-1.5 border-b-2 px-3 py-1.5 text-sm",
              t.id === tab
                ? "border-primary font-medium text-foreground"
                : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            {t.icon}
            {t.label}
          </button>
        ))}
        <Button
          size="sm"
          variant="outline"
          className="ml-auto"
          title="Reload lists and details from AWS"
          onClick={() =>
            void queryClient.invalidateQueries({ queryKey: [NAMESPACE, label] })
          }
        >
          <RefreshCw size={12} className={clsx(fetching && "animate-spin")} />{" "}
          Refresh
        </Button>
      </div>
      <div className="min-h-0 flex-1">
        <IamSplit
          id={`${NAMESPACE}-${current.id}`}
          list={listOf(current.id)}
          detailEmpty={!selected}
          detail={
            selected ? (
              detailOf(current.id, selected)
            ) : (
              <div className="flex h-full flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-border p-6 text-center text-sm text-muted-foreground">
                {current.icon}
                {current.empty}
              </div>
            )
          }
        />
      </div>
    </div>
  );
}
