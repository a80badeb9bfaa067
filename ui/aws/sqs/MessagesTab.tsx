import { clsx } from "clsx";
import { Info, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName } from "../../lib/format";
import { errorText } from "../../lib/ipc";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Popover } from "../../lib/components/Popover";
import { Spinner } from "../../lib/components/Spinner";
import { toastError } from "../../lib/toast";
import { ToneBadge } from "../../shell/kit";
import type { AwsKeys } from "../signer";
import { changeVisibility, deleteMessages, receive } from "./api";
import { DeleteMessagesDialog } from "./dialogs/DeleteMessagesDialog";
import { ResultsDialog } from "./dialogs/ResultsDialog";
import { MessageDetail } from "./MessageDetail";
import { MessageTable } from "./MessageTable";
import {
  errorHint,
  grouped,
  longDuration,
  mergePolled,
  messageMatches,
  pollParams,
  roleOf,
} from "./model";
import type { ActionResult, PolledMessage, SqsQueue } from "./types";
import { useToolSetting } from "./useSqsSettings";

export type MessagesTabProps = {
  keys: AwsKeys;
  region: string;
  queue: SqsQueue;
  all: SqsQueue[];
  polled: PolledMessage[];
  setPolled: (list: PolledMessage[]) => void;
  onOpen: (by: { arn?: string }) => void;
  onChanged: () => void;
};

type PollSummary =
  | { error: string }
  | { received: number; again: number; seconds: number }
  | null;

const digits = (limit: number) => (text: string) =>
  text.replace(/\D/g, "").slice(0, limit);

// Ticks once a second while any listed message is held, so countdowns move.
function useNow(active: boolean) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [active]);
  return now;
}

