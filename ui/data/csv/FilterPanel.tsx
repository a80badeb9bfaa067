import { Filter, Search, X } from "lucide-react";
import { clsx } from "clsx";
import { Fragment } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Menu, MenuItem } from "../../lib/components/Menu";
import {
  COMPARE_LABELS,
  defaultPredicate,
  filterKey,
  isEmptyFilter,
  removePredicate,
  replacePredicate,
  TEXT_LABELS,
  withQuickSearch,
} from "./filterModel";
import { formatCount, formatDuration, formatSize } from "./format";
import { nullCheck } from "./tableKind";
import type { TableKind } from "./tableKind";
import type {
  CompareOp,
  CsvColumn,
  FileInfo,
  Predicate,
  TextOp,
} from "./types";
import type { CsvFilter } from "./useCsvFilter";

export type FilterPanelProps = { file: FileInfo; filter: CsvFilter };

const selectClass =
  "h-8 rounded-md border border-border bg-background px-1 text-sm";

export function FilterPanel({ file, filter }: FilterPanelProps) {
  const { spec, setSpec, result, running, progress, preview, dirty, kind } =
    filter;
  const empty = isEmptyFilter(spec);
  const columnOf = (i: number): CsvColumn | undefined => file.columns[i];
  const applyOnEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter" && !isEmptyFilter(spec)) filter.apply();
  };
  const set = (at: number, p: Predicate) =>
    setSpec(replacePredicate(spec, at, p));
  // An emptied box drops the quick search from the rows shown as well, as removing a column
  // filter does; an unapplied search only leaves the box.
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
              <Filter size={13} /> {kind.fieldMenu}
            </Button>
          }
        >
          {file.columns.map((c) => (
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
            const column = columnOf(p.column);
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
                  <span
                    className="text-sm font-medium"
                    title={`${column.name} — ${column.dataType || column.family}`}
                  >
                    {column.name}
                  </span>
                  <PredicateEditor
                    predicate={p}
                    column={column}
                    kind={kind}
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
      {running && progress ? (
        <p aria-label="Filter status" className="text-sm text-muted-foreground">
          Scanning {formatCount(progress.rowsScanned)} of{" "}
          {formatCount(progress.rowsTotal)} {kind.unit} ·{" "}
          <span className="font-medium text-foreground">
            {formatCount(progress.matches)}
          </span>{" "}
          matches so far
        </p>
      ) : result && !dirty ? (
        <p
          aria-label="Filter status"
          className="flex flex-wrap gap-x-2 text-sm text-muted-foreground"
        >
          <span>
            {formatCount(result.matches)} matches of {formatCount(file.numRows)}{" "}
            {kind.unit}
          </span>
          {result.rowsSkippedByPrefilter > 0 ? (
            <span>
              {formatCount(result.rowsSkippedByPrefilter)} {kind.prefilterNote}
            </span>
          ) : null}
          <span>
            {formatCount(result.rowsScanned)} scanned in{" "}
            {formatDuration(result.elapsedMs)}
          </span>
          {result.typeMismatches > 0 ? (
            <span title={kind.mismatchTitle}>
              {formatCount(result.typeMismatches)} skipped on type
            </span>
          ) : null}
        </p>
      ) : preview ? (
        <p
          aria-label="Filter status"
          className="flex flex-wrap items-center gap-x-2 text-sm text-muted-foreground"
        >
          <Filter
            size={13}
            aria-hidden
            className={clsx(preview.prefilterable && "text-primary")}
          />
          <span>
            {result ? "Filter changed — will scan " : "Will scan "}
            {formatCount(preview.rowsTotal)} {kind.unit}
          </span>
          <span>~{formatSize(preview.bytesTotal)} to read</span>
          {preview.scanFields.length ? (
            <span>{preview.scanFields.join(", ")}</span>
          ) : null}
          {preview.notes.map((n) => (
            <em key={n}>{n}</em>
          ))}
        </p>
      ) : null}
    </div>
  );
}

type PredicateEditorProps = {
  predicate: Predicate;
  column: CsvColumn;
  kind: TableKind;
  onChange: (p: Predicate) => void;
  onEnter: (e: React.KeyboardEvent) => void;
};

function PredicateEditor({
  predicate: p,
  column,
  kind,
  onChange,
  onEnter,
}: PredicateEditorProps) {
  const emptyButton = (
    <button
      type="button"
      title={kind.nullSwitchTitle}
      className="rounded px-1 text-xs hover:bg-muted"
      onClick={() => onChange(nullCheck(kind, p))}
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
        {emptyButton}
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
          title="Match case — also lets the raw-byte prefilter apply"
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
        {emptyButton}
      </>
    );
  }
  return (
    <>
      <select
        aria-label={kind.nullSelectLabel}
        className={selectClass}
        value={p.negated ? "not" : "empty"}
        onChange={(e) => onChange({ ...p, negated: e.target.value === "not" })}
      >
        <option value="empty">is {kind.nullLabel}</option>
        <option value="not">is not {kind.nullLabel}</option>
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
