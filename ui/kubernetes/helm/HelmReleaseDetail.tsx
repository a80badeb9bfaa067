import { Ship } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { withNetworkRetry } from "../../lib/network";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
import { DetailHeader } from "../DetailHeader";
import { useEksConnection } from "../ClusterContext";
import { CommandPanel, commandConnectionOf } from "../KubectlCommands";
import { TabBar } from "../workloads/DetailParts";
import {
  HistoryTab,
  ManifestTab,
  NotesTab,
  OverviewTab,
  ResourcesTab,
  ValuesTab,
} from "./HelmTabs";
import type { OpenRelease } from "./HelmSection";
import type {
  HelmReleaseDetail,
  HelmRevisionRow,
  ValuesView,
} from "./helmModel";

type Tab =
  | "overview"
  | "manifest"
  | "values"
  | "resources"
  | "history"
  | "notes"
  | "cli";

// One release: header with the revision selector, the non-current notice and the seven tabs.
export function HelmReleaseDetailView({
  release,
  onBack,
}: {
  release: OpenRelease;
  onBack: () => void;
}) {
  const { connection } = useEksConnection();
  const [tab, setTab] = useState<Tab>("overview");
  const [detail, setDetail] = useState<HelmReleaseDetail | null>(null);
  const [history, setHistory] = useState<HelmRevisionRow[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [wrap, setWrap] = useState(false);
  const [view, setView] = useState<ValuesView>("user");
  const [reveal, setReveal] = useState(false);
  const [chosen, setChosen] = useState<number | null>(null);
  const [refreshes, setRefreshes] = useState(0);

  useEffect(() => {
    if (!connection) return;
    let cancelled = false;
    const target = { namespace: release.namespace, name: release.name };
    setLoading(true);
    setError(null);
    invoke<HelmReleaseDetail>("k8s_helm_detail", {
      connection,
      ...target,
      revision: chosen,
      revealSecrets: reveal,
    })
      .then((d) => {
        if (cancelled) return;
        setDetail(d);
        setLoading(false);
        if (!d.hasUserValues) setView((v) => (v === "user" ? "computed" : v));
        withNetworkRetry(() =>
          invoke<HelmRevisionRow[]>("k8s_helm_history", {
            connection,
            ...target,
          }),
        )
          .then((rows) => !cancelled && setHistory(rows))
          .catch(() => !cancelled && setHistory([]));
      })
      .catch((e: unknown) => {
        if (cancelled) return;
        setDetail(null);
        setError(errorText(e));
        setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [connection, release.namespace, release.name, chosen, reveal, refreshes]);

  const shown = detail
    ? history?.find((h) => h.revision === detail.revision)
    : undefined;
  const total = detail?.revisionCount ?? history?.length ?? 0;
  const tabs: [Tab, string][] = [
    ["overview", "Overview"],
    ["manifest", "Manifest (YAML)"],
    ["values", "Values"],
    [
      "resources",
      detail ? `Resources (${detail.resources.length})` : "Resources",
    ],
    ["history", history ? `History (${history.length})` : "History"],
    ["notes", "Notes"],
    ["cli", "CLI"],
  ];
  const pickRevision = (revision: number) => {
    const current = history?.find((h) => h.isCurrent)?.revision;
    setChosen(revision === current ? null : revision);
  };

  return (
    <div className="flex flex-col gap-3">
      <DetailHeader
        backTitle="Back to Releases"
        onBack={onBack}
        icon={Ship}
        name={release.name}
        prefix={`${release.namespace} /`}
        end={
          history && history.length > 1 ? (
            <select
              aria-label="Revision"
              className="rounded-md border border-border bg-background px-2 py-1 text-sm"
              value={detail?.revision ?? ""}
              onChange={(e) => pickRevision(Number(e.target.value))}
            >
              {history.map((h) => (
                <option key={h.revision} value={h.revision}>
                  {h.revision} / {total}
                  {h.isCurrent ? " (current)" : ""}
                </option>
              ))}
            </select>
          ) : null
        }
        loading={loading}
        onRefresh={() => setRefreshes((n) => n + 1)}
      />
      {detail && shown && !shown.isCurrent ? (
        <div
          role="note"
          className="flex flex-wrap items-center gap-2 rounded-md border border-amber-300 bg-amber-50 p-2 text-sm text-amber-900 dark:bg-amber-950/40 dark:text-amber-200"
        >
          <span>
            Showing revision {detail.revision}, which is not the current one.
            Values, resources and the manifest below are all from that revision.
          </span>
          <Button size="sm" variant="outline" onClick={() => setChosen(null)}>
            Back to current
          </Button>
        </div>
      ) : null}
      <TabBar tabs={tabs} current={tab} onChange={setTab} />
      {error ? (
        <ClusterErrorBanner title="Could not load this release" error={error} />
      ) : null}
      {!detail ? (
        loading ? (
          <Spinner />
        ) : null
      ) : tab === "overview" ? (
        <OverviewTab detail={detail} />
      ) : tab === "manifest" ? (
        <ManifestTab
          detail={detail}
          wrap={wrap}
          onWrap={setWrap}
          onReveal={() => setReveal(true)}
        />
      ) : tab === "values" ? (
        <ValuesTab
          detail={detail}
          view={view}
          onView={setView}
          wrap={wrap}
          onWrap={setWrap}
        />
      ) : tab === "resources" ? (
        <ResourcesTab detail={detail} />
      ) : tab === "history" ? (
        <HistoryTab
          history={history}
          onPick={(revision) => {
            pickRevision(revision);
            setTab("overview");
          }}
        />
      ) : tab === "notes" ? (
        <NotesTab notes={detail.notes} />
      ) : (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={{
            kind: "helmRelease",
            name: release.name,
            namespace: release.namespace,
          }}
          chartRef={detail.chartName}
          helmRevisions={history?.map((h) => h.revision) ?? []}
        />
      )}
    </div>
  );
}
