export type { ObjectEvent } from "../EventsList";
export { EventsList } from "../EventsList";
import { clsx } from "clsx";
import type { ReactNode } from "react";
import { useMemo, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Spinner } from "../../lib/components/Spinner";
import { KyamlPanel } from "../KyamlPanel";
import { rawToYaml } from "../yaml";

export function TabBar<T extends string>({
  tabs,
  current,
  onChange,
}: {
  tabs: [T, string][];
  current: T;
  onChange: (tab: T) => void;
}) {
  return (
    <div role="tablist" className="flex gap-1 border-b border-border">
      {tabs.map(([id, label]) => (
        <button
          key={id}
          role="tab"
          type="button"
          aria-selected={current === id}
          onClick={() => onChange(id)}
          className={clsx(
            "-mb-px border-b-2 px-3 py-1.5 text-sm",
            current === id
              ? "border-primary font-semibold"
              : "border-transparent text-muted-foreground",
          )}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function Facts({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
      {rows.map(([k, v]) => (
        <div key={k} className="contents">
          <dt className="text-muted-foreground">{k}</dt>
          <dd className="min-w-0 break-words">
            {v === "" || v === null ? "—" : v}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export function Block({
  title,
  children,
}: {
  title: string;
  children: ReactNode;
}) {
  return (
    <section className="flex flex-col gap-1">
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

// Key=value entries sorted by key, each copyable; "<none>" when empty.
export function PairsCard({
  title,
  pairs,
}: {
  title: string;
  pairs: Record<string, string>;
}) {
  const keys = Object.keys(pairs).sort();
  return (
    <Block title={title}>
      {keys.length === 0 ? (
        <span className="text-sm text-muted-foreground">&lt;none&gt;</span>
      ) : (
        <ul className="flex flex-col gap-0.5 font-mono text-xs">
          {keys.map((k) => (
            <li key={k} className="flex items-center gap-1">
              <span className="break-all">
                {k}={pairs[k]}
              </span>
              <CopyButton text={`${k}=${pairs[k]}`} iconSize={12} />
            </li>
          ))}
        </ul>
      )}
    </Block>
  );
}

// The raw object as YAML (converted in the page) or KYAML (rendered by the back end).
export function RawView({
  raw,
  format,
}: {
  raw: string | null;
  format: "yaml" | "kyaml";
}) {
  const [wrap, setWrap] = useState(false);
  const [managed, setManaged] = useState(false);
  const yaml = useMemo(
    () => (raw ? rawToYaml(raw, managed) : ""),
    [raw, managed],
  );
  return (
    <div className="flex flex-col gap-2">
      <div className="flex gap-3 text-sm">
        <label className="flex items-center gap-1">
          <input
            type="checkbox"
            checked={wrap}
            onChange={(e) => setWrap(e.target.checked)}
          />{" "}
          Wrap
        </label>
        <label className="flex items-center gap-1">
          <input
            type="checkbox"
            checked={managed}
            onChange={(e) => setManaged(e.target.checked)}
          />{" "}
          managedFields
        </label>
        <CopyButton text={yaml} title="Copy" />
      </div>
      {format === "kyaml" ? (
        <KyamlPanel
          raw={raw}
          loading={raw === null}
          wrap={wrap}
          includeManagedFields={managed}
        />
      ) : raw === null ? (
        <Spinner />
      ) : (
        <pre
          aria-label="yaml"
          className={clsx(
            "max-h-[60vh] overflow-auto rounded-md border border-border bg-muted/30 p-3 font-mono text-xs",
            wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre",
          )}
        >
          {yaml}
        </pre>
      )}
    </div>
  );
}

export function Notice({ children }: { children: ReactNode }) {
  return (
    <div className="rounded-md border border-amber-300 bg-amber-50 p-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
      {children}
    </div>
  );
}

export function ErrorBox({ title, text }: { title: string; text: string }) {
  return (
    <div
      role="alert"
      className="rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-900 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200"
    >
      <div className="font-semibold">{title}</div>
      <div className="break-words">{text}</div>
    </div>
  );
}
