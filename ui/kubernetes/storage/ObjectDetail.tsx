import { clsx } from "clsx";
import type { LucideIcon } from "lucide-react";
import { ArrowLeft, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { withNetworkRetry } from "../../lib/network";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
import { useClusterVersion, useEksConnection } from "../ClusterContext";
import { CommandPanel, commandConnectionOf } from "../KubectlCommands";
import { KyamlPanel } from "../KyamlPanel";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { rawToYaml } from "../yaml";
import { EventsList } from "./DetailParts";
import type {
  CommandFamily,
  DetailBase,
  EventView,
  KindDef,
  ObjectTarget,
} from "./sectionModel";

type Tab = "overview" | "yaml" | "kyaml" | "events" | "cli";

export type ObjectDetailProps<D extends DetailBase> = {
  family: CommandFamily;
  kind: KindDef;
  target: ObjectTarget;
  icon: LucideIcon;
  onBack: () => void;
  overview: (detail: D) => ReactNode;
  badge?: (detail: D) => ReactNode;
  eventsNote?: string;
  // Access loads the raw object once per open detail; the others on every YAML/KYAML visit.
  rawOnce?: boolean;
  // Configuration: the reveal flag sent with the detail and raw calls.
  reveal?: boolean;
  yamlExtra?: ReactNode;
};

// One object of a section: header, and the tabs Overview, YAML, KYAML, Events and CLI.
export function ObjectDetail<D extends DetailBase>({
  family,
  kind,
  target,
  icon: Icon,
  onBack,
  overview,
  badge,
  eventsNote,
  rawOnce = false,
  reveal,
  yamlExtra,
}: ObjectDetailProps<D>) {
  const { connection } = useEksConnection();
  const { supportsKyaml } = useClusterVersion();
  const [tab, setTab] = useState<Tab>("overview");
  const [detail, setDetail] = useState<D | null>(null);
  const [detailError, setDetailError] = useState<string | null>(null);
  const [loadingDetail, setLoadingDetail] = useState(false);
  const [events, setEvents] = useState<EventView[] | null>(null);
  const [raw, setRaw] = useState<string | null>(null);
  const [rawError, setRawError] = useState<string | null>(null);
  const [loadingRaw, setLoadingRaw] = useState(false);
  const [managed, setManaged] = useState(false);
  const [wrap, setWrap] = useState(false);
  const [refreshes, setRefreshes] = useState(0);
  const [rawVisit, setRawVisit] = useState(0);
  const revealArg = useMemo(
    () => (reveal === undefined ? {} : { reveal }),
    [reveal],
  );
  const base = useMemo(
    () => ({
      kind: target.kind,
      namespace: target.namespace,
      name: target.name,
    }),
    [target.kind, target.namespace, target.name],
  );

  useEffect(() => {
    if (!connection) return;
    let cancelled = false;
    setLoadingDetail(true);
    invoke<D>(`k8s_${family}_detail`, { connection, ...base, ...revealArg })
      .then((d) => {
        if (cancelled) return;
        setDetail(d);
        setDetailError(null);
        setEvents(null);
        withNetworkRetry(() =>
          invoke<EventView[]>(`k8s_${family}_events`, {
            connection,
            ...base,
            uid: d.uid || null,
          }),
        )
          .then((list) => !cancelled && setEvents(list))
          .catch(() => !cancelled && setEvents([]));
      })
      .catch((e: unknown) => {
        if (cancelled) return;
        setDetail(null);
        setDetailError(errorText(e));
      })
      .finally(() => !cancelled && setLoadingDetail(false));
    return () => {
      cancelled = true;
    };
  }, [connection, family, base, revealArg, refreshes]);

  const showsRaw = tab === "yaml" || tab === "kyaml";
  const rawWanted = showsRaw ? (rawOnce ? refreshes : rawVisit) : null;
  const lastRaw = useRef<string | null>(null);
  useEffect(() => {
    if (rawWanted === null || !connection) return;
    const key = JSON.stringify([rawWanted, revealArg]);
    if (lastRaw.current === key) return;
    lastRaw.current = key;
    let cancelled = false;
    let finished = false;
    setLoadingRaw(true);
    invoke<string>(`k8s_${family}_raw`, { connection, ...base, ...revealArg })
      .then((text) => {
        if (cancelled) return;
        setRaw(text);
        setRawError(null);
      })
      .catch((e: unknown) => {
        if (cancelled) return;
        setRaw("");
        setRawError(errorText(e));
      })
      .finally(() => {
        finished = true;
        if (!cancelled) setLoadingRaw(false);
      });
    return () => {
      cancelled = true;
      // A read cut short is made again next time; a finished one stands.
      if (!finished) lastRaw.current = null;
    };
  }, [rawWanted, connection, family, base, revealArg]);

  const selectTab = useCallback(
    (next: Tab) => {
      const nextShowsRaw = next === "yaml" || next === "kyaml";
      if (nextShowsRaw && !showsRaw) setRawVisit((v) => v + 1);
      setTab(next);
    },
    [showsRaw],
  );

  const yaml = useMemo(
    () => (raw ? rawToYaml(raw, managed) : ""),
    [raw, managed],
  );
  const tabs: [Tab, string][] = [
    ["overview", "Overview"],
    ["yaml", "YAML"],
    ...(supportsKyaml ? ([["kyaml", "KYAML"]] as [Tab, string][]) : []),
    ["events", events ? `Events (${events.length})` : "Events"],
    ["cli", "CLI"],
  ];

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <Button
          size="sm"
          variant="ghost"
          title={`Back to ${kind.plural}`}
          onClick={onBack}
        >
          <ArrowLeft size={14} /> Back
        </Button>
        <Icon size={16} aria-hidden />
        <CopyButton text={target.name} title={`Copy ${kind.singular} name`} />
        {kind.clusterScoped ? null : (
          <span className="text-muted-foreground">{target.namespace} /</span>
        )}
        <h2 className="text-lg font-semibold">{target.name}</h2>
        {detail && badge ? badge(detail) : null}
        <LiveWatchBadge />
        <Button
          size="icon"
          variant="ghost"
          title="Refresh"
          aria-label="Refresh"
          disabled={loadingDetail}
          onClick={() => {
            if (rawOnce) lastRaw.current = null;
            setRefreshes((n) => n + 1);
          }}
        >
          <RefreshCw
            size={14}
            className={clsx(loadingDetail && "animate-spin")}
          />
        </Button>
      </div>
      {detailError ? (
        <ClusterErrorBanner
          title={`Could not load this ${kind.singular}`}
          error={detailError}
        />
      ) : null}
      <div role="tablist" className="flex gap-1 border-b border-border">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            role="tab"
            type="button"
            aria-selected={tab === id}
            onClick={() => selectTab(id)}
            className={clsx(
              "-mb-px border-b-2 px-3 py-1.5 text-sm",
              tab === id
                ? "border-primary font-semibold"
                : "border-transparent text-muted-foreground",
            )}
          >
            {label}
          </button>
        ))}
      </div>
      {showsRaw && rawError ? (
        <div className="rounded-md border border-amber-300 bg-amber-50 p-2 text-sm text-amber-900 dark:bg-amber-950/40 dark:text-amber-200">
          {rawError}
        </div>
      ) : null}
      {tab === "overview" ? (
        detail ? (
          overview(detail)
        ) : loadingDetail ? (
          <Spinner />
        ) : null
      ) : null}
      {showsRaw ? (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-3 text-sm">
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={wrap}
                onChange={(e) => setWrap(e.target.checked)}
              />{" "}
              Wrap
            </label>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={managed}
                onChange={(e) => setManaged(e.target.checked)}
              />{" "}
              Managed fields
            </label>
            {yamlExtra}
            <span className="ml-auto text-xs text-muted-foreground">
              {kind.apiKind} / {target.name}
            </span>
          </div>
          {tab === "kyaml" ? (
            <KyamlPanel
              raw={raw}
              loading={loadingRaw}
              wrap={wrap}
              includeManagedFields={managed}
            />
          ) : loadingRaw && raw === null ? (
            <Spinner />
          ) : (
            <pre
              aria-label="yaml"
              className={clsx(
                "max-h-[60vh] overflow-auto rounded-md border border-border bg-muted/30 p-3 font-mono text-xs",
                wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre",
              )}
            >
              {yaml}
            </pre>
          )}
        </div>
      ) : null}
      {tab === "events" ? (
        detail ? (
          <EventsList events={events} note={eventsNote} />
        ) : loadingDetail ? (
          <Spinner />
        ) : null
      ) : null}
      {tab === "cli" ? (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={{
            kind: kind.id,
            name: target.name,
            namespace: target.namespace,
            apiKind: kind.apiKind,
            clusterScoped: kind.clusterScoped,
          }}
        />
      ) : null}
    </div>
  );
}
