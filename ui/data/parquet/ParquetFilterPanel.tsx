import { clsx } from "clsx";
import { Filter, Search, X } from "lucide-react";
import { Fragment } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Menu, MenuItem } from "../../lib/components/Menu";
import { formatCount, formatSize } from "../csv/format";
import {
  COMPARE_LABELS,
  defaultPredicate,
  filterKey,
  isEmptyFilter,
  nullCheck,
  removePredicate,
  replacePredicate,
  ruledOutPercent,
  TEXT_LABELS,
  withQuickSearch,
} from "./filterModel";
import type {
  CompareOp,
  FileInfo,
  GridColumn,
  Predicate,
  TextOp,
} from "./types";
import type { ParquetFilter } from "./useParquetFilter";

export type ParquetFilterPanelProps = {
  file: FileInfo;
  filter: ParquetFilter;
};

const selectClass =
  "h-8 rounded-md border border-border bg-background px-1 text-sm";

export function ParquetFilterPanel({ file, filter }: ParquetFilterPanelProps) {
  const { spec, setSpec, result, running } = filter;
  const empty = isEmptyFilter(spec);
  const applyOnEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter" && !isEmptyFilter(spec)) filter.apply();
  };
  const set = (at: number, p: Predicate) =>
    setSpec(replacePredicate(spec, at, p));
  const setQuick = (text: string) => {
    const next = withQuickSearch(spec, text);
    setSpec(next);
    if (text === "" && result && filter.applied !== filterKey(next))
      filter.apply(next);
  };
  const remove = (at: number) => {
    const next = removePredicate(spec, at);
    setSpec(next);
    if (result) filter.apply(next);
  };

  return (
    <div className="grid gap-2" aria-label="Filter">
      <div className="flex flex-wrap items-center gap-2">
        <div className="relative w-64">
          <Search
            size={14}
            className="absolute left-2 top-2.5 text-muted-foreground"
            aria-hidden
          />
          <Input
            aria-label="Quick search"
            placeholder="Quick search…"
            className="h-8 pl-7 pr-7"
            value={spec.quickSearch?.text ?? ""}
            onChange={(e) => setQuick(e.target.value)}
            onKeyDown={applyOnEnter}
          />
          {spec.quickSearch ? (
            <button
              type="button"
              aria-label="Clear quick search"
              title="Clear quick search"
              className="absolute right-2 top-2 text-muted-foreground"
              onClick={() => setQuick("")}
            >
              <X size={14} />
            </button>
          ) : null}
        </div>
        <Menu
          trigger={
            <Button variant="outline" size="sm">
              <Filter size={13} /> Field filter
            </Button>
          }
        >
          {file.gridColumns.map((c) => (
            <MenuItem
              key={c.index}
              onSelect={() =>
                setSpec({
                  ...spec,
                  predicates: [...spec.predicates, defaultPredicate(c)],
                })
              }
            >
              <span>{c.name}</span>
              <span className="ml-auto text-xs text-muted-foreground">
                {c.family}
              </span>
            </MenuItem>
          ))}
        </Menu>
        {spec.predicates.length > 1 ? (
          <select
            aria-label="Combine"
            className={selectClass}
            value={spec.combine}
            onChange={(e) =>
              setSpec({ ...spec, combine: e.target.value as "all" | "any" })
            }
          >
            <option value="all">Match all</option>
            <option value="any">Match any</option>
          </select>
        ) : null}
        {running ? (
          <Button size="sm" variant="outline" onClick={filter.cancel}>
            Cancel
          </Button>
        ) : (
          <Button size="sm" disabled={empty} onClick={() => filter.apply()}>
            Apply
          </Button>
        )}
        {result && !running ? (
          <Button
            size="sm"
            variant="ghost"
            title="Clear every filter and show the whole file"
            onClick={filter.clear}
          >
            Clear
          </Button>
        ) : null}
      </div>
      {spec.predicates.length ? (
        <div className="flex flex-wrap items-center gap-1.5">
          {spec.predicates.map((p, at) => {
            const column = file.gridColumns[p.column];
            if (!column) return null;
            return (
              <Fragment key={at}>
                {at > 0 ? (
                  <span className="text-xs text-muted-foreground">
                    {spec.combine === "all" ? "and" : "or"}
                  </span>
                ) : null}
                <div
                  role="group"
                  aria-label={`Filter on ${column.name}`}
                  className="flex items-center gap-1 rounded-md border border-border bg-muted/40 px-1.5 py-1"
                >
                  <span className="text-sm font-medium" title={column.dataType}>
                    {column.name}
                  </span>
                  <PredicateEditor
                    predicate={p}
                    column={column}
                    onChange={(n) => set(at, n)}
                    onEnter={applyOnEnter}
                  />
                  <button
                    type="button"
                    aria-label="Remove this filter"
                    className="rounded p-0.5 text-muted-foreground hover:bg-muted"
                    onClick={() => remove(at)}
                  >
                    <X size={13} />
                  </button>
                </div>
              </Fragment>
            );
          })}
        </div>
      ) : null}
      <FilterStatusLine file={file} filter={filter} />
    </div>
  );
}

