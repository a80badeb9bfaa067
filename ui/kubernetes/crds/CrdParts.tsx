import { useEffect, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import { withNetworkRetry } from "../../lib/network";
import type { ConnectionSpec } from "../clusterModel";
import type { ObjectEvent } from "../EventsList";
import { TONE_TEXT, ageText, timeAgoText } from "../formats";
import { Block } from "../workloads/DetailParts";
import type { ConditionView, PrinterCell, PrinterColumn } from "./crdModel";
import { conditionTone, crStatusTone, isStatusLike } from "./crdModel";

// A text coloured by the status colour rule.
export function StatusText({ text }: { text: string | null | undefined }) {
  if (!text) return <>{"\u2013"}</>;
  const tone = crStatusTone(text);
  return <span className={tone ? TONE_TEXT[tone] : undefined}>{text}</span>;
}

// One printer-column cell: an age for dates (timestamp as tooltip), else its text.
export function CellView({
  column,
  cell,
}: {
  column: Pick<PrinterColumn, "name" | "columnType">;
  cell: PrinterCell | undefined;
}) {
  if (!cell || (cell.text === null && cell.number === null))
    return <>{"\u2013"}</>;
  if (column.columnType === "date") {
    return (
      <span title={cell.text ?? undefined}>
        {cell.number === null ? (cell.text ?? "\u2013") : ageText(cell.number)}
      </span>
    );
  }
  if (isStatusLike(column as PrinterColumn))
    return <StatusText text={cell.text} />;
  return <>{cell.text ?? "\u2013"}</>;
}

export function Conditions({
  conditions,
  title = "Conditions",
}: {
  conditions: ConditionView[];
  title?: string;
}) {
  return (
    <Block title={title}>
      {conditions.length === 0 ? (
        <p className="text-sm text-muted-foreground">No conditions reported.</p>
      ) : (
        <ul className="flex flex-col gap-1 text-sm">
          {conditions.map((c) => (
            <li key={c.conditionType}>
              <span className="font-medium">{c.conditionType}</span>{" "}
              <span
                className={TONE_TEXT[conditionTone(c.conditionType, c.status)]}
              >
                {c.status}
              </span>
              {c.reason ? (
                <span className="text-muted-foreground"> · {c.reason}</span>
              ) : null}
              {c.lastTransitionSecondsAgo !== null ? (
                <span
                  className="ml-2 text-xs text-muted-foreground"
                  title={c.lastTransition ?? undefined}
                >
                  {timeAgoText(c.lastTransitionSecondsAgo)}
                </span>
              ) : null}
              {c.message ? (
                <p className="text-xs text-muted-foreground">{c.message}</p>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </Block>
  );
}

// The events of an object once its detail (uid) is known; a failure gives none.
export function useObjectEvents(
  connection: ConnectionSpec | null,
  args: { apiKind: string; namespace: string; name: string },
  uid: string | null | undefined,
): ObjectEvent[] | null {
  const [events, setEvents] = useState<ObjectEvent[] | null>(null);
  const { apiKind, namespace, name } = args;
  useEffect(() => {
    if (!connection || uid === undefined) return;
    let cancelled = false;
    setEvents(null);
    withNetworkRetry(() =>
      invoke<ObjectEvent[]>("k8s_crd_events", {
        connection,
        apiKind,
        namespace,
        name,
        uid: uid || null,
      }),
    )
      .then((list) => !cancelled && setEvents(list))
      .catch(() => !cancelled && setEvents([]));
    return () => {
      cancelled = true;
    };
  }, [connection, apiKind, namespace, name, uid]);
  return events;
}

// The raw JSON of an object while `wanted`, read again on each new visit (`visit`).
export function useRawObject(
  command: string,
  args: Record<string, unknown> | null,
  wanted: boolean,
  visit: number,
) {
  const [raw, setRaw] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const key = JSON.stringify(args);
  useEffect(() => {
    if (!wanted || !args) return;
    let cancelled = false;
    setError(null);
    invoke<string>(command, args)
      .then((text) => !cancelled && setRaw(text))
      .catch((e: unknown) => {
        if (cancelled) return;
        setRaw(null);
        setError(errorText(e));
      });
    return () => {
      cancelled = true;
    };
    // `key` stands for `args`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [command, key, wanted, visit]);
  return { raw, error };
}
