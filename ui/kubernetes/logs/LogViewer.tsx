import { clsx } from "clsx";
import { Download, Pause, Play, Regex, SlidersHorizontal } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Menu, MenuCheckItem, MenuRadioItems } from "../../lib/components/Menu";
import { Spinner } from "../../lib/components/Spinner";
import { toast } from "../../lib/toast";
import { useClusterFrame, useEksConnection } from "../ClusterContext";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
import { ExportDialog } from "./ExportDialog";
import { LineDetail } from "./LineDetail";
import { LogList } from "./LogList";
import { LogSidePanel } from "./LogSidePanel";
import { LogTargets } from "./LogTargets";
import type {
  Field,
  LogLevel,
  LogLine,
  LogSelector,
  PendingTarget,
} from "./model";
import {
  ALL_CONTAINERS,
  RANGES,
  compactText,
  formatTs,
  lineFilter,
  localMillis,
  millisWindow,
  parseFields,
  targetLabel,
  thousands,
  utcOffsetText,
  VIEW_CAP,
} from "./model";
import { TargetPickers } from "./TargetPickers";
import { useLogSettings } from "./useLogSettings";
import { useLogView } from "./useLogView";
import { lineIdentity, sameLine, useViewFilters } from "./useViewFilters";

export interface LogViewerProps {
  active: boolean;
  embedded?: boolean;
  // Embedded mode: the detail's object.
  target?: { namespace: string; selector: LogSelector; label: string } | null;
  onOpenFull?: () => void;
  pending?: PendingTarget | null;
  onPendingApplied?: () => void;
}

