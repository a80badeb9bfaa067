import { useQuery, useQueryClient } from "@tanstack/react-query";
import { AlertTriangle, HardDrive, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { AwsErrorCard } from "../../lib/AwsErrorCard";
import { AWS_REGIONS } from "../../lib/awsRegions";
import { Button } from "../../lib/components/Button";
import { Popover } from "../../lib/components/Popover";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName, toCsv } from "../../lib/format";
import { errorText } from "../../lib/ipc";
import { shouldRetryQuery } from "../../lib/network";
import { usePersistentState } from "../../lib/usePersistentState";
import type { SortState } from "../../shell/kit";
import {
  ClearFiltersButton,
  PanelResizeHandle,
  countActive,
  sortRows,
} from "../../shell/kit";
import type { AwsKeys } from "../signer";
import { AccountTabsFrame } from "../tabs/AccountTabsFrame";
import {
  useAccountSession,
  useTabMemory,
  useTabState,
} from "../tabs/AccountScope";
import type { ActionKind, ActionSplit, TrailEntry } from "./actions";
import {
  ACTIONS,
  amiEligible,
  snapshotEligible,
  splitAction,
  walkTo,
} from "./actions";
import {
  NAMESPACE,
  ebsCreateSnapshots,
  ebsDeleteSnapshots,
  ebsDeleteVolumes,
  ebsDeregisterImages,
  ebsInventory,
  ebsModifications,
  ebsModifyToGp3,
  loadPrices,
} from "./api";
import { ActionDialog, ResultsDialog } from "./EbsDialogs";
import { EbsDetails } from "./EbsDetails";
import { EbsFilters } from "./EbsFilters";
import { AmiGrid, SnapshotGrid, VolumeGrid } from "./EbsGrid";
import type { Filters } from "./model";
import {
  activeFilterValues,
  amiCsv,
  amiMatches,
  amiSortRecord,
  deriveAmis,
  deriveSnapshots,
  pendingCount,
  snapshotCsv,
  snapshotMatches,
  snapshotSortRecord,
  usageReportCsv,
  volumeCsv,
  volumeMatches,
  volumeSortRecord,
} from "./model";
import type { ActionResult, ViewKind } from "./types";
import { failToast, useUsageRun } from "./useUsageRun";

const NO_SORT: SortState = { key: "", desc: false };
const VIEWS: { id: ViewKind; label: string }[] = [
  { id: "volumes", label: "Volumes" },
  { id: "snapshots", label: "Snapshots" },
  { id: "amis", label: "AMIs" },
];
const REGION_OPTIONS = AWS_REGIONS.map((r) => ({
  value: r.value,
  label: r.value,
  hint: r.label,
}));

export function EbsScreen() {
  return (
    <AccountTabsFrame
      namespace={NAMESPACE}
      toolName="EBS"
      icon={<HardDrive size={28} />}
      fillHeight
    >
      {(keys) => <EbsTab keys={keys} />}
    </AccountTabsFrame>
  );
}

interface LastResults {
  title: string;
  results: ActionResult[];
}

function useSplit() {
  const [split, setSplit] = usePersistentState<number>("ebs-viewer-split", 55);
  return [Math.min(80, Math.max(20, split)), setSplit] as const;
}

