import { TellingName } from "../../lib/TellingName";
import { tellingStarts } from "../../lib/tellingCut";
import { useMemo } from "react";
import { errorText } from "../../lib/ipc";
import { useTabState } from "../tabs/AccountScope";
import { useCredentialReport, useUsers } from "./api";
import { useIam } from "./context";
import { ListPanel } from "./ListPanel";
import type { Column } from "./model";
import { dateTimeText, IDLE_DAYS, keyClass, sinceText, timeMs } from "./model";
import { QuickFilter } from "./QuickFilter";
import type { ListTabProps } from "./RolesList";
import { UnavailableNotice } from "./RolesList";
import { TimeCell } from "./TimeCell";
import type { UserActivity, UserSummary } from "./types";

export function UsersList({ enabled, selected, onSelect }: ListTabProps) {
  const { label } = useIam();
  const users = useUsers(enabled);
  const report = useCredentialReport(enabled);
  const [keys, setKeys] = useTabState<string>("user-keys", "");

  const byName = useMemo(() => {
    const m = new Map<string, UserActivity>();
    for (const u of report.data?.users ?? []) m.set(u.name, u);
    return m;
  }, [report.data]);
  const ready = report.data !== undefined;

  const counts = useMemo(() => {
    let none = 0;
    let stale = 0;
    for (const u of users.data ?? []) {
      const c = keyClass(byName.get(u.name));
      if (c === "none") none += 1;
      if (c === "stale") stale += 1;
    }
    return { none, stale };
  }, [users.data, byName]);
  const count = (n: number) => (report.isError ? "-" : ready ? n : "…");
  const tip = (t: string) =>
    report.isError ? "The credential report is unavailable" : t;

  const starts = useMemo(
    () => tellingStarts((users.data ?? []).map((x) => x.name)),
    [users.data],
  );
  const columns = useMemo<Column<UserSummary>[]>(
    () => [
      {
        id: "name",
        label: "User",
        width: "minmax(0,1.4fr)",
        sortValue: (u) => u.name,
        csvValue: (u) => u.name,
        render: (u) => (
          <TellingName
            name={u.name}
            from={starts.get(u.name) ?? 0}
            title={u.arn}
            className="font-mono text-xs"
          />
        ),
      },
      {
        id: "path",
        label: "Path",
        width: "minmax(0,0.5fr)",
        sortValue: (u) => u.path,
        csvValue: (u) => u.path,
      },
      {
        id: "created",
        label: "Created",
        width: "104px",
        sortValue: (u) => timeMs(u.created),
        csvValue: (u) => u.created ?? "",
        render: (u) => <TimeCell iso={u.created} />,
      },
      {
        id: "lastUsed",
        label: "Last used",
        width: "104px",
        sortValue: (u) => timeMs(byName.get(u.name)?.keyLastUsed),
        csvValue: (u) => byName.get(u.name)?.keyLastUsed ?? "",
        render: (u) => {
          if (report.isPending && !report.isError) return "…";
          const e = byName.get(u.name);
          if (!e)
            return (
              <span
                title={
                  report.error
                    ? errorText(report.error)
                    : "Not in the credential report yet"
                }
              >
                —
              </span>
            );
          if (!e.keyLastUsed) return e.activeKeys > 0 ? "Never" : "No keys";
          const where = [e.keyLastUsedService, e.keyLastUsedRegion]
            .filter(Boolean)
            .join(" · ");
          return (
            <span
              title={`Access key last used ${dateTimeText(e.keyLastUsed)}${where ? ` · ${where}` : ""}`}
            >
              {sinceText(e.keyLastUsed)}
            </span>
          );
        },
      },
      {
        id: "keyService",
        label: "Key last used service",
        width: "",
        exportOnly: true,
        csvValue: (u) => byName.get(u.name)?.keyLastUsedService ?? "",
      },
      {
        id: "signin",
        label: "Console sign-in",
        width: "",
        exportOnly: true,
        csvValue: (u) => byName.get(u.name)?.passwordLastUsed ?? "",
      },
      {
        id: "arn",
        label: "ARN",
        width: "",
        exportOnly: true,
        csvValue: (u) => u.arn,
      },
    ],
    [starts, byName, report.isPending, report.isError, report.error],
  );

  const rowFilter = useMemo(
    () => (u: UserSummary) =>
      !keys || (ready && keyClass(byName.get(u.name)) === keys),
    [keys, ready, byName],
  );

  return (
    <ListPanel
      title="Users"
      list="users"
      rows={users.data}
      fetching={users.isFetching}
      error={users.error}
      columns={columns}
      rowKey={(u) => u.name}
      searchText={(u) => [u.name, u.arn, u.path, u.id].join(" ")}
      placeholder="Search name, ARN, path, user ID…"
      selected={selected}
      onSelect={onSelect}
      filterCount={keys ? 1 : 0}
      onClearFilters={() => setKeys("")}
      rowFilter={rowFilter}
      exportName={`users-${label}`}
      notice={
        report.isError ? (
          <UnavailableNotice source="credential report" error={report.error} />
        ) : null
      }
      controls={
        <>
          <QuickFilter
            label="No access keys"
            count={count(counts.none)}
            on={keys === "none"}
            onClick={() => setKeys(keys === "none" ? "" : "none")}
            title={tip(
              "Users with no active access key (console-only or unused)",
            )}
          />
          <QuickFilter
            label={`Keys unused ${IDLE_DAYS}+ d`}
            tone="amber"
            count={count(counts.stale)}
            on={keys === "stale"}
            onClick={() => setKeys(keys === "stale" ? "" : "stale")}
            title={tip(
              `An active access key, but none used in the last ${IDLE_DAYS} days`,
            )}
          />
        </>
      }
    />
  );
}