export function LogViewer(props: LogViewerProps) {
  const frame = useClusterFrame();
  const { connection, connectionKey, label } = useEksConnection();
  const settings = useLogSettings();
  const embedded = props.embedded === true;
  const view = useLogView({
    connection,
    connectionKey,
    clusterLabel: label,
    tabId: frame?.tab.id ?? "default",
    active: props.active,
    embedded,
    fixed: embedded && props.target ? props.target : null,
    pending: props.pending,
    onPendingApplied: props.onPendingApplied,
    settings,
    appendLog: frame?.appendLog,
  });
  const {
    hiddenLevels,
    setHiddenLevels,
    hiddenPods,
    setHiddenPods,
    hiddenFields,
    setHiddenFields,
    pins,
    togglePin: pin,
  } = useViewFilters(
    frame?.tab.id ?? "default",
    !embedded && !props.target,
    connectionKey,
    view.freshStarts,
  );
  const [selected, setSelected] = useState<LogLine | null>(null);
  const [scrollTo, setScrollTo] = useState<number | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  // By `seq`, checked against the message: a restarted session numbers its lines from 0 again.
  const parsedCache = useRef(
    new Map<number, { message: string; fields: Field[] | null }>(),
  );

  const fieldsOf = (l: LogLine): Field[] | null => {
    if (l.format === "plain") return null;
    const cache = parsedCache.current;
    const hit = cache.get(l.seq);
    if (hit && hit.message === l.message) return hit.fields;
    if (cache.size > VIEW_CAP) cache.clear();
    const fields = parseFields(l);
    cache.set(l.seq, { message: l.message, fields });
    return fields;
  };

  const searchMode = view.results !== null && view.search !== "";
  const source = searchMode ? view.results!.lines : view.lines;
  const w = millisWindow(view.range);
  const filter = lineFilter({
    sinceMillis: w.sinceMillis,
    untilMillis:
      view.range.value === "custom" ? localMillis(view.range.to) : null,
    hiddenPods,
    hiddenLevels,
    search: view.search,
    regex: view.regex,
  });
  const shown = source.filter(filter);

  const levelCounts = useMemo(() => {
    const c: Record<LogLevel, number> = {
      error: 0,
      warn: 0,
      info: 0,
      debug: 0,
      trace: 0,
      unknown: 0,
    };
    for (const l of source) c[l.level]++;
    return c;
  }, [source]);
  const podCounts = useMemo(() => {
    const m = new Map<string, number>();
    for (const l of source) m.set(l.pod, (m.get(l.pod) ?? 0) + 1);
    return [...m.entries()].sort((a, b) => a[0].localeCompare(b[0]));
  }, [source]);
  const fieldCounts = useMemo(() => {
    const m = new Map<string, number>();
    for (const l of source.slice(-2000))
      for (const f of fieldsOf(l) ?? []) m.set(f.key, (m.get(f.key) ?? 0) + 1);
    return [...m.entries()].sort(
      (a, b) => b[1] - a[1] || a[0].localeCompare(b[0]),
    );
  }, [source]);
  const containers = useMemo(() => {
    const names = new Set<string>();
    for (const p of view.resolved) {
      for (const c of p.containers) names.add(c);
      if (settings.includeInit) for (const c of p.initContainers) names.add(c);
    }
    return [...names].sort();
  }, [view.resolved, settings.includeInit]);
  const visiblePods = new Set(shown.map((l) => l.pod));
  const showPod =
    settings.showPod && podCounts.length > 1 && visiblePods.size > 1;
  const recentContainers = new Set(
    view.lines.slice(-500).map((l) => l.container),
  );
  const showContainer = settings.showContainer && recentContainers.size > 1;

  const pinKeys = new Set(pins.map(lineIdentity));
  const jumpToPin = (l: LogLine) => {
    const onScreen = shown.find((x) => sameLine(x, l));
    if (onScreen) return setScrollTo(onScreen.seq);
    const loaded =
      source.find((x) => sameLine(x, l)) ??
      view.lines.find((x) => sameLine(x, l));
    if (loaded) {
      view.setSearch("");
      setHiddenLevels(new Set());
      setHiddenPods(new Set());
      setScrollTo(loaded.seq);
      return;
    }
    toast({
      title: "That line is no longer loaded",
      description:
        "It aged out of the retained window. Pin keeps a snapshot at the top; the live stream no longer holds this seq.",
    });
  };

  if (!connection) {
    return (
      <div className="rounded-lg border border-dashed border-border p-8 text-center">
        <h3 className="font-semibold">Live log viewer</h3>
        <p className="text-sm text-muted-foreground">
          Select a cluster above, then pick a namespace and a workload or pod —
          streaming starts automatically. Logs from every matched container are
          merged into one chronological timeline. Read-only: this never changes
          the cluster.
        </p>
      </div>
    );
  }

  const tl = targetLabel(view.targetNs, view.selector, view.pendingLabel);
  const expected = Math.max(
    view.resolved.reduce(
      (n, p) =>
        n +
        p.containers.length +
        (settings.includeInit ? p.initContainers.length : 0),
      0,
    ),
    view.streams.length,
  );
  const attached = view.streams.length;
  const stateText = view.live ? "Live" : view.isPaused ? "Paused" : "Idle";
  const grid = !embedded && view.viewMode === "grid" && view.targets.length > 1;

  const empty = (() => {
    if (view.loading) {
      return (
        <div className="flex flex-col items-center gap-2 p-8 text-sm">
          <Spinner />
          {view.loading === "range" ? (
            <span>Loading history for this time range…</span>
          ) : (
            <>
              <span>Attaching to {tl}…</span>
              {expected > 0 ? (
                <div className="flex w-72 flex-col gap-1">
                  <div className="h-1.5 overflow-hidden rounded bg-muted">
                    <div
                      className="h-full bg-primary"
                      style={{
                        width: `${attached ? Math.max(6, (attached / expected) * 100) : 0}%`,
                      }}
                    />
                  </div>
                  <span className="text-xs text-muted-foreground">
                    {attached === 0
                      ? "Opening container streams…"
                      : `Reading history — ${attached} of ~${expected} container stream${expected === 1 ? "" : "s"}`}
                  </span>
                  {[...new Set(view.streams.map((x) => x.pod))]
                    .slice(-4)
                    .map((p) => (
                      <span key={p} className="text-xs">
                        ✓ {p}
                      </span>
                    ))}
                </div>
              ) : (
                <span className="text-xs text-muted-foreground">
                  Reading the requested window.
                </span>
              )}
            </>
          )}
        </div>
      );
    }
    if (view.live && searchMode)
      return (
        <div className="p-8 text-center text-sm">
          <p>Nothing in this time range matches the search.</p>
          <p className="text-muted-foreground">
            Kubernetes only keeps the current container log file. Dates older
            than that file (for example last week) will not appear.
          </p>
        </div>
      );
    if (view.live && view.range.value !== "all")
      return (
        <div className="p-8 text-center text-sm">
          <p>
            No logs found for{" "}
            {RANGES.find(
              (r) => r.value === view.range.value,
            )?.label.toLowerCase()}
          </p>
          <p className="text-muted-foreground">
            The stream is attached — this range is just empty.
          </p>
          <Button
            size="sm"
            variant="outline"
            onClick={() => settings.setRange("all")}
          >
            Show all available
          </Button>
        </div>
      );
    if (view.live && source.length === 0)
      return (
        <div className="p-8 text-center text-sm">
          <p>No logs yet</p>
          <p className="text-muted-foreground">
            Attached and waiting — new lines appear here as they are written.
          </p>
        </div>
      );
    if (source.length > 0)
      return (
        <p className="p-8 text-center text-sm">
          No lines match the current filter.
        </p>
      );
    if (view.selector)
      return (
        <p className="p-8 text-center text-sm">
          Streaming will start automatically…
        </p>
      );
    return (
      <p className="p-8 text-center text-sm">
        Pick a workload or pod to start streaming.
      </p>
    );
  })();

  const footer: string[] = [];
  {
    let t = `${thousands(shown.length)} shown`;
    if (searchMode && view.results!.totalMatches > shown.length)
      t += ` of ${thousands(view.results!.totalMatches)} matches`;
    else if (!searchMode && view.counts.retained > view.lines.length)
      t += ` of ${thousands(view.counts.retained)} held${view.atOldest ? " — oldest retained line (kubelet current file); scroll down for newer" : " — scroll up for older, down for newer"}`;
    else if (shown.length < source.length)
      t += ` of ${thousands(source.length)} loaded`;
    footer.push(t);
    if (view.counts.total > 0)
      footer.push(`${thousands(view.counts.total)} ingested`);
  }

  return (
    <div
      className={clsx(
        "flex flex-col gap-2",
        embedded ? "h-[32rem]" : "h-[calc(100vh-14rem)] min-h-[28rem]",
      )}
    >
      {!embedded ? <LogTargets view={view} zone={settings.zone} /> : null}
      {grid ? null : (
        <>
          <div className="flex flex-wrap items-center gap-2">
            {!embedded ? <TargetPickers view={view} /> : null}
            <select
              aria-label="Container"
              className="h-8 rounded-md border border-border bg-background px-2 text-sm"
              value={view.container}
              onChange={(e) => view.setContainer(e.target.value)}
            >
              <option value={ALL_CONTAINERS}>All containers</option>
              {containers.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
            <Menu
              label="Show columns"
              trigger={
                <Button size="sm" variant="outline">
                  Columns
                </Button>
              }
            >
              <MenuCheckItem
                checked={settings.showTs}
                onCheckedChange={settings.setShowTs}
              >
                Datetime
              </MenuCheckItem>
              <MenuCheckItem
                checked={settings.showPod}
                onCheckedChange={settings.setShowPod}
              >
                Pod
              </MenuCheckItem>
              {containers.length > 1 ? (
                <MenuCheckItem
                  checked={settings.showContainer}
                  onCheckedChange={settings.setShowContainer}
                >
                  Container
                </MenuCheckItem>
              ) : null}
            </Menu>
            <span
              data-testid="log-state"
              className={clsx(
                "text-xs font-semibold",
                view.live ? "text-emerald-600" : "text-muted-foreground",
              )}
            >
              {stateText}
            </span>
            {view.live ? (
              <Button
                size="sm"
                variant="outline"
                title="Pause the log stream"
                onClick={() => void view.pause()}
              >
                <Pause size={14} /> Pause
              </Button>
            ) : (
              <Button
                size="sm"
                variant="outline"
                title="Stream logs for the selected object"
                disabled={!view.selector || view.starting}
                onClick={() =>
                  void (view.isPaused ? view.resume() : view.start(true))
                }
              >
                <Play size={14} /> Stream
              </Button>
            )}
            {embedded && props.onOpenFull ? (
              <Button
                size="sm"
                variant="ghost"
                title="Open this in the full Log Viewer"
                onClick={props.onOpenFull}
              >
                Open in Log Viewer
              </Button>
            ) : null}
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <select
              aria-label="Time range"
              className="h-8 rounded-md border border-border bg-background px-2 text-sm"
              value={settings.range}
              onChange={(e) =>
                settings.setRange(e.target.value as typeof settings.range)
              }
            >
              {RANGES.map((r) => (
                <option key={r.value} value={r.value}>
                  {r.label}
                </option>
              ))}
            </select>
            {settings.range === "custom" ? (
              <>
                <input
                  type="datetime-local"
                  aria-label="From"
                  className="h-8 rounded-md border border-border bg-background px-2 text-sm"
                  value={settings.from}
                  onChange={(e) => {
                    settings.setFrom(e.target.value);
                    if (settings.to && e.target.value > settings.to)
                      settings.setTo(e.target.value);
                  }}
                />
                <input
                  type="datetime-local"
                  aria-label="To"
                  className="h-8 rounded-md border border-border bg-background px-2 text-sm"
                  value={settings.to}
                  onChange={(e) =>
                    settings.setTo(
                      settings.from && e.target.value < settings.from
                        ? settings.from
                        : e.target.value,
                    )
                  }
                />
              </>
            ) : null}
            <div className="flex items-center gap-1">
              <input
                aria-label="Search messages"
                placeholder={
                  view.regex
                    ? "Search messages (regular expression)…"
                    : "Search messages…"
                }
                className="h-8 w-64 rounded-md border border-border bg-background px-2 text-sm"
                value={view.search}
                onChange={(e) => view.setSearch(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void view.runSearch(0);
                }}
              />
              {view.search ? (
                <button
                  type="button"
                  aria-label="Clear search"
                  className="text-xs"
                  onClick={() => view.setSearch("")}
                >
                  ✕
                </button>
              ) : null}
              <button
                type="button"
                aria-pressed={view.regex}
                title="Treat the search as a regular expression"
                onClick={() => view.setRegex(!view.regex)}
                className={clsx("rounded p-1", view.regex && "bg-primary/15")}
              >
                <Regex size={14} />
              </button>
            </div>
            <Menu
              trigger={
                <Button size="sm" variant="outline" title="Timestamp timezone">
                  {settings.zone === "utc" ? "UTC" : "Local"}
                </Button>
              }
            >
              <MenuRadioItems
                value={settings.zone}
                onValueChange={(v) => settings.setZone(v as "local" | "utc")}
                options={[
                  { value: "local", label: `Local (${utcOffsetText()})` },
                  { value: "utc", label: "UTC" },
                ]}
              />
            </Menu>
            <Button
              size="sm"
              variant="outline"
              title="Export held history"
              onClick={() => setExportOpen(true)}
            >
              <Download size={14} /> Export
            </Button>
          </div>
          {view.error ? (
            <ClusterErrorBanner
              title="Could not stream logs"
              error={view.error}
            />
          ) : null}
          {pins.length > 0 ? (
            <div
              className="flex flex-col gap-0.5 rounded border border-border p-1 font-mono text-xs"
              aria-label="Pinned lines"
            >
              {pins.map((l) => (
                <button
                  key={l.seq}
                  type="button"
                  title="Jump to this line in the stream"
                  className="truncate text-left hover:bg-muted"
                  onClick={() => jumpToPin(l)}
                >
                  {formatTs(l, settings.zone)} {l.message}
                </button>
              ))}
            </div>
          ) : null}
          <div className="flex min-h-0 flex-1 rounded-md border border-border">
            {settings.sidePanel ? (
              <LogSidePanel
                settings={settings}
                previous={view.previous}
                setPrevious={view.setPrevious}
                levelCounts={levelCounts}
                hiddenLevels={hiddenLevels}
                setHiddenLevels={setHiddenLevels}
                podCounts={podCounts}
                hiddenPods={hiddenPods}
                setHiddenPods={setHiddenPods}
                fieldCounts={fieldCounts}
                hiddenFields={hiddenFields}
                setHiddenFields={setHiddenFields}
                totalLines={source.length}
              />
            ) : (
              <button
                type="button"
                title="Show filters"
                className="flex w-8 items-start justify-center border-r border-border pt-2"
                onClick={() => settings.setSidePanel(true)}
              >
                <SlidersHorizontal size={14} />
                <span className="sr-only">Filters</span>
              </button>
            )}
            <div className="relative flex min-w-0 flex-1 flex-col">
              {shown.length === 0 ? (
                empty
              ) : (
                <LogList
                  lines={shown}
                  text={(l) =>
                    settings.compact
                      ? compactText(l, fieldsOf(l), hiddenFields)
                      : l.message
                  }
                  zone={settings.zone}
                  showTs={settings.showTs}
                  showPod={showPod}
                  showContainer={showContainer}
                  wrap={settings.wrap}
                  isPinned={(l) => pinKeys.has(lineIdentity(l))}
                  pinCount={pins.length}
                  selected={selected?.seq ?? null}
                  stick={view.stick}
                  scrollTo={scrollTo}
                  onScrolled={() => setScrollTo(null)}
                  onSelect={setSelected}
                  onPin={pin}
                  onNearTop={() => void view.loadOlder()}
                  onNearBottom={(near) => {
                    if (near && !view.stick) view.setStick(true);
                    if (!near && view.stick) view.setStick(false);
                    if (near) void view.loadNewer();
                  }}
                  onNearEnd={() => {
                    if (
                      searchMode &&
                      view.results!.lines.length < view.results!.totalMatches
                    )
                      void view.runSearch(view.results!.lines.length);
                  }}
                  prepended={view.prepended}
                />
              )}
              {!searchMode &&
              (!view.stick || view.browsing) &&
              shown.length > 0 ? (
                <Button
                  size="sm"
                  className="absolute bottom-2 right-4"
                  onClick={() => void view.jumpToLatest()}
                >
                  Jump to latest
                </Button>
              ) : null}
            </div>
            {selected ? (
              <LineDetail
                line={selected}
                fields={fieldsOf(selected)}
                pinned={pinKeys.has(lineIdentity(selected))}
                onPin={() => pin(selected)}
                onClose={() => setSelected(null)}
              />
            ) : null}
          </div>
          <div
            className="flex flex-wrap gap-3 text-xs text-muted-foreground"
            data-testid="log-footer"
          >
            {footer.map((f) => (
              <span key={f}>{f}</span>
            ))}
            {view.counts.dropped > 0 ? (
              <span className="text-amber-600">
                {thousands(view.counts.dropped)} evicted from the retention
                buffer
              </span>
            ) : null}
            {view.streams.length > 0 ? (
              <span>
                {view.streams.length}{" "}
                {view.streams.length === 1 ? "stream" : "streams"} attached
              </span>
            ) : null}
          </div>
          <ExportDialog
            open={exportOpen}
            onOpenChange={setExportOpen}
            range={view.range}
            retained={view.counts.retained}
            nameHint={view.targetNs || label || "cluster"}
            onExport={view.exportLogs}
          />
        </>
      )}
    </div>
  );
}