export function EbsTab({ keys }: { keys: AwsKeys }) {
  const session = useAccountSession();
  const account = session.credential?.identity?.Account || null;
  const client = useQueryClient();
  const [region, setRegion] = useTabState("selected-region", "us-east-1");
  const [view, setView] = useTabState<ViewKind>("view", "volumes");
  const [keywords, setKeywords] = useTabState<string[]>("name-keywords", []);
  const [volumeUsage, setVolumeUsage] = useTabState("volume-usage", "");
  const [volumeType, setVolumeType] = useTabState("volume-type", "");
  const [snapshotUsage, setSnapshotUsage] = useTabState("snapshot-usage", "");
  const [snapshotManaged, setSnapshotManaged] = useTabState(
    "snapshot-managed",
    "",
  );
  const [encryption, setEncryption] = useTabState("encryption", "");
  const [amiUsage, setAmiUsage] = useTabState("ami-usage", "");
  const [minAge, setMinAge] = useTabState("min-age", "0");
  const [volumeSort, setVolumeSort] = useTabState<SortState>(
    "volume-sort",
    NO_SORT,
  );
  const [snapshotSort, setSnapshotSort] = useTabState<SortState>(
    "snapshot-sort",
    NO_SORT,
  );
  const [amiSort, setAmiSort] = useTabState<SortState>("ami-sort", NO_SORT);
  const [trail, setTrail] = useTabState<TrailEntry[]>("detail-trail", []);
  const [last, setLast] = useTabMemory<LastResults | null>(
    "last-results",
    null,
  );
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [split, setSplitAction] = useState<ActionSplit | null>(null);
  const [running, setRunning] = useState(false);
  const [listShare, setListShare] = useSplit();

  const filters: Filters = {
    keywords,
    volumeUsage,
    volumeType,
    snapshotUsage,
    snapshotManaged,
    encryption,
    amiUsage,
    minAge,
  };
  const setFilter = useCallback(
    (key: keyof Filters, value: string | string[]) => {
      const setters: Record<keyof Filters, (v: never) => void> = {
        keywords: setKeywords,
        volumeUsage: setVolumeUsage,
        volumeType: setVolumeType,
        snapshotUsage: setSnapshotUsage,
        snapshotManaged: setSnapshotManaged,
        encryption: setEncryption,
        amiUsage: setAmiUsage,
        minAge: setMinAge,
      };
      setters[key](value as never);
    },
    [
      setKeywords,
      setVolumeUsage,
      setVolumeType,
      setSnapshotUsage,
      setSnapshotManaged,
      setEncryption,
      setAmiUsage,
      setMinAge,
    ],
  );
  const clearFilters = () => {
    setKeywords([]);
    setVolumeUsage("");
    setVolumeType("");
    setSnapshotUsage("");
    setSnapshotManaged("");
    setEncryption("");
    setAmiUsage("");
    setMinAge("0");
  };

  // Selections belong to one view and region.
  useEffect(() => setSelected(new Set()), [view, region]);

  const inventory = useQuery({
    queryKey: ["ebs-inventory", region],
    queryFn: () => ebsInventory(keys, region),
    retry: false,
    refetchOnWindowFocus: false,
  });
  const { reportFailure } = session;
  useEffect(() => {
    if (inventory.error) reportFailure(inventory.error);
  }, [inventory.error, reportFailure]);
  const prices = useQuery({
    queryKey: ["ebs-prices", region],
    queryFn: () => loadPrices(keys, region),
    staleTime: 60 * 60 * 1000,
    retry: shouldRetryQuery,
    refetchOnWindowFocus: false,
  });
  const modifications = useQuery({
    queryKey: ["ebs-modifications", region],
    queryFn: () => ebsModifications(keys, region),
    refetchInterval: (q) =>
      Object.keys(q.state.data ?? {}).length > 0 ? 15_000 : false,
    retry: false,
    refetchOnWindowFocus: false,
  });
  const usage = useUsageRun(keys, account, region);

  const data = inventory.data;
  const priceTable = prices.data ?? null;
  const amiRows = useMemo(
    () => deriveAmis(data?.amis ?? [], usage.run, account),
    [data, usage.run, account],
  );
  const snapshotRows = useMemo(
    () => deriveSnapshots(data?.snapshots ?? [], amiRows),
    [data, amiRows],
  );
  const volumes = useMemo(() => data?.volumes ?? [], [data]);
  const mods = modifications.data ?? {};

  const now = Date.now();
  const shownVolumes = sortRows(
    volumes.filter((v) => volumeMatches(v, filters, now)),
    volumeSort,
    (v) => volumeSortRecord(v, priceTable, now),
  );
  const shownSnapshots = sortRows(
    snapshotRows.filter((s) => snapshotMatches(s, filters, now)),
    snapshotSort,
    snapshotSortRecord,
  );
  const shownAmis = sortRows(
    amiRows.filter((a) => amiMatches(a, filters, now)),
    amiSort,
    amiSortRecord,
  );
  const active = countActive(...activeFilterValues(filters));
  const anySort = [volumeSort, snapshotSort, amiSort].some((s) => s.key);

  const openAction = (kind: ActionKind, ids: readonly string[]) => {
    setSplitAction(
      splitAction(
        { kind, ids: [...ids] },
        { volumes, snapshots: snapshotRows, amis: amiRows },
      ),
    );
  };

  const runAction = async (
    action: ActionSplit,
    options: { snapshotFirst: boolean; deleteSnapshots: boolean },
  ) => {
    const ids = action.eligibleIds;
    const title = ACTIONS[action.kind].title;
    setRunning(true);
    try {
      const results =
        action.kind === "snapshot"
          ? await ebsCreateSnapshots(keys, region, ids)
          : action.kind === "gp3"
            ? await ebsModifyToGp3(keys, region, ids)
            : action.kind === "delete-volumes"
              ? await ebsDeleteVolumes(keys, region, ids, options.snapshotFirst)
              : action.kind === "delete-snapshots"
                ? await ebsDeleteSnapshots(keys, region, ids)
                : await ebsDeregisterImages(
                    keys,
                    region,
                    ids,
                    options.deleteSnapshots,
                  );
      setSplitAction(null);
      setSelected(new Set());
      setLast({ title, results });
      void client.invalidateQueries({ queryKey: ["ebs-inventory", region] });
      void client.invalidateQueries({
        queryKey: ["ebs-modifications", region],
      });
    } catch (error) {
      failToast(`${title} failed`, error);
    } finally {
      setRunning(false);
    }
  };

  const label = `${account ?? "account"}-${region}`;
  const exportCsv = async (tool: string, rows: unknown[][]) => {
    try {
      await saveTextWithDialog(
        exportFileName(tool, label, "csv"),
        toCsv(rows),
        "csv",
        "CSV",
      );
    } catch (error) {
      failToast("Export failed", error);
    }
  };
  const shownCount =
    view === "volumes"
      ? shownVolumes.length
      : view === "snapshots"
        ? shownSnapshots.length
        : shownAmis.length;
  const onExport = () => {
    if (view === "volumes")
      void exportCsv("ebs-volumes", volumeCsv(shownVolumes, priceTable));
    else if (view === "snapshots")
      void exportCsv("ebs-snapshots", snapshotCsv(shownSnapshots));
    else void exportCsv("ebs-amis", amiCsv(shownAmis));
  };

  const openFromList = (kind: ViewKind, id: string) => setTrail([{ kind, id }]);
  const selectedIds = [...selected];
  const selVolumes = volumes.filter((v) => selected.has(v.volumeId));
  const selSnapshots = snapshotRows.filter((s) => selected.has(s.snapshotId));
  const selAmis = amiRows.filter((a) => selected.has(a.imageId));

  const warnings = [
    ...(data?.warnings ?? []),
    ...(prices.error ? [`Pricing API: ${errorText(prices.error)}`] : []),
  ];
  const pending = pendingCount(usage.run);

  const common = {
    selected,
    onToggle: (id: string) =>
      setSelected((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    onToggleAll: (ids: string[], on: boolean) =>
      setSelected((s) => {
        const next = new Set(s);
        for (const id of ids) {
          if (on) next.add(id);
          else next.delete(id);
        }
        return next;
      }),
    onOpen: openFromList,
    empty: null as ReactNode,
  };

  const totals = {
    volumes: volumes.length,
    snapshots: snapshotRows.length,
    amis: amiRows.length,
  };
  const shown = {
    volumes: shownVolumes.length,
    snapshots: shownSnapshots.length,
    amis: shownAmis.length,
  };
  const emptyText =
    totals[view] > 0 ? (
      <span>
        Nothing matches. Filters are on:{" "}
        <button
          type="button"
          className="text-primary underline"
          onClick={clearFilters}
        >
          clear them
        </button>
        .
      </span>
    ) : view === "volumes" ? (
      `No volumes in ${region}.`
    ) : view === "snapshots" ? (
      `No snapshots owned by this account in ${region}.`
    ) : (
      `No AMIs owned by this account in ${region}.`
    );

  const container = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const startDrag = (e: ReactPointerEvent) => {
    const box = container.current?.getBoundingClientRect();
    if (!box) return;
    e.preventDefault();
    setDragging(true);
    const move = (ev: PointerEvent) => {
      const share = ((ev.clientY - box.top) / box.height) * 100;
      setListShare(Math.round(Math.min(85, Math.max(20, share))));
    };
    const up = () => {
      setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div ref={container} className="flex h-full min-h-0 flex-col">
      <div
        className="flex min-h-0 flex-col overflow-hidden rounded-lg border border-border bg-card"
        style={{ flexBasis: `${listShare}%`, flexGrow: 0, flexShrink: 0 }}
      >
        <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-1.5">
          <span className="text-sm font-semibold">EBS</span>
          <span className="text-xs text-muted-foreground">
            {data
              ? `${totals.volumes} volumes · ${totals.snapshots} snapshots · ${totals.amis} AMIs`
              : "…"}
          </span>
          <Select
            ariaLabel="Region"
            value={region}
            onValueChange={(r) => {
              setRegion(r);
              setTrail([]);
            }}
            options={REGION_OPTIONS}
            className="w-40"
          />
          <Button
            size="sm"
            variant="outline"
            onClick={() => void inventory.refetch()}
            disabled={inventory.isFetching}
          >
            <RefreshCw
              size={12}
              className={inventory.isFetching ? "animate-spin" : undefined}
            />{" "}
            Refresh
          </Button>
          <Button
            size="sm"
            variant="outline"
            onClick={onExport}
            disabled={shownCount === 0}
          >
            CSV
          </Button>
          {selected.size > 0 ? (
            <>
              <span className="rounded-full bg-primary/10 px-2 text-xs text-primary">{`${selected.size} selected`}</span>
              {view === "volumes" ? (
                <>
                  <Button
                    size="sm"
                    variant="outline"
                    onClick={() => openAction("snapshot", selectedIds)}
                  >
                    Snapshot
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    disabled={!selVolumes.some((v) => v.volumeType === "gp2")}
                    onClick={() => openAction("gp3", selectedIds)}
                  >
                    To gp3
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    className="border-rose-500 text-rose-600"
                    disabled={!selVolumes.some((v) => v.state === "available")}
                    onClick={() => openAction("delete-volumes", selectedIds)}
                  >
                    Delete
                  </Button>
                </>
              ) : view === "snapshots" ? (
                <Button
                  size="sm"
                  variant="outline"
                  className="border-rose-500 text-rose-600"
                  disabled={!selSnapshots.some(snapshotEligible)}
                  onClick={() => openAction("delete-snapshots", selectedIds)}
                >
                  Delete
                </Button>
              ) : (
                <Button
                  size="sm"
                  variant="outline"
                  className="border-rose-500 text-rose-600"
                  disabled={!selAmis.some(amiEligible)}
                  onClick={() => openAction("deregister", selectedIds)}
                >
                  Deregister
                </Button>
              )}
            </>
          ) : null}
          {warnings.length > 0 ? (
            <Popover
              trigger={
                <Button
                  size="icon"
                  variant="ghost"
                  aria-label="Warnings"
                  title="Warnings"
                >
                  <AlertTriangle size={14} className="text-amber-500" />
                </Button>
              }
            >
              <ul className="max-w-md list-disc space-y-1 pl-4 text-xs">
                {warnings.map((w) => (
                  <li key={w}>{w}</li>
                ))}
              </ul>
            </Popover>
          ) : null}
          <span className="ml-auto flex items-center gap-1">
            <ClearFiltersButton count={active} onClear={clearFilters} />
            <Button
              size="sm"
              variant="ghost"
              disabled={active === 0 && !anySort}
              onClick={() => {
                clearFilters();
                setVolumeSort(NO_SORT);
                setSnapshotSort(NO_SORT);
                setAmiSort(NO_SORT);
                setSelected(new Set());
              }}
            >
              Reset
            </Button>
          </span>
        </div>
        <div
          role="tablist"
          aria-label="Views"
          className="flex gap-1 border-b border-border px-3 py-1"
        >
          {VIEWS.map((v) => (
            <button
              key={v.id}
              type="button"
              role="tab"
              aria-selected={view === v.id}
              onClick={() => setView(v.id)}
              className={
                view === v.id
                  ? "rounded bg-muted px-2 py-0.5 text-sm font-medium"
                  : "rounded px-2 py-0.5 text-sm text-muted-foreground hover:bg-muted"
              }
            >
              {`${v.label} (${shown[v.id]}${active > 0 ? ` / ${totals[v.id]}` : ""})`}
            </button>
          ))}
        </div>
        <EbsFilters
          view={view}
          filters={filters}
          setFilter={setFilter}
          volumes={volumes}
          snapshots={snapshotRows}
          amis={amiRows}
          usage={usage}
          pending={pending}
          onOpenAmis={() => setView("amis")}
          onReport={() =>
            void exportCsv("ami-usage-report", usageReportCsv(amiRows, account))
          }
        />
        {inventory.isPending ? (
          <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
            <Spinner /> Loading volumes, snapshots, AMIs (and what references
            them) and instances…
          </div>
        ) : inventory.error ? (
          <div className="p-4">
            <AwsErrorCard error={inventory.error} />
          </div>
        ) : view === "volumes" ? (
          <VolumeGrid
            {...common}
            empty={emptyText}
            rows={shownVolumes}
            prices={priceTable}
            modifications={mods}
            sort={volumeSort}
            setSort={setVolumeSort}
          />
        ) : view === "snapshots" ? (
          <SnapshotGrid
            {...common}
            empty={emptyText}
            rows={shownSnapshots}
            sort={snapshotSort}
            setSort={setSnapshotSort}
          />
        ) : (
          <AmiGrid
            {...common}
            empty={emptyText}
            rows={shownAmis}
            sort={amiSort}
            setSort={setAmiSort}
          />
        )}
      </div>
      <PanelResizeHandle
        orientation="horizontal"
        dragging={dragging}
        onPointerDown={startDrag}
        className="my-1"
        aria-label="Resize details"
      />
      <div
        className="min-h-0 flex-1 overflow-hidden rounded-lg border border-border bg-card"
        style={{ minHeight: "15%" }}
      >
        <EbsDetails
          trail={trail}
          view={view}
          volumes={volumes}
          snapshots={snapshotRows}
          amis={amiRows}
          prices={priceTable}
          modifications={mods}
          account={account}
          onWalk={(entry) => setTrail((t) => walkTo(t, entry))}
          onCut={(index) => setTrail((t) => t.slice(0, index + 1))}
          onClose={() => setTrail([])}
          onShowInList={(entry) => {
            setView(entry.kind);
            setKeywords([entry.id]);
            setTrail([entry]);
          }}
          onAction={openAction}
        />
      </div>
      {split ? (
        <ActionDialog
          key={`${split.kind}:${split.eligibleIds.join(",")}`}
          split={split}
          prices={priceTable}
          running={running}
          onCancel={() => setSplitAction(null)}
          onRun={(o) => void runAction(split, o)}
        />
      ) : null}
      {last ? (
        <ResultsDialog
          title={last.title}
          results={last.results}
          onClose={() => setLast(null)}
        />
      ) : null}
    </div>
  );
}
