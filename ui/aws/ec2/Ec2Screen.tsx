import { useQueryClient } from "@tanstack/react-query";
import { Server } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName, toCsv } from "../../lib/format";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import { toast } from "../../lib/toast";
import { SplitPanes } from "../../lib/explorer";
import type { AwsKeys } from "../signer";
import { AccountTabsFrame } from "../tabs/AccountTabsFrame";
import { useAccountSession } from "../tabs/AccountScope";
import { ActionDialog } from "./ActionDialog";
import {
  runInstanceAction,
  useInstances,
  useOptimizer,
  useStatuses,
} from "./api";
import { InstanceDetails } from "./InstanceDetails";
import { InstanceList } from "./InstanceList";
import type { Joined } from "./model";
import {
  adviceOf,
  chipCounts,
  csvRows,
  distinctSorted,
  joinLive,
  NAMESPACE,
  shownInstances,
  toEc2Favorite,
} from "./model";
import type { InstanceAction, InstanceRow } from "./types";
import { Ec2FavoriteDialogs } from "./Ec2FavoriteDialogs";
import { useEc2Favorites } from "./useEc2Favorites";
import { useEc2Settings } from "./useEc2Settings";
import { useInstanceAction } from "./useInstanceAction";

export function Ec2Screen() {
  return (
    <AccountTabsFrame
      namespace={NAMESPACE}
      toolName="EC2"
      icon={<Server size={32} />}
      fillHeight
    >
      {(keys) => <Ec2Explorer keys={keys} />}
    </AccountTabsFrame>
  );
}

