import {
  ColumnMenu,
  CompareTest,
  PredicateChip,
  QuickSearchBox,
  RunButtons,
  selectClass,
  TextTest,
} from "./FilterControls";
import {
  COMPARE_LABELS,
  filterKey,
  isEmptyFilter,
  removePredicate,
  replacePredicate,
  withQuickSearch,
} from "./filterModel";
import { formatCount } from "./format";
import { nullCheck } from "./tableKind";
import type { TableKind } from "./tableKind";
import type { Predicate, TableColumn, TableFile } from "./types";
import type { TableFilter } from "./useTableFilter";

export type FilterPanelProps<Result extends { matches: number }, Preview> = {
  file: TableFile;
  filter: TableFilter<Result, Preview>;
};

export function FilterPanel<Result extends { matches: number }, Preview>({
  file,
  filter,
}: FilterPanelProps<Result, Preview>) {
  const {
    spec,
    setSpec,
    result,
    running,
    held,
    progress,
    preview,
    dirty,
    kind,
  } = filter;
  const empty = isEmptyFilter(spec);
  const columnOf = (i: number): TableColumn | undefined => file.columns[i];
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
              predicates: [...spec.predicates, kind.defaultPredicate(c)],
            })
          }
        />
        <RunButtons
          predicates={spec.predicates.length}
          combine={spec.combine}
          onCombine={(combine) => setSpec({ ...spec, combine })}
          running={running}
          empty={empty}
          held={held}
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
                title={kind.chipTitle(column)}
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
        kind.resultLine(file, result)
      ) : preview ? (
        kind.previewLine(preview, result !== null)
      ) : null}
    </div>
  );
}

type PredicateEditorProps<Result extends { matches: number }, Preview> = {
  predicate: Predicate;
  column: TableColumn;
  kind: TableKind<Result, Preview>;
  onChange: (p: Predicate) => void;
  onEnter: (e: React.KeyboardEvent) => void;
};

function PredicateEditor<Result extends { matches: number }, Preview>({
  predicate: p,
  column,
  kind,
  onChange,
  onEnter,
}: PredicateEditorProps<Result, Preview>) {
  const nullButton = (
    <button
      type="button"
      title={kind.nullSwitchTitle}
      aria-label={kind.nullSwitchNamed ? kind.nullSwitchTitle : undefined}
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
        {nullButton}
      </>
    );
  }
  if (p.kind === "text") {
    return (
      <>
        <TextTest
          predicate={p}
          labels={kind.textLabels}
          caseTitle={kind.caseTitle}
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
        onClick={() => onChange(kind.defaultPredicate(column))}
      >
        =
      </button>
    </>
  );
}
