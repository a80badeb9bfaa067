import { clsx } from "clsx";
import { Spinner } from "../lib/components/Spinner";
import { timeAgoText } from "./formats";

export interface ObjectEvent {
  level: string;
  reason: string;
  message: string;
  count: number;
  source: string | null;
  lastSeenSecondsAgo: number | null;
}

// The events of one object, newest first, or the note that Kubernetes keeps them briefly.
export function EventsList({
  events,
  subject = "object",
}: {
  events: ObjectEvent[] | null;
  subject?: string;
}) {
  if (events === null) return <Spinner />;
  if (events.length === 0) {
    return (
      <div className="text-sm text-muted-foreground">
        <p>No events recorded for this {subject}.</p>
        <p>Kubernetes only keeps events for about an hour by default.</p>
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-2 text-sm">
      {events.map((e, i) => (
        <li key={i} className="rounded-md border border-border p-2">
          <div className="flex flex-wrap items-center gap-2">
            <span
              className={clsx(
                "rounded px-1 text-xs",
                e.level === "Warning"
                  ? "bg-amber-100 text-amber-800"
                  : "bg-muted",
              )}
            >
              {e.level}
            </span>
            <span className="font-medium">{e.reason}</span>
            {e.count > 1 ? (
              <span className="text-muted-foreground">×{e.count}</span>
            ) : null}
            {e.source ? (
              <span className="text-muted-foreground">{e.source}</span>
            ) : null}
            <span className="ml-auto text-xs text-muted-foreground">
              {timeAgoText(e.lastSeenSecondsAgo)}
            </span>
          </div>
          <p className="mt-1">{e.message}</p>
        </li>
      ))}
    </ul>
  );
}
