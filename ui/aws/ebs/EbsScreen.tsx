import { useQuery, useQueryClient } from "@tanstack/react-query";
import { HardDrive } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { exportCsv, QueryBody, SplitPanes } from "../../lib/explorer";
import { errorText } from "../../lib/ipc";
import { shouldRetryQuery } from "../../lib/network";
import { Panel, countActive, sortRows } from "../../shell/kit";
import { ExplorerFrame } from "../network/shared/ExplorerFrame";
import { useReportFailure } from "../network/shared/hooks";
import type { AwsKeys } from "../signer";
import {
  useAccountSession,
  useTabMemory,
  useTabState,
} from "../tabs/AccountScope";
import type { ActionKind, ActionSplit, TrailEntry } from "./actions";
import { ACTIONS, splitAction, walkTo } from "./actions";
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
import { EbsHeader } from "./EbsHeader";
import { PillTabs } from "./PillTabs";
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
import { useEbsSettings } from "./useEbsSettings";
import { failToast, useUsageRun } from "./useUsageRun";

const VIEWS: { id: ViewKind; label: string }[] = [
  { id: "volumes", label: "Volumes" },
  { id: "snapshots", label: "Snapshots" },
  { id: "amis", label: "AMIs" },
];

export function EbsScreen() {
  return (
    <ExplorerFrame
      namespace={NAMESPACE}
      toolName="EBS"
      icon={HardDrive}
      explorer={EbsTab}
    />
  );
}

interface LastResults {
  title: string;
  results: ActionResult[];
}

type RunOptions = { snapshotFirst: boolean; deleteSnapshots: boolean };

// The command of each action, always with the ids frozen when its dialog opened.
function sendAction(
  keys: AwsKeys,
  region: string,
  action: ActionSplit,
  o: RunOptions,
): Promise<ActionResult[]> {
  const ids = action.eligibleIds;
  switch (action.kind) {
    case "snapshot":
      return ebsCreateSnapshots(keys, region, ids);
    case "gp3":
      return ebsModifyToGp3(keys, region, ids);
    case "delete-volumes":
      return ebsDeleteVolumes(keys, region, ids, o.snapshotFirst);
    case "delete-snapshots":
      return ebsDeleteSnapshots(keys, region, ids);
    case "deregister":
      return ebsDeregisterImages(keys, region, ids, o.deleteSnapshots);
  }
}

const toggled = (set: ReadonlySet<string>, ids: string[], on: boolean) => {
  const next = new Set(set);
  for (const id of ids) {
    if (on) next.add(id);
    else next.delete(id);
  }
  return next;
};

