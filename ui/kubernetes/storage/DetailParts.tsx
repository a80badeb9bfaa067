import { clsx } from "clsx";
import type { ReactNode } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Spinner } from "../../lib/components/Spinner";
import { ageText, timeAgoText } from "../formats";
import type { DetailBase, EventView, KindDef } from "./sectionModel";
import { createdText, sortedPairs } from "./sectionModel";

export type Fact = [string, ReactNode];

export function Facts({ rows }: { rows: Fact[] }) {
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
      {rows.map(([k, v]) => (
        <div key={k} className="contents">
          <dt className="text-muted-foreground">{k}</dt>
          <dd className="min-w-0 break-words">
            {v === "" || v === null || v === undefined ? "\u2014" : v}
          </dd>
        </div>
      ))}
    </dl>
  );
}

// The four facts every overview starts with.
export function commonFacts(kind: KindDef, d: DetailBase): Fact[] {
  return [
    ["Kind", kind.apiKind],
    ["Namespace", kind.clusterScoped ? "\u2014" : d.namespace],
    ["Age", ageText(d.ageSeconds)],
    ["Created", createdText(d.createdAt)],
  ];
}

export function Block({
  title,
  children,
}: {
  title: string;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

export function PairsBlock({
  title,
  map,
}: {
  title: string;
  map: Record<string, string> | null | undefined;
}) {
  const pairs = sortedPairs(map);
  return (
    <Block title={title}>
      {pairs.length === 0 ? (
        <p className="text-sm text-muted-foreground">{"<none>"}</p>
      ) : (
        <ul className="flex flex-col gap-1 font-mono text-xs">
          {pairs.map(([k, v]) => (
            <li key={k} className="flex items-start gap-1 break-all">
              <span>
                {k}={v}
              </span>
              <CopyButton text={`${k}=${v}`} iconSize={12} title="Copy" />
            </li>
          ))}
        </ul>
      )}
    </Block>
  );
}

export function LabelsAndAnnotations({ detail }: { detail: DetailBase }) {
  return (
    <>
      <PairsBlock title="Labels" map={detail.labels} />
      <PairsBlock title="Annotations" map={detail.annotations} />
    </>
  );
}

export function EventsList({
  events,
  note,
}: {
  events: EventView[] | null;
  note?: string;
}) {
  if (events === null) return <Spinner />;
  if (events.length === 0) {
    return (
      <div className="text-sm text-muted-foreground">
        <p>No events recorded for this object.</p>
        {note ? <p>{note}</p> : null}
      </div>
    );
  }
  return (
    <ul className="flex max-h-[560px] flex-col gap-2 overflow-auto text-sm">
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
            <span className="ml-auto text-xs text-muted-foreground">
              {e.lastSeen ? timeAgoText(e.lastSeenSecondsAgo) : "-"}
            </span>
          </div>
          <p className="mt-1">{e.message}</p>
        </li>
      ))}
    </ul>
  );
}
