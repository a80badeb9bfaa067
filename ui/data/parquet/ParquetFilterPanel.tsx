import {
  ColumnMenu,
  CompareTest,
  PredicateChip,
  QuickSearchBox,
  RunButtons,
  selectClass,
  TextTest,
} from "../FilterControls";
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
import type { FileInfo, GridColumn, Predicate } from "./types";
import type { ParquetFilter } from "./useParquetFilter";

export type ParquetFilterPanelProps = {
  file: FileInfo;
  filter: ParquetFilter;
};

export function ParquetFilterPanel({ file, filter }: ParquetFilterPanelProps) {
  const { spec, setSpec, result, running } = filter;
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
        <QuickSearchBox
          value={spec.quickSearch?.text ?? ""}
          shown={spec.quickSearch !== null}
          onChange={setQuick}
          onKeyDown={applyOnEnter}
        />
        <ColumnMenu
          label="Field filter"
          columns={file.gridColumns}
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
          empty={isEmptyFilter(spec)}
          hasResult={result !== null}
          onApply={() => filter.apply()}
          onCancel={filter.cancel}
          onClear={filter.clear}
        />
      </div>
      {spec.predicates.length ? (
        <div className="flex flex-wrap items-center gap-1.5">
          {spec.predicates.map((p, at) => {
            const column = file.gridColumns[p.column];
            if (!column) return null;
            return (
              <PredicateChip
                key={at}
                first={at === 0}
                combine={spec.combine}
                name={column.name}
                title={column.dataType}
                onRemove={() => remove(at)}
              >
                <PredicateEditor
                  predicate={p}
                  column={column}
                  onChange={(n) => set(at, n)}
                  onEnter={applyOnEnter}
                />
              </PredicateChip>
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
        <CompareTest
          predicate={p}
          labels={COMPARE_LABELS}
          onChange={onChange}
          onEnter={onEnter}
        />
        {nullButton}
      </>
    );
  }
  if (p.kind === "text") {
    return (
      <>
        <TextTest
          predicate={p}
          labels={TEXT_LABELS}
          caseTitle="Match case"
          onChange={onChange}
          onEnter={onEnter}
        />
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