export function EbsTab({ keys }: { keys: AwsKeys }) {
  const session = useAccountSession();
  const account = session.credential?.identity?.Account || null;
  const client = useQueryClient();
  const [region, setRegion] = useTabState("selected-region", "us-east-1");
  const [view, setView] = useTabState<ViewKind>("view", "volumes");
  const [trail, setTrail] = useTabState<TrailEntry[]>("detail-trail", []);
  const [last, setLast] = useTabMemory<LastResults | null>(
    "last-results",
    null,
  );
  const settings = useEbsSettings();
  const { filters, setFilter, clearFilters, sorts, setSorts } = settings;
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [pendingAction, setPendingAction] = useState<ActionSplit | null>(null);
  // Each opened action mounts a fresh dialog, so its options and typed text start at defaults.
  const [actionSerial, setActionSerial] = useState(0);
  const [running, setRunning] = useState(false);

  // Selections belong to one view and region.
  useEffect(() => setSelected(new Set()), [view, region]);

  const inventory = useQuery({
    queryKey: ["ebs-inventory", region],
    queryFn: () => ebsInventory(keys, region),
    retry: false,
    refetchOnWindowFocus: false,
  });
  useReportFailure(inventory.error);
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
    sorts.volumes,
    (v) => volumeSortRecord(v, priceTable, now),
  );
  const shownSnapshots = sortRows(
    snapshotRows.filter((s) => snapshotMatches(s, filters, now)),
    sorts.snapshots,
    snapshotSortRecord,
  );
  const shownAmis = sortRows(
    amiRows.filter((a) => amiMatches(a, filters, now)),
    sorts.amis,
    amiSortRecord,
  );
  const active = countActive(...activeFilterValues(filters));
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

  // The dialog gets its items once, here: later selections or refreshes never change them.
  const openAction = (kind: ActionKind, ids: readonly string[]) => {
    setActionSerial((n) => n + 1);
    setPendingAction(
      splitAction(
        { kind, ids: [...ids] },
        { volumes, snapshots: snapshotRows, amis: amiRows },
      ),
    );
  };

  const runAction = async (action: ActionSplit, options: RunOptions) => {
    const title = ACTIONS[action.kind].title;
    setRunning(true);
    try {
      const results = await sendAction(keys, region, action, options);
      setPendingAction(null);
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

  const saveCsv = (tool: string, rows: () => unknown[][]) =>
    void exportCsv(tool, `${account ?? "account"}-${region}`, rows);
  const onExport = () => {
    if (view === "volumes")
      saveCsv("ebs-volumes", () => volumeCsv(shownVolumes, priceTable));
    else if (view === "snapshots")
      saveCsv("ebs-snapshots", () => snapshotCsv(shownSnapshots));
    else saveCsv("ebs-amis", () => amiCsv(shownAmis));
  };

  const common = {
    selected,
    onToggle: (id: string) => setSelected((s) => toggled(s, [id], !s.has(id))),
    onToggleAll: (ids: string[], on: boolean) =>
      setSelected((s) => toggled(s, ids, on)),
    onOpen: (kind: ViewKind, id: string) => setTrail([{ kind, id }]),
    empty:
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
      ),
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <SplitPanes
        storageKey="ebs-viewer-split"
        defaultPercent={55}
        maxPercent={85}
        gripLabel="Resize details"
        keepTop
        top={
          <Panel>
            <EbsHeader
              counts={data ? totals : null}
              region={region}
              onRegion={(r) => {
                setRegion(r);
                setTrail([]);
              }}
              refreshing={inventory.isFetching}
              onRefresh={() => void inventory.refetch()}
              canExport={shown[view] > 0}
              onExport={onExport}
              view={view}
              selected={{
                count: selected.size,
                volumes: volumes.filter((v) => selected.has(v.volumeId)),
                snapshots: snapshotRows.filter((s) =>
                  selected.has(s.snapshotId),
                ),
                amis: amiRows.filter((a) => selected.has(a.imageId)),
              }}
              onAction={(kind) => openAction(kind, [...selected])}
              warnings={[
                ...(data?.warnings ?? []),
                ...(prices.error
                  ? [`Pricing API: ${errorText(prices.error)}`]
                  : []),
              ]}
              activeFilters={active}
              onClearFilters={clearFilters}
              canReset={active > 0 || settings.anySort}
              onReset={() => {
                clearFilters();
                settings.clearSorts();
                setSelected(new Set());
              }}
            />
            <PillTabs
              label="Views"
              tabs={VIEWS.map((v) => ({
                id: v.id,
                text: `${v.label} (${shown[v.id]}${active > 0 ? ` / ${totals[v.id]}` : ""})`,
              }))}
              current={view}
              onSelect={setView}
            />
            <EbsFilters
              view={view}
              filters={filters}
              setFilter={setFilter}
              volumes={volumes}
              snapshots={snapshotRows}
              amis={amiRows}
              usage={usage}
              pending={pendingCount(usage.run)}
              onOpenAmis={() => setView("amis")}
              onReport={() =>
                saveCsv("ami-usage-report", () =>
                  usageReportCsv(amiRows, account),
                )
              }
            />
            <QueryBody
              query={inventory}
              loading="Loading volumes, snapshots, AMIs (and what references them) and instances…"
            >
              {() =>
                view === "volumes" ? (
                  <VolumeGrid
                    {...common}
                    rows={shownVolumes}
                    prices={priceTable}
                    modifications={mods}
                    sort={sorts.volumes}
                    setSort={setSorts.volumes}
                  />
                ) : view === "snapshots" ? (
                  <SnapshotGrid
                    {...common}
                    rows={shownSnapshots}
                    sort={sorts.snapshots}
                    setSort={setSorts.snapshots}
                  />
                ) : (
                  <AmiGrid
                    {...common}
                    rows={shownAmis}
                    sort={sorts.amis}
                    setSort={setSorts.amis}
                  />
                )
              }
            </QueryBody>
          </Panel>
        }
        bottom={
          <Panel>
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
                setFilter("keywords", [entry.id]);
                setTrail([entry]);
              }}
              onAction={openAction}
            />
          </Panel>
        }
      />
      {pendingAction ? (
        <ActionDialog
          key={actionSerial}
          split={pendingAction}
          prices={priceTable}
          running={running}
          onCancel={() => setPendingAction(null)}
          onRun={(o) => void runAction(pendingAction, o)}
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
