import { clsx } from "clsx";
import { ArrowLeft, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { AwsErrorCard } from "../../lib/AwsErrorCard";
import { reindentJson } from "../../lib/jsonText";
import { Button } from "../../lib/components/Button";
import { Select } from "../../lib/components/Select";
import { Panel, PanelHeader, ToneBadge } from "../../shell/kit";
import type { AwsKeys } from "../signer";
import { JsonViewer } from "./JsonViewer";
import { MessagesTab } from "./MessagesTab";
import { MonitoringTab } from "./MonitoringTab";
import { OverviewTab } from "./OverviewTab";
import { PurgeDialog } from "./dialogs/PurgeDialog";
import { RedriveDialog } from "./dialogs/RedriveDialog";
import { SendDialog } from "./dialogs/SendDialog";
import { SettingsDialog } from "./dialogs/SettingsDialog";
import { roleOf } from "./model";
import type { PolledMessage, SqsQueue } from "./types";
import type { Period, SqsSettings } from "./useSqsSettings";
import { PERIODS, useToolSetting } from "./useSqsSettings";

export type DialogKind = "send" | "settings" | "redrive" | "purge" | null;

export type QueueDetailProps = {
  keys: AwsKeys;
  region: string;
  queue: SqsQueue | undefined;
  loading: boolean;
  all: SqsQueue[];
  age: number | undefined;
  settings: SqsSettings;
  polled: PolledMessage[];
  setPolled: (list: PolledMessage[]) => void;
  onOpen: (by: { url?: string; arn?: string; name?: string }) => void;
  onReload: () => void;
  onReloadCounts: () => void;
};

const TABS: [string, string][] = [
  ["overview", "Overview"],
  ["messages", "Messages"],
  ["monitoring", "Monitoring"],
  ["policy", "Access policy"],
  ["raw", "Raw JSON"],
];

function prettyPolicy(policy: string): string {
  return reindentJson(policy) ?? policy;
}

export function QueueDetail(props: QueueDetailProps) {
  const { queue: q, settings, keys, region } = props;
  const queryClient = useQueryClient();
  const [tab, setTab] = useToolSetting("detail-tab", "overview");
  const [dialog, setDialog] = useState<DialogKind>(null);
  // Another queue forgets the open dialog.
  useEffect(() => setDialog(null), [settings.selected]);

  const refresh = () => {
    props.onReload();
    if (q) {
      void queryClient.invalidateQueries({
        queryKey: ["sqs_queue_tags", region, q.url],
      });
      void queryClient.invalidateQueries({
        queryKey: ["sqs_redrive_tasks", region, q.arn],
      });
      void queryClient.invalidateQueries({
        queryKey: ["sqs_metrics", region, q.name],
      });
    }
  };

  const isDlq = q ? roleOf(q) === "dlq" : false;
  const held = props.polled.filter((m) => m.visibleAt > Date.now()).length;
  let body;
  if (!q) {
    body = (
      <p className="p-6 text-sm text-muted-foreground">
        {props.loading
          ? "Loading queues…"
          : "Click a queue name above to see its details and messages."}
      </p>
    );
  } else if (q.error) {
    body = (
      <div className="p-3">
        <AwsErrorCard error={q.error} />
      </div>
    );
  } else {
    const high = q.findings.some((f) => f.severity === "high");
    const warn = q.findings.some((f) => f.severity === "warn");
    const current = TABS.some(([id]) => id === tab) ? tab : "overview";
    body = (
      <div className="flex min-h-0 flex-1 flex-col">
        <div
          role="tablist"
          aria-label="Queue details"
          className="flex gap-1 border-b border-border px-2"
        >
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={current === id}
              onClick={() => setTab(id)}
              className={clsx(
                "-mb-px flex items-center gap-1 border-b-2 px-3 py-1.5 text-sm",
                current === id
                  ? "border-primary font-semibold"
                  : "border-transparent text-muted-foreground",
              )}
            >
              {label}
              {id === "overview" && q.findings.length > 0 ? (
                <ToneBadge tone={high ? "rose" : warn ? "amber" : "sky"}>
                  {q.findings.length}
                </ToneBadge>
              ) : null}
              {id === "messages" && props.polled.length > 0
                ? ` (${props.polled.length})`
                : null}
            </button>
          ))}
        </div>
        <div
          role="tabpanel"
          aria-label={TABS.find(([id]) => id === current)?.[1]}
          className="min-h-0 flex-1 overflow-auto p-3"
        >
          {current === "overview" ? (
            <OverviewTab
              keys={keys}
              region={region}
              queue={q}
              all={props.all}
              age={props.age}
              held={held}
              onOpen={props.onOpen}
              onDialog={setDialog}
            />
          ) : current === "messages" ? (
            <MessagesTab
              keys={keys}
              region={region}
              queue={q}
              all={props.all}
              polled={props.polled}
              setPolled={props.setPolled}
              onOpen={props.onOpen}
              onChanged={props.onReloadCounts}
            />
          ) : current === "monitoring" ? (
            <MonitoringTab keys={keys} region={region} queue={q} />
          ) : current === "policy" ? (
            q.policy ? (
              <JsonViewer text={prettyPolicy(q.policy)} label="Access policy" />
            ) : (
              <p className="text-sm text-muted-foreground">
                No access policy: only identities in this account whose IAM
                policies allow it can use the queue.
              </p>
            )
          ) : (
            <JsonViewer
              text={JSON.stringify(q, null, 2)}
              label="Queue record"
            />
          )}
        </div>
        <SendDialog
          open={dialog === "send"}
          onClose={() => setDialog(null)}
          keys={keys}
          region={region}
          queue={q}
          onSent={props.onReloadCounts}
        />
        <SettingsDialog
          open={dialog === "settings"}
          onClose={() => setDialog(null)}
          keys={keys}
          region={region}
          queue={q}
          all={props.all}
          onSaved={props.onReload}
        />
        {isDlq ? (
          <RedriveDialog
            open={dialog === "redrive"}
            onClose={() => setDialog(null)}
            keys={keys}
            region={region}
            queue={q}
            all={props.all}
            onStarted={props.onReload}
          />
        ) : null}
        <PurgeDialog
          open={dialog === "purge"}
          onClose={() => setDialog(null)}
          keys={keys}
          region={region}
          queue={q}
          held={held}
          onPurged={() => {
            props.setPolled([]);
            props.onReload();
          }}
        />
      </div>
    );
  }

  return (
    <Panel>
      <PanelHeader
        nameTitle
        icon={
          <Button
            size="sm"
            variant="ghost"
            title="Back to the queue list"
            onClick={() => settings.setSelected(null)}
          >
            <ArrowLeft size={14} /> Queues
          </Button>
        }
        title={
          <span className="font-mono">{q ? q.name : "Loading queue…"}</span>
        }
        leading={
          q ? (
            <div className="flex flex-wrap items-center gap-1">
              {q.fifo ? (
                <ToneBadge tone="violet">FIFO</ToneBadge>
              ) : (
                <ToneBadge>Standard</ToneBadge>
              )}
              {isDlq ? <ToneBadge tone="violet">DLQ</ToneBadge> : null}
            </div>
          ) : null
        }
      >
        <Button
          size="sm"
          variant="outline"
          title="Reload this queue's settings, counts and the open tab"
          onClick={refresh}
        >
          <RefreshCw size={12} /> Refresh
        </Button>
        <Select
          value={settings.detailRefresh}
          onValueChange={(v) => settings.setDetailRefresh(v as Period)}
          options={PERIODS}
          title="Reload this queue's message counts on a timer"
          ariaLabel="Counts auto-refresh"
          className="shrink-0 whitespace-nowrap"
        />
        <Button
          size="sm"
          variant="outline"
          disabled={!q || !!q.error}
          onClick={() => setDialog("send")}
        >
          Send
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={!q || !!q.error}
          onClick={() => setDialog("settings")}
        >
          Settings
        </Button>
        {isDlq ? (
          <Button
            size="sm"
            variant="outline"
            title="Move this DLQ's messages back to their source queue(s)"
            onClick={() => setDialog("redrive")}
          >
            Redrive
          </Button>
        ) : null}
        <Button
          size="sm"
          variant="outline"
          disabled={!q || !!q.error}
          onClick={() => setDialog("purge")}
        >
          Purge
        </Button>
      </PanelHeader>
      {body}
    </Panel>
  );
}
