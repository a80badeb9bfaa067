import { useQueryClient } from "@tanstack/react-query";
import { Inbox } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef } from "react";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName, toCsv } from "../../lib/format";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import { toast } from "../../lib/toast";
import type { AwsKeys } from "../signer";
import { AccountTabsFrame } from "../tabs/AccountTabsFrame";
import { useAccountSession, useTabMemory } from "../tabs/AccountScope";
import { useInventory, useOldestAges, useQueueCounts } from "./api";
import {
  chipCounts,
  csvRows,
  mergeCounts,
  NAMESPACE,
  shownQueues,
} from "./model";
import { QueueDetail } from "./QueueDetail";
import { QueueList } from "./QueueList";
import type { PolledMessage } from "./types";
import { useSqsSettings } from "./useSqsSettings";

export function SqsScreen() {
  return (
    <AccountTabsFrame
      namespace={NAMESPACE}
      toolName="SQS"
      icon={<Inbox size={32} />}
      fillHeight
    >
      {(keys) => <SqsExplorer keys={keys} />}
    </AccountTabsFrame>
  );
}

export type PolledMap = Record<string, PolledMessage[]>;

export function SqsExplorer({ keys }: { keys: AwsKeys }) {
  const session = useAccountSession();
  const settings = useSqsSettings();
  const { region, selected } = settings;
  const queryClient = useQueryClient();
  const inventory = useInventory(
    keys,
    region,
    selected ? false : settings.autoRefresh,
  );
  const { reportFailure } = session;
  useEffect(() => {
    if (inventory.error) reportFailure(inventory.error);
  }, [inventory.error, reportFailure]);

  const all = inventory.data?.queues;
  const withMessages = useMemo(
    () =>
      (all ?? [])
        .filter((q) => q.available + q.inFlight > 0)
        .map((q) => q.name)
        .sort(),
    [all],
  );
  const ages = useOldestAges(keys, region, withMessages);
  const ageMap = useMemo(() => ages.data ?? {}, [ages.data]);
  const warnings = [
    ...(inventory.data?.warnings ?? []),
    ...(ages.error
      ? [
          `Oldest-message ages unavailable (needs cloudwatch:GetMetricData): ${errorText(ages.error)}`,
        ]
      : []),
  ];
  const shown = useMemo(
    () => shownQueues(all ?? [], settings.filters, settings.sort, ageMap),
    [all, settings.filters, settings.sort, ageMap],
  );
  const counts = useMemo(() => chipCounts(all ?? []), [all]);

  const record = all?.find((q) => q.url === selected);
  const countsQuery = useQueueCounts(
    keys,
    region,
    selected ?? "",
    settings.detailRefresh,
    !!record && !record.error,
  );
  const merged = record
    ? mergeCounts(
        record,
        countsQuery.data,
        countsQuery.dataUpdatedAt,
        inventory.dataUpdatedAt,
      )
    : undefined;

  // A reload that no longer holds the open queue closes it.
  const loaded = inventory.data !== undefined;
  useEffect(() => {
    if (loaded && selected && !record) settings.setSelected(null);
  }, [loaded, selected, record, settings]);

  const [polled, setPolled] = useTabMemory<PolledMap>("polled", {});
  const polledRef = useRef(polled);
  polledRef.current = polled;
  const setPolledFor = useCallback(
    (url: string, list: PolledMessage[]) =>
      setPolled({ ...polledRef.current, [url]: list }),
    [setPolled],
  );

  const reloadInventory = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: ["sqs_inventory", region] });
    void queryClient.invalidateQueries({
      queryKey: ["sqs_oldest_ages", region],
    });
  }, [queryClient, region]);
  const reloadCounts = useCallback(() => {
    if (selected)
      void queryClient.invalidateQueries({
        queryKey: ["sqs_queue_counts", region, selected],
      });
  }, [queryClient, region, selected]);

  const openQueue = useCallback(
    (by: { url?: string; arn?: string; name?: string }) => {
      const found = (all ?? []).find(
        (q) =>
          (by.url && q.url === by.url) ||
          (by.arn && q.arn === by.arn) ||
          (by.name && q.name === by.name),
      );
      if (found) settings.setSelected(found.url);
    },
    [all, settings],
  );

  const exportCsv = async () => {
    try {
      const account = session.credential?.identity?.Account;
      const name = exportFileName(
        "sqs-queues",
        account ? `${account}-${region}` : "account",
        "csv",
      );
      await saveTextWithDialog(
        name,
        toCsv(csvRows(shown, ageMap)),
        "csv",
        "CSV",
      );
    } catch (e) {
      toast({
        title: "Export failed",
        description: errorText(e),
        variant: "destructive",
      });
      log.error(`Export failed: ${errorText(e)}`);
    }
  };

  if (selected) {
    return (
      <QueueDetail
        keys={keys}
        region={region}
        queue={merged}
        loading={inventory.isPending}
        all={all ?? []}
        age={merged ? ageMap[merged.name] : undefined}
        settings={settings}
        polled={polled[selected] ?? []}
        setPolled={(list) => setPolledFor(selected, list)}
        onOpen={openQueue}
        onReload={() => {
          reloadInventory();
          reloadCounts();
        }}
        onReloadCounts={reloadCounts}
      />
    );
  }
  return (
    <QueueList
      settings={settings}
      all={all}
      shown={shown}
      ages={ageMap}
      counts={counts}
      warnings={warnings}
      loading={inventory.isPending}
      reloading={inventory.isFetching || ages.isFetching}
      error={inventory.error}
      onRefresh={reloadInventory}
      onCsv={() => void exportCsv()}
      onOpen={(url) => openQueue({ url })}
    />
  );
}
