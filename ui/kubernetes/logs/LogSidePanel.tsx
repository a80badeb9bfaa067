import { useState } from "react";
import { ToggleChip } from "../../shell/kit/Chips";
import type { LogLevel } from "./model";
import { podShortName } from "./model";
import type { LogSettings } from "./useLogSettings";

const LEVELS: [LogLevel, string][] = [
  ["error", "Error"],
  ["warn", "Warn"],
  ["info", "Info"],
  ["debug", "Debug"],
  ["trace", "Trace"],
];

function Toggle({
  label,
  title,
  checked,
  onChange,
}: {
  label: string;
  title?: string;
  checked: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-sm" title={title}>
      <input
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
      {label}
    </label>
  );
}

function Limited<T>({
  items,
  render,
}: {
  items: T[];
  render: (t: T) => React.ReactNode;
}) {
  const [all, setAll] = useState(false);
  const shown = all ? items : items.slice(0, 5);
  return (
    <>
      {shown.map(render)}
      {items.length > 5 ? (
        <button
          type="button"
          className="text-xs text-primary"
          onClick={() => setAll(!all)}
        >
          {all ? "Show less" : `Show all (${items.length})`}
        </button>
      ) : null}
    </>
  );
}

export interface LogSidePanelProps {
  settings: LogSettings;
  previous: boolean;
  setPrevious: (v: boolean) => void;
  levelCounts: Record<LogLevel, number>;
  hiddenLevels: Set<LogLevel>;
  setHiddenLevels: (s: Set<LogLevel>) => void;
  podCounts: [string, number][];
  hiddenPods: Set<string>;
  setHiddenPods: (s: Set<string>) => void;
  fieldCounts: [string, number][];
  hiddenFields: Set<string>;
  setHiddenFields: (s: Set<string>) => void;
  totalLines: number;
}

function toggled<T>(set: Set<T>, v: T): Set<T> {
  const n = new Set(set);
  if (n.has(v)) n.delete(v);
  else n.add(v);
  return n;
}

export function LogSidePanel(p: LogSidePanelProps) {
  const s = p.settings;
  const levelTotal = LEVELS.reduce((n, [l]) => n + p.levelCounts[l], 0);
  return (
    <aside
      aria-label="Filters"
      className="flex w-56 shrink-0 flex-col gap-3 overflow-auto border-r border-border p-2"
    >
      <div className="flex items-center justify-between">
        <span className="font-semibold">Filters</span>
        <button
          type="button"
          className="text-xs text-muted-foreground"
          title="Hide filters (more room for logs)"
          onClick={() => s.setSidePanel(false)}
        >
          Hide
        </button>
      </div>
      <section className="flex flex-col gap-1">
        <h4 className="text-xs font-semibold text-muted-foreground">Options</h4>
        <Toggle label="Follow" checked={s.follow} onChange={s.setFollow} />
        <Toggle
          label="Init containers"
          title="Include init containers in the stream"
          checked={s.includeInit}
          onChange={s.setIncludeInit}
        />
        <Toggle
          label="Previous"
          title="Read logs from the previous, crashed instance of the container"
          checked={p.previous}
          onChange={p.setPrevious}
        />
        <Toggle label="Wrap" checked={s.wrap} onChange={s.setWrap} />
        <Toggle
          label="Parsed Fields"
          title="Show the message plus chosen parsed fields instead of the raw line"
          checked={s.compact}
          onChange={s.setCompact}
        />
      </section>
      <section className="flex flex-col gap-1">
        <h4 className="text-xs font-semibold text-muted-foreground">Levels</h4>
        <ToggleChip
          on={p.hiddenLevels.size === 0}
          title="Show every level"
          onClick={() => p.setHiddenLevels(new Set())}
        >
          All ({levelTotal})
        </ToggleChip>
        {LEVELS.map(([l, label]) => (
          <ToggleChip
            key={l}
            on={!p.hiddenLevels.has(l)}
            title={p.hiddenLevels.has(l) ? `Show ${label}` : `Hide ${label}`}
            onClick={() => p.setHiddenLevels(toggled(p.hiddenLevels, l))}
          >
            {label}
            {p.levelCounts[l] > 0 ? ` (${p.levelCounts[l]})` : ""}
          </ToggleChip>
        ))}
      </section>
      {p.podCounts.length > 1 ? (
        <section className="flex flex-col gap-1">
          <h4 className="text-xs font-semibold text-muted-foreground">Pods</h4>
          <ToggleChip
            on={p.hiddenPods.size === 0}
            title="Show every pod"
            onClick={() => p.setHiddenPods(new Set())}
          >
            All ({p.totalLines})
          </ToggleChip>
          <Limited
            items={p.podCounts}
            render={([pod, n]) => (
              <ToggleChip
                key={pod}
                on={!p.hiddenPods.has(pod)}
                title={pod}
                onClick={() => p.setHiddenPods(toggled(p.hiddenPods, pod))}
              >
                {podShortName(pod)} ({n})
              </ToggleChip>
            )}
          />
        </section>
      ) : null}
      {s.compact && p.fieldCounts.length > 0 ? (
        <section className="flex flex-col gap-1">
          <h4 className="text-xs font-semibold text-muted-foreground">
            Parsed Fields
          </h4>
          <ToggleChip
            on={p.hiddenFields.size === 0}
            title="Show every parsed field"
            onClick={() => p.setHiddenFields(new Set())}
          >
            All ({p.fieldCounts.length})
          </ToggleChip>
          <Limited
            items={p.fieldCounts}
            render={([name, n]) => (
              <ToggleChip
                key={name}
                on={!p.hiddenFields.has(name)}
                title={
                  p.hiddenFields.has(name) ? `Show ${name}` : `Hide ${name}`
                }
                onClick={() => p.setHiddenFields(toggled(p.hiddenFields, name))}
              >
                {name} ({n})
              </ToggleChip>
            )}
          />
        </section>
      ) : null}
    </aside>
  );
}
