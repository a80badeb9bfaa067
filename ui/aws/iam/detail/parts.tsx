// The building blocks of the IAM detail panes: cards, summary rows, the permission-aware error
// box, sections that fail alone, link chips and the tags table.
import { clsx } from "clsx";
import { AlertCircle, ExternalLink } from "lucide-react";
import type { ReactNode } from "react";
import { CopyButton } from "../../../lib/CopyButton";
import { Spinner } from "../../../lib/components/Spinner";
import { errorText } from "../../../lib/ipc";
import { PaneError } from "../../../lib/explorer";
import { keptLinesStyle } from "../../../lib/virtualRows";
import { WHOLE_NAME } from "../../../shell/kit";
import { useIam } from "../context";
import { lastPart, permissionText } from "../model";
import type { ListId, Section, Tag } from "../types";

export function Card({
  title,
  count,
  actions,
  children,
  id,
  label,
}: {
  title: ReactNode;
  count?: number;
  actions?: ReactNode;
  children: ReactNode;
  id?: string;
  label?: string;
}) {
  return (
    <section
      id={id}
      aria-label={label ?? (typeof title === "string" ? title : undefined)}
      className="rounded-lg border border-border bg-card"
    >
      <header className="flex min-h-9 flex-wrap items-center gap-2 border-b border-border px-3 py-1">
        <h3 className="min-w-0 truncate text-sm font-semibold">{title}</h3>
        {count !== undefined ? (
          <span className="rounded-full bg-muted px-2 text-xs tabular-nums text-muted-foreground">
            {count.toLocaleString()}
          </span>
        ) : null}
        <span className="ml-auto flex items-center gap-1">{actions}</span>
      </header>
      <div className="p-3 text-sm">{children}</div>
    </section>
  );
}

export type Row = {
  label: string;
  value: ReactNode;
  copy?: string;
};

export function SummaryRows({ rows }: { rows: Row[] }) {
  return (
    <dl className="grid grid-cols-[8.5rem_1fr] gap-x-3 gap-y-1.5">
      {rows.map((r) => (
        <div key={r.label} className="contents">
          <dt className="text-muted-foreground">{r.label}</dt>
          <dd className="flex min-w-0 items-center gap-1 break-all">
            <span className="min-w-0">{r.value}</span>
            {r.copy ? (
              <CopyButton
                text={r.copy}
                iconSize={12}
                title={`Copy ${r.label}`}
              />
            ) : null}
          </dd>
        </div>
      ))}
    </dl>
  );
}

// A destructive box; missing-permission failures name what could not be read.
export function ErrorBox({ error, what }: { error: unknown; what?: string }) {
  return (
    <div
      role="alert"
      className="flex items-start gap-2 rounded-md border border-destructive/40 bg-destructive/10 p-2 text-xs text-destructive"
    >
      <AlertCircle size={14} className="mt-0.5 shrink-0" />
      <span className="break-words">
        {permissionText(errorText(error), what)}
      </span>
    </div>
  );
}

// One part of a detail that was fetched apart and may have failed alone.
export function SectionPart<T>({
  section,
  what,
  children,
}: {
  section: Section<T>;
  what: string;
  children: (value: T) => ReactNode;
}) {
  if (section.error) return <ErrorBox error={section.error} what={what} />;
  if (section.value === null)
    return <span className="text-muted-foreground">Not available.</span>;
  return <>{children(section.value)}</>;
}

export function LinkChip({
  tab,
  target,
  label,
  icon,
}: {
  tab: ListId;
  target: string;
  label?: string;
  icon?: ReactNode;
}) {
  const { open } = useIam();
  return (
    <button
      type="button"
      title={`Open ${target}`}
      onClick={() => open(tab, target)}
      className="inline-flex max-w-full items-center gap-1 truncate rounded border border-border px-1.5 py-0.5 font-mono text-xs hover:bg-muted"
    >
      {icon ?? <ExternalLink size={11} />}
      <span className="truncate">{label ?? target}</span>
    </button>
  );
}

// A permissions boundary: a chip to its policy, labelled with the ARN's last part; "—" without.
export function BoundaryValue({ arn }: { arn: string | null }) {
  return arn ? (
    <LinkChip tab="policies" target={arn} label={lastPart(arn)} />
  ) : (
    <>—</>
  );
}

export function ChipList({
  tab,
  items,
  empty,
  icon,
}: {
  tab: ListId;
  items: string[];
  empty: string;
  icon?: ReactNode;
}) {
  if (items.length === 0)
    return <span className="text-muted-foreground">{empty}</span>;
  return (
    <div className="flex flex-wrap gap-1">
      {items.map((i, n) => (
        <LinkChip key={`${i}-${n}`} tab={tab} target={i} icon={icon} />
      ))}
    </div>
  );
}

export function TagsCard({ tags }: { tags: Tag[] }) {
  return (
    <Card title="Tags" count={tags.length}>
      {tags.length === 0 ? (
        <span className="text-muted-foreground">No tags.</span>
      ) : (
        <table className="w-full text-xs">
          <thead>
            <tr className="text-left text-muted-foreground">
              <th className="py-1 font-medium">Key</th>
              <th className="py-1 font-medium">Value</th>
            </tr>
          </thead>
          <tbody>
            {tags.map((t) => (
              <tr key={t.key} className="border-t border-border/60">
                <td className="py-1 font-mono">
                  {t.key}{" "}
                  <CopyButton text={t.key} iconSize={11} title="Copy key" />
                </td>
                <td className="py-1 font-mono">
                  {t.value ? (
                    t.value
                  ) : (
                    <i className="text-muted-foreground">empty</i>
                  )}{" "}
                  <CopyButton text={t.value} iconSize={11} title="Copy value" />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}

// The frame of one pane: its header, then its sections once the main answer is in.
export function PaneFrame<T>({
  name,
  icon,
  arn,
  fetching,
  what,
  query,
  children,
}: {
  name: string;
  icon: ReactNode;
  arn?: string;
  // Besides the main query's own fetching.
  fetching?: boolean;
  what: string;
  query: {
    isPending: boolean;
    isError: boolean;
    isFetching: boolean;
    error: unknown;
    data: T | undefined;
  };
  children: (data: T) => ReactNode;
}) {
  let body: ReactNode;
  if (query.isError) body = <PaneError error={query.error} />;
  else if (query.data === undefined)
    body = (
      <div className="flex items-center justify-center gap-2 p-6 text-sm text-muted-foreground">
        <Spinner size={14} /> Loading {what}…
      </div>
    );
  else
    body = (
      <div className="flex flex-col gap-3 p-3">{children(query.data)}</div>
    );
  return (
    <div className="flex h-full min-h-0 flex-col overflow-hidden rounded-lg border border-border bg-card">
      <div className="flex min-h-10 shrink-0 items-center gap-2 border-b border-border px-3 py-1">
        <span className="shrink-0 text-muted-foreground">{icon}</span>
        <h2 className={clsx("font-mono text-sm font-semibold", WHOLE_NAME)}>
          {name}
        </h2>
        {arn ? <CopyButton text={arn} iconSize={12} title="Copy ARN" /> : null}
        {query.isFetching || fetching ? <Spinner size={12} /> : null}
      </div>
      <div
        role="group"
        aria-label={`${name} details`}
        className="overflow-auto"
        style={keptLinesStyle()}
      >
        {body}
      </div>
    </div>
  );
}