export function Ec2Explorer({ keys }: { keys: AwsKeys }) {
  const session = useAccountSession();
  const identity = session.credential?.identity;
  const settings = useEc2Settings();
  const { region, filters, sort } = settings;
  const queryClient = useQueryClient();

  const instances = useInstances(keys, region, settings.autoRefresh);
  const statuses = useStatuses(keys, region, settings.autoRefresh);
  const optimizer = useOptimizer(keys, region);
  const { reportFailure } = session;
  useEffect(() => {
    if (instances.error) reportFailure(instances.error);
  }, [instances.error, reportFailure]);
  useEffect(() => {
    if (statuses.error) reportFailure(statuses.error);
  }, [statuses.error, reportFailure]);

  const all = instances.data;
  const joined = useMemo<Joined>(
    () =>
      joinLive(
        { data: statuses.data, error: statuses.error },
        { data: optimizer.data, error: optimizer.error },
      ),
    [statuses.data, statuses.error, optimizer.data, optimizer.error],
  );
  const shown = useMemo(
    () => shownInstances(all ?? [], filters, sort, joined),
    [all, filters, sort, joined],
  );
  const counts = useMemo(() => chipCounts(all ?? [], joined), [all, joined]);
  const vpcs = useMemo(
    () => distinctSorted((all ?? []).map((r) => r.vpcId)),
    [all],
  );
  const types = useMemo(
    () => distinctSorted((all ?? []).map((r) => r.instanceType)),
    [all],
  );

  // The selection keeps only ids still shown.
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const shownIds = useMemo(
    () => new Set(shown.map((r) => r.instanceId)),
    [shown],
  );
  const visibleSelection = useMemo(
    () => new Set([...selected].filter((id) => shownIds.has(id))),
    [selected, shownIds],
  );
  if (visibleSelection.size !== selected.size) setSelected(visibleSelection);

  const shownRow = all?.find((r) => r.instanceId === settings.selectedId);

  const reload = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: ["ec2-live", region] });
    void queryClient.invalidateQueries({
      queryKey: ["ec2-live-status", region],
    });
  }, [queryClient, region]);

  // Actions: the dialog sends exactly the ids it lists when the user confirms.
  const clearSelection = useCallback(() => setSelected(new Set()), []);
  const runAction = useCallback(
    (action: InstanceAction, ids: string[]) =>
      runInstanceAction(keys, region, ids, action),
    [keys, region],
  );
  const { pending, setPending, busy, confirm } = useInstanceAction(
    runAction,
    reload,
    clearSelection,
  );

  // Export.
  const exportCsv = async () => {
    try {
      const name = exportFileName(
        "ec2-instances",
        `${identity?.Account || "account"}-${region}`,
        "csv",
      );
      await saveTextWithDialog(
        name,
        toCsv(csvRows(shown, joined)),
        "csv",
        "CSV",
      );
    } catch (error) {
      void log.error(`Export failed: ${errorText(error)}`);
      toast({
        title: "Export failed",
        description: errorText(error),
        variant: "destructive",
      });
    }
  };

  // Favourites.
  const favorites = useEc2Favorites();
  const [editing, setEditing] = useState<InstanceRow | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const starred = useCallback(
    (id: string) => favorites.byInstance.has(id),
    [favorites.byInstance],
  );
  const favoriteOf = (row: InstanceRow) =>
    toEc2Favorite(row, adviceOf(joined, row), identity, region);
  // The row being starred shows the spinner; the other stars stay as they are.
  const [starring, setStarring] = useState<string | null>(null);
  const star = async (row: InstanceRow) => {
    if (starred(row.instanceId)) {
      setEditing(row);
      return;
    }
    setStarring(row.instanceId);
    await favorites.save("single", "Could not add to favorites", [
      favoriteOf(row),
    ]);
    setStarring(null);
  };
  const shownStarred = shown.filter((r) => starred(r.instanceId));

  return (
    <div className="flex h-full min-h-0 flex-col p-2">
      <SplitPanes
        storageKey="ec2-explorer-split"
        defaultPercent={50}
        gripLabel="Resize the instance list"
        keepTop
        keepBottom
        top={
          <InstanceList
            settings={settings}
            all={all}
            shown={shown}
            joined={joined}
            counts={counts}
            vpcs={vpcs}
            types={types}
            loading={instances.isLoading}
            error={instances.error}
            reloading={instances.isFetching || statuses.isFetching}
            optimizerFailed={!!optimizer.error}
            selected={visibleSelection}
            setSelected={setSelected}
            onRefresh={reload}
            onCsv={() => void exportCsv()}
            onBulkFavorites={() => setBulkOpen(true)}
            onReset={() => {
              settings.clearFilters();
              settings.setSort({ key: "", desc: false });
              setSelected(new Set());
            }}
            starred={starred}
            starBusy={(id) => favorites.busy !== null && starring === id}
            onStar={(row) => void star(row)}
            onAction={(action, ids) => setPending({ action, ids })}
          />
        }
        bottom={
          <InstanceDetails
            row={shownRow}
            status={
              shownRow ? joined.statuses.get(shownRow.instanceId) : undefined
            }
            advice={shownRow ? adviceOf(joined, shownRow) : undefined}
            adviceLoading={optimizer.isLoading}
            adviceError={optimizer.error}
            region={region}
            keys={keys}
            starred={!!shownRow && starred(shownRow.instanceId)}
            starBusy={favorites.busy === "single"}
            onStar={(row) => void star(row)}
            onAction={(action, ids) => setPending({ action, ids })}
            onClose={() => settings.setSelectedId(null)}
          />
        }
      />
      {pending ? (
        <ActionDialog
          pending={pending}
          rows={all ?? []}
          busy={busy}
          onChange={setPending}
          onCancel={() => setPending(null)}
          onConfirm={(action, ids) => void confirm(action, ids)}
        />
      ) : null}
      <Ec2FavoriteDialogs
        favorites={favorites}
        editing={editing}
        setEditing={setEditing}
        bulkOpen={bulkOpen}
        setBulkOpen={setBulkOpen}
        shown={shown}
        shownStarred={shownStarred}
        region={region}
        favoriteOf={favoriteOf}
      />
    </div>
  );
}
