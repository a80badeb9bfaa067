import { Filter } from "lucide-react";
import { clsx } from "clsx";
import {
  ColumnMenu,
  CompareTest,
  PredicateChip,
  QuickSearchBox,
  RunButtons,
  selectClass,
  TextTest,
} from "../FilterControls";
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
import type { CsvColumn, FileInfo, Predicate } from "./types";
import type { CsvFilter } from "./useCsvFilter";

export type FilterPanelProps = { file: FileInfo; filter: CsvFilter };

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
        <QuickSearchBox
          value={spec.quickSearch?.text ?? ""}
          shown={spec.quickSearch !== null}
          onChange={setQuick}
          onKeyDown={applyOnEnter}
        />
        <ColumnMenu
          label={kind.fieldMenu}
          columns={file.columns}
          onPick={(c) =>
            setSpec({
              ...spec,
              predicates: [...spec.predicates, defaultPredicate(c)],
            })
          }
        />
        <RunButtons
          predicates={spec.predicates.length}
          combine={spec.combine}
          onCombine={(combine) => setSpec({ ...spec, combine })}
          running={running}
          empty={empty}
          hasResult={result !== null}
          onApply={() => filter.apply()}
          onCancel={filter.cancel}
          onClear={filter.clear}
        />
      </div>
      {spec.predicates.length ? (
        <div className="flex flex-wrap items-center gap-1.5">
          {spec.predicates.map((p, at) => {
            const column = columnOf(p.column);
            if (!column) return null;
            return (
              <PredicateChip
                key={at}
                first={at === 0}
                combine={spec.combine}
                name={column.name}
                title={`${column.name} — ${column.dataType || column.family}`}
                onRemove={() => remove(at)}
              >
                <PredicateEditor
                  predicate={p}
                  column={column}
                  kind={kind}
                  onChange={(n) => set(at, n)}
                  onEnter={applyOnEnter}
                />
              </PredicateChip>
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
        <CompareTest
          predicate={p}
          labels={COMPARE_LABELS}
          onChange={onChange}
          onEnter={onEnter}
        />
        {emptyButton}
      </>
    );
  }
  if (p.kind === "text") {
    return (
      <>
        <TextTest
          predicate={p}
          labels={TEXT_LABELS}
          caseTitle="Match case — also lets the raw-byte prefilter apply"
          onChange={onChange}
          onEnter={onEnter}
        />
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
