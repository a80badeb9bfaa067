import { clsx } from "clsx";
import { CopyButton } from "../../lib/CopyButton";
import type { GridColumn } from "../../shell/kit";
import { GridHeader, ToneBadge, useGridColumns } from "../../shell/kit";
import { useVirtualRows, virtualRowStyle } from "../../lib/virtualRows";
import {
  envelopeOf,
  expiryOf,
  longDuration,
  oneLine,
  receiveBadge,
  shortDuration,
} from "./model";
import type { PolledMessage, SqsQueue } from "./types";

const COLUMNS: GridColumn[] = [
  { key: "select", width: 24, min: 24 },
  { key: "id", width: 150 },
  { key: "body", width: 260, min: 100 },
  { key: "receives", width: 80 },
  { key: "visible", width: 92 },
  { key: "sent", width: 76 },
  { key: "expires", width: 76 },
  { key: "group", width: 110 },
];

const ROW_HEIGHT = 30;

export type MessageTableProps = {
  rows: PolledMessage[];
  queue: SqsQueue;
  now: number;
  ticked: ReadonlySet<string>;
  setTicked: (ids: Set<string>) => void;
  openId: string | null;
  onOpen: (id: string) => void;
  empty: string;
};

export function MessageTable({
  rows,
  queue: q,
  now,
  ticked,
  setTicked,
  openId,
  onOpen,
  empty,
}: MessageTableProps) {
  const { scroller, virtual } = useVirtualRows(rows.length, ROW_HEIGHT);
  const grid = useGridColumns("sqs-messages", COLUMNS);
  const heldIds = rows.filter((m) => m.visibleAt > now).map((m) => m.messageId);
  const allTicked = heldIds.length > 0 && heldIds.every((id) => ticked.has(id));
  const dlq = q.redrive?.dlqName ?? "";
  return (
    <div
      ref={scroller}
      role="grid"
      aria-label="Polled messages"
      className="min-h-0 overflow-auto rounded-md border border-border"
    >
      <div style={{ minWidth: grid.minWidth }}>
        <GridHeader grid={grid}>
          {[
            <input
              key="all"
              type="checkbox"
              aria-label="Tick all held messages"
              disabled={heldIds.length === 0}
              checked={allTicked}
              onChange={() =>
                setTicked(allTicked ? new Set() : new Set(heldIds))
              }
            />,
            "Message ID",
            "Body",
            <span key="r" title="Receive count / maxReceiveCount">
              Receives
            </span>,
            "Visible in",
            "Sent",
            "Expires in",
            "Group",
          ]}
        </GridHeader>
        {rows.length === 0 ? (
          <p className="p-4 text-sm text-muted-foreground">{empty}</p>
        ) : (
          <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
            {virtual.getVirtualItems().map((item) => {
              const m = rows[item.index];
              const held = m.visibleAt > now;
              const badge = receiveBadge(m.receiveCount, q);
              const envelope = envelopeOf(m.body);
              const remaining = (m.visibleAt - now) / 1000;
              const expiry = expiryOf(m, q);
              return (
                <div
                  key={m.messageId}
                  role="row"
                  style={virtualRowStyle(grid.style, item.start, ROW_HEIGHT)}
                  className={clsx(
                    "items-center border-b border-border/50 text-sm",
                    !held && "opacity-60",
                    openId === m.messageId && "bg-primary/10",
                  )}
                >
                  <div role="gridcell" className="px-2">
                    <input
                      type="checkbox"
                      aria-label={`Tick ${m.messageId}`}
                      disabled={!held}
                      checked={ticked.has(m.messageId)}
                      onChange={() => {
                        const next = new Set(ticked);
                        if (next.has(m.messageId)) next.delete(m.messageId);
                        else next.add(m.messageId);
                        setTicked(next);
                      }}
                    />
                  </div>
                  <div
                    role="gridcell"
                    className="flex min-w-0 items-center gap-1 px-2"
                  >
                    <button
                      type="button"
                      className="truncate font-mono text-xs text-primary hover:underline"
                      onClick={() => onOpen(m.messageId)}
                    >
                      {m.messageId}
                    </button>
                    <CopyButton
                      text={m.messageId}
                      title="Copy message ID"
                      iconSize={12}
                    />
                  </div>
                  <div
                    role="gridcell"
                    className="flex min-w-0 items-center gap-1 px-2"
                    title={m.body.slice(0, 500)}
                  >
                    {envelope ? (
                      <ToneBadge tone="sky">{envelope.kind}</ToneBadge>
                    ) : null}
                    <span className="truncate">{oneLine(m.body, 200)}</span>
                  </div>
                  <div role="gridcell" className="px-2">
                    <ToneBadge tone={badge.tone} title={badge.explanation}>
                      {badge.text}
                      {badge.last ? " last" : ""}
                    </ToneBadge>
                  </div>
                  <div role="gridcell" className="px-2 text-xs">
                    {held ? (
                      <span
                        className={clsx(
                          remaining < 10 &&
                            "font-semibold text-rose-600 dark:text-rose-400",
                        )}
                      >
                        {longDuration(remaining)}
                      </span>
                    ) : badge.last ? (
                      <ToneBadge
                        tone="rose"
                        title={`Back in the queue: its next receive moves it to ${dlq}`}
                      >
                        → DLQ next
                      </ToneBadge>
                    ) : (
                      <ToneBadge title="Back in the queue: visible to consumers">
                        returned
                      </ToneBadge>
                    )}
                  </div>
                  <div
                    role="gridcell"
                    className="px-2 text-xs"
                    title={
                      m.sentTimestamp !== null
                        ? new Date(m.sentTimestamp).toLocaleString()
                        : undefined
                    }
                  >
                    {m.sentTimestamp !== null
                      ? shortDuration((now - m.sentTimestamp) / 1000)
                      : "—"}
                  </div>
                  <div
                    role="gridcell"
                    className={clsx(
                      "px-2 text-xs",
                      expiry !== null &&
                        expiry - now < 3600_000 &&
                        expiry > now &&
                        "font-semibold text-rose-600 dark:text-rose-400",
                    )}
                    title={
                      expiry !== null
                        ? `Deleted by retention at ${new Date(expiry).toLocaleString()}`
                        : "Unknown: a FIFO DLQ restarts the retention clock when a message moves in"
                    }
                  >
                    {expiry === null
                      ? "—"
                      : expiry <= now
                        ? "expired"
                        : shortDuration((expiry - now) / 1000)}
                  </div>
                  <div role="gridcell" className="truncate px-2 text-xs">
                    {m.groupId ?? "—"}
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