export function MessagesTab(props: MessagesTabProps) {
  const { keys, region, queue: q, polled, setPolled } = props;
  const [maxText, setMaxText] = useToolSetting("poll-max", "10");
  const [durationText, setDurationText] = useToolSetting("poll-duration", "5");
  const [hideText, setHideText] = useToolSetting("poll-visibility", "");
  const params = pollParams(
    maxText,
    durationText,
    hideText,
    q.visibilityTimeout,
  );
  const [busy, setBusy] = useState(false);
  const [summary, setSummary] = useState<PollSummary>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [results, setResults] = useState<{
    title: string;
    results: ActionResult[];
  } | null>(null);
  const [deleting, setDeleting] = useState<PolledMessage[] | null>(null);
  const now = useNow(polled.some((m) => m.visibleAt > Date.now()));
  const held = (m: PolledMessage) => m.visibleAt > now;
  const shown = useMemo(
    () => polled.filter((m) => messageMatches(m, search)),
    [polled, search],
  );
  const selection = polled.filter((m) => ticked.has(m.messageId) && held(m));
  const open = polled.find((m) => m.messageId === openId);

  const poll = async () => {
    setBusy(true);
    const started = Date.now();
    try {
      const got = await receive(
        keys,
        region,
        q.url,
        params.max,
        params.duration,
        params.hide,
      );
      const { list, again } = mergePolled(polled, got);
      setPolled(list);
      setSummary({
        received: got.length,
        again,
        seconds: Math.round((Date.now() - started) / 1000),
      });
      if (got.length > 0 && !open) setOpenId(got[0].messageId);
    } catch (e) {
      setSummary({ error: errorText(e) });
    } finally {
      setBusy(false);
      props.onChanged();
    }
  };

  const visibility = async (messages: PolledMessage[], seconds: number) => {
    const title = seconds === 0 ? "Return to queue" : "Hold longer";
    let answer: ActionResult[];
    try {
      answer = await changeVisibility(keys, region, q.url, messages, seconds);
    } catch (e) {
      answer = messages.map((m) => ({
        id: m.messageId,
        ok: false,
        error: errorText(e),
      }));
    }
    const ok = new Set(answer.filter((r) => r.ok).map((r) => r.id));
    const at = Date.now() + seconds * 1000;
    setPolled(
      polled.map((m) => (ok.has(m.messageId) ? { ...m, visibleAt: at } : m)),
    );
    setTicked(new Set());
    if (answer.some((r) => !r.ok)) setResults({ title, results: answer });
    props.onChanged();
  };

  const remove = async (messages: PolledMessage[]) => {
    let answer: ActionResult[];
    try {
      answer = await deleteMessages(keys, region, q.url, messages);
    } catch (e) {
      answer = messages.map((m) => ({
        id: m.messageId,
        ok: false,
        error: errorText(e),
      }));
    }
    const gone = new Set(answer.filter((r) => r.ok).map((r) => r.id));
    setPolled(polled.filter((m) => !gone.has(m.messageId)));
    setTicked(new Set());
    setDeleting(null);
    if (answer.some((r) => !r.ok))
      setResults({ title: "Delete messages", results: answer });
    props.onChanged();
  };

  const exportJson = async () => {
    try {
      const rows = shown.map((m) => {
        const { receiptHandle, visibleAt, ...rest } = m;
        void receiptHandle;
        void visibleAt;
        return rest;
      });
      await saveTextWithDialog(
        exportFileName("sqs-messages", q.name, "json"),
        JSON.stringify(rows, null, 2),
        "json",
        "JSON",
      );
    } catch (e) {
      toastError("Export failed", e);
    }
  };

  const hide = longDuration(params.hide);
  const retention = longDuration(q.retentionSeconds);
  const none = "Tick one or more messages you still hold (in flight) first.";
  const status =
    summary === null
      ? `${grouped(q.available)} available to poll.`
      : "error" in summary
        ? `Poll failed: ${errorHint(summary.error) ?? summary.error}`
        : summary.received === 0
          ? `Last poll: no messages in ${summary.seconds} s (empty, delayed or held by other consumers).`
          : `Last poll: ${summary.received} message(s)${summary.again > 0 ? `, ${summary.again} received again` : ""}.`;

  return (
    <div className="flex h-full min-h-[480px] flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <label className="flex shrink-0 items-center gap-1 whitespace-nowrap text-xs">
          Max
          <Input
            className="h-7 w-14"
            value={maxText}
            title="Messages to receive, 1–100"
            onChange={(e) => setMaxText(digits(3)(e.target.value))}
            onBlur={() => setMaxText(String(params.max))}
          />
        </label>
        <label className="flex shrink-0 items-center gap-1 whitespace-nowrap text-xs">
          Poll for
          <Input
            className="h-7 w-14"
            value={durationText}
            title="Keep polling up to this many seconds, 1–120"
            onChange={(e) => setDurationText(digits(3)(e.target.value))}
            onBlur={() => setDurationText(String(params.duration))}
          />
          s
        </label>
        <label className="flex shrink-0 items-center gap-1 whitespace-nowrap text-xs">
          Hide for
          <Input
            className="h-7 w-20"
            value={hideText}
            placeholder={String(q.visibilityTimeout)}
            title="How long polled messages stay hidden from consumers. Empty = the queue's visibility timeout."
            onChange={(e) => setHideText(digits(5)(e.target.value))}
          />
          s
        </label>
        <Button size="sm" onClick={() => void poll()} disabled={busy}>
          {busy ? (
            <>
              <Spinner size={12} /> Polling ≤ {Math.max(1, params.bound)} s…
            </>
          ) : (
            "Poll"
          )}
        </Button>
        <Popover
          trigger={
            <Button
              size="sm"
              variant="ghost"
              aria-label="What a poll does to messages"
              title="What a poll does to messages"
            >
              <Info size={14} />
            </Button>
          }
        >
          <div className="max-w-lg space-y-2 text-xs">
            <p>A poll here is a real ReceiveMessage.</p>
            <table className="w-full">
              <thead>
                <tr className="text-left">
                  <th>Event</th>
                  <th>What happens</th>
                  <th>Receive count</th>
                </tr>
              </thead>
              <tbody>
                <tr>
                  <td>Poll, then Delete</td>
                  <td>Removed for good</td>
                  <td>—</td>
                </tr>
                <tr>
                  <td>Poll, no delete (time runs out)</td>
                  <td>Back in the queue after {hide}</td>
                  <td>+1 (counted at the receive)</td>
                </tr>
                <tr>
                  <td>Return to queue</td>
                  <td>Back in the queue at once</td>
                  <td>+1 on the next receive</td>
                </tr>
                <tr>
                  <td>Hold longer</td>
                  <td>Hidden {hide} more from now</td>
                  <td>unchanged</td>
                </tr>
                {q.redrive ? (
                  <tr>
                    <td>
                      Receive with count already {q.redrive.maxReceiveCount}
                    </td>
                    <td>Moved to {q.redrive.dlqName}, not delivered</td>
                    <td>stays {q.redrive.maxReceiveCount}</td>
                  </tr>
                ) : (
                  <tr>
                    <td>No DLQ configured</td>
                    <td>Redelivered again and again</td>
                    <td>keeps growing</td>
                  </tr>
                )}
                <tr>
                  <td>Retention reached</td>
                  <td>Deleted silently ({retention} after send)</td>
                  <td>—</td>
                </tr>
                <tr>
                  <td>Purge</td>
                  <td>All deleted, in flight included</td>
                  <td>—</td>
                </tr>
              </tbody>
            </table>
            {q.fifo ? (
              <p>
                FIFO: an in-flight message blocks the rest of its message group
                until it is deleted or visible again.
              </p>
            ) : null}
            <p>
              Deleting needs the receipt handle of the latest receive, so only
              messages still hidden by your poll can be deleted or returned from
              here.
            </p>
          </div>
        </Popover>
        <ContextBadges queue={q} hide={params.hide} />
      </div>
      <p role="status" className="text-xs text-muted-foreground">
        {status}
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <span className="relative">
          <Input
            className="h-7 w-64 pr-6"
            placeholder="Search polled messages"
            aria-label="Search polled messages"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search ? (
            <button
              type="button"
              aria-label="Clear search"
              className="absolute right-1 top-1.5"
              onClick={() => setSearch("")}
            >
              <X size={14} />
            </button>
          ) : null}
        </span>
        <ToneBadge tone={selection.length > 0 ? "sky" : "muted"}>
          {selection.length} selected
        </ToneBadge>
        <Button
          size="sm"
          variant="outline"
          disabled={selection.length === 0}
          title={`Return to queue: Ends your hold now: the message is visible to consumers again right away instead of after "Hide for". Nothing is deleted; its receive count goes up on its next receive.${selection.length === 0 ? ` ${none}` : ""}`}
          onClick={() => void visibility(selection, 0)}
        >
          Return to queue
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={selection.length === 0}
          title={`Hold ${hide} longer: Restarts your hold from now, so consumers do not get the message while you are still looking at it. The receive count does not change.${selection.length === 0 ? ` ${none}` : ""}`}
          onClick={() => void visibility(selection, params.hide)}
        >
          Hold longer
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={selection.length === 0}
          title={`Removes the message from the queue for good. Only messages you still hold (not yet returned) can be deleted, because SQS needs the receipt handle of the latest receive.${selection.length === 0 ? ` ${none}` : ""}`}
          onClick={() => setDeleting(selection)}
        >
          Delete
        </Button>
        <Button
          size="sm"
          variant="ghost"
          disabled={!polled.some((m) => !held(m))}
          title="Tidies this list only: removes messages whose hold has ended (they are back in the queue). Nothing changes in AWS."
          onClick={() => setPolled(polled.filter(held))}
        >
          Clear returned
        </Button>
        <Button
          size="sm"
          variant="ghost"
          disabled={shown.length === 0}
          title="Export JSON: Saves the listed messages (body, attributes, receive counts) to a file. Receipt handles are left out."
          onClick={() => void exportJson()}
        >
          JSON
        </Button>
      </div>
      <div className="grid min-h-0 flex-1 grid-rows-[45%_55%] gap-2">
        <MessageTable
          rows={shown}
          queue={q}
          now={now}
          ticked={ticked}
          setTicked={setTicked}
          openId={openId}
          onOpen={setOpenId}
          empty={
            polled.length === 0
              ? "Nothing polled yet. Poll to receive messages; they stay listed after they return to the queue."
              : "No polled message matches the search."
          }
        />
        {open ? (
          <MessageDetail
            message={open}
            queue={q}
            all={props.all}
            now={now}
            hide={params.hide}
            onOpen={props.onOpen}
            onReturn={() => void visibility([open], 0)}
            onHold={() => void visibility([open], params.hide)}
            onDelete={() => setDeleting([open])}
          />
        ) : (
          <p className="text-sm text-muted-foreground">
            Click a message ID to see its body, attributes and what happens to
            it next.
          </p>
        )}
      </div>
      {deleting ? (
        <DeleteMessagesDialog
          queue={q}
          messages={deleting}
          onCancel={() => setDeleting(null)}
          onConfirm={() => remove(deleting)}
        />
      ) : null}
      {results ? (
        <ResultsDialog
          title={results.title}
          results={results.results}
          onClose={() => setResults(null)}
        />
      ) : null}
    </div>
  );
}