function FilterStatusLine({
  file: f,
  filter: fl,
}: {
  file: FileInfo;
  filter: ParquetFilter;
}) {
  const { running, progress, result, dirty } = fl;
  if (running && progress) {
    return (
      <p aria-label="Filter status" className="text-sm text-muted-foreground">
        Scanning {formatCount(progress.scanned)} of{" "}
        {formatCount(progress.total)} rows ·{" "}
        <span className="font-medium text-foreground">
          {formatCount(progress.matches)}
        </span>{" "}
        matches so far
      </p>
    );
  }
  if (result && !dirty) {
    return (
      <p
        aria-label="Filter status"
        className="flex flex-wrap items-center gap-x-2 text-sm text-muted-foreground"
      >
        <span>
          {formatCount(result.matches)} matches of {formatCount(f.numRows)} rows
        </span>
        {result.rowGroupsSkipped > 0 ? (
          <Badge>
            {formatCount(result.rowGroupsSkipped)}/
            {formatCount(result.rowGroupsTotal)} row groups never read
          </Badge>
        ) : null}
        <span>
          {formatCount(result.rowsScanned)} scanned in{" "}
          {formatCount(result.elapsedMs)} ms
        </span>
        {result.truncated ? (
          <span className="text-amber-700 dark:text-amber-300">
            Stopped at the 5,000,000 match cap — narrow the filter to see the
            rest.
          </span>
        ) : null}
      </p>
    );
  }
  if (!fl.preview) return null;
  const p = fl.preview;
  const percent = ruledOutPercent(p.rowsToScan, p.rowsTotal);
  return (
    <p
      aria-label="Filter status"
      className="flex flex-wrap items-center gap-x-2 text-sm text-muted-foreground"
    >
      <span>
        {result ? "Filter changed — will scan " : "Will scan "}
        {formatCount(p.rowsToScan)} of {formatCount(p.rowsTotal)} rows
        {percent !== null ? ` — ${percent}% ruled out before reading` : ""}
      </span>
      <Badge>
        {formatCount(p.rowGroupsKept)}/{formatCount(p.rowGroupsTotal)} row
        groups
      </Badge>
      <Badge>~{formatSize(p.bytesToScan)} to read</Badge>
      {p.notes.map((n) => (
        <em key={n}>{n}</em>
      ))}
    </p>
  );
}

function Badge({ children }: { children: React.ReactNode }) {
  return (
    <span className="rounded bg-muted px-1.5 py-0.5 text-xs text-foreground">
      {children}
    </span>
  );
}

type PredicateEditorProps = {
  predicate: Predicate;
  column: GridColumn;
  onChange: (p: Predicate) => void;
  onEnter: (e: React.KeyboardEvent) => void;
};

function PredicateEditor({
  predicate: p,
  column,
  onChange,
  onEnter,
}: PredicateEditorProps) {
  const nullButton = (
    <button
      type="button"
      title="Switch to a null check"
      aria-label="Switch to a null check"
      className="rounded px-1 text-xs hover:bg-muted"
      onClick={() => onChange(nullCheck(p))}
    >
      ∅
    </button>
  );
  if (p.kind === "compare") {
    return (
      <>
        <select
          aria-label="Comparison"
          className={selectClass}
          value={p.op}
          onChange={(e) => onChange({ ...p, op: e.target.value as CompareOp })}
        >
          {Object.entries(COMPARE_LABELS).map(([op, label]) => (
            <option key={op} value={op}>
              {label}
            </option>
          ))}
        </select>
        <Input
          aria-label="Value"
          placeholder="value"
          className="h-8 w-28"
          value={p.value}
          onChange={(e) => onChange({ ...p, value: e.target.value })}
          onKeyDown={onEnter}
        />
        {nullButton}
      </>
    );
  }
  if (p.kind === "text") {
    return (
      <>
        <select
          aria-label="Text test"
          className={selectClass}
          value={p.op}
          onChange={(e) => onChange({ ...p, op: e.target.value as TextOp })}
        >
          {Object.entries(TEXT_LABELS).map(([op, label]) => (
            <option key={op} value={op}>
              {label}
            </option>
          ))}
        </select>
        <Input
          aria-label="Text"
          placeholder="text"
          className="h-8 w-32"
          value={p.value}
          onChange={(e) => onChange({ ...p, value: e.target.value })}
          onKeyDown={onEnter}
        />
        <button
          type="button"
          aria-pressed={p.caseSensitive}
          title="Match case"
          className={clsx(
            "rounded px-1 text-xs",
            p.caseSensitive
              ? "bg-primary text-primary-foreground"
              : "hover:bg-muted",
          )}
          onClick={() => onChange({ ...p, caseSensitive: !p.caseSensitive })}
        >
          Aa
        </button>
        {nullButton}
      </>
    );
  }
  return (
    <>
      <select
        aria-label="Null check"
        className={selectClass}
        value={p.negated ? "not" : "null"}
        onChange={(e) => onChange({ ...p, negated: e.target.value === "not" })}
      >
        <option value="null">is null</option>
        <option value="not">is not null</option>
      </select>
      <button
        type="button"
        title="Switch back to a value check"
        className="rounded px-1 text-xs hover:bg-muted"
        onClick={() => onChange(defaultPredicate(column))}
      >
        =
      </button>
    </>
  );
}