function ContextBadges({ queue: q, hide }: { queue: SqsQueue; hide: number }) {
  const retention = longDuration(q.retentionSeconds);
  const badges = [];
  if (q.redrive) {
    const max = q.redrive.maxReceiveCount;
    badges.push(
      <ToneBadge
        key="dlq"
        tone={max <= 1 ? "rose" : max <= 3 ? "amber" : "muted"}
        title={`A poll here counts towards maxReceiveCount (${max}). A message already received ${max} time(s) is moved to ${q.redrive.dlqName} on its next receive instead of being delivered.`}
      >
        Each poll is a receive · DLQ after {max}
      </ToneBadge>,
    );
  } else if (roleOf(q) !== "dlq") {
    badges.push(
      <ToneBadge
        key="nodlq"
        title={`Without a dead-letter queue nothing is ever moved: a message you poll and do not delete comes back after the visibility timeout and is redelivered until it expires (${retention} after it was sent).`}
      >
        No DLQ · undeleted messages return after {longDuration(hide)}
      </ToneBadge>,
    );
  }
  if (roleOf(q) === "dlq") {
    badges.push(
      <ToneBadge
        key="isdlq"
        tone="sky"
        title="These messages failed in the source queue. Inspect them here, then delete them or use Redrive to send them back once the consumer is fixed."
      >
        DLQ of {q.dlqSources.join(", ")}
      </ToneBadge>,
    );
  }
  if (q.fifo) {
    badges.push(
      <ToneBadge
        key="fifo"
        tone="amber"
        title="While a message is in flight, SQS delivers no other message of its group. Polling here stalls those groups for consumers until you delete them, return them to the queue, or the visibility timeout passes."
      >
        FIFO · polling locks message groups
      </ToneBadge>,
    );
  }
  if (q.triggers.length > 0) {
    badges.push(
      <ToneBadge
        key="lambda"
        tone="amber"
        title="You compete with the trigger's pollers: you may receive nothing, and what you receive is hidden from the function until it becomes visible again (with a receive count one higher)."
      >
        λ {q.triggers.map((t) => t.functionName).join(", ")} consumes this queue
      </ToneBadge>,
    );
  }
  if (hide < q.visibilityTimeout) {
    badges.push(
      <ToneBadge
        key="short"
        tone="amber"
        title="Shorter than the queue default: polled messages come back to consumers sooner, and the poll stops before then."
      >
        Hidden {longDuration(hide)} only
      </ToneBadge>,
    );
  }
  if (q.delayed > 0) {
    badges.push(
      <ToneBadge
        key="delayed"
        title="Delayed messages cannot be received until their delay ends."
      >
        {grouped(q.delayed)} delayed
      </ToneBadge>,
    );
  }
  return <span className={clsx("flex flex-wrap gap-1")}>{badges}</span>;
}
