import { clsx } from "clsx";
import { Filter, Search, X } from "lucide-react";
import { Fragment } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Menu, MenuItem } from "../../lib/components/Menu";

// Pieces the data viewers' filter panels share.

export const selectClass =
  "h-8 rounded-md border border-border bg-background px-1 text-sm";

export function QuickSearchBox({
  value,
  shown,
  onChange,
  onKeyDown,
}: {
  value: string;
  shown: boolean;
  onChange: (text: string) => void;
  onKeyDown: (e: React.KeyboardEvent) => void;
}) {
  return (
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
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {shown ? (
        <button
          type="button"
          aria-label="Clear quick search"
          title="Clear quick search"
          className="absolute right-2 top-2 text-muted-foreground"
          onClick={() => onChange("")}
        >
          <X size={14} />
        </button>
      ) : null}
    </div>
  );
}

export function ColumnMenu<
  C extends { index: number; name: string; family: string },
>({
  label,
  columns,
  onPick,
}: {
  label: string;
  columns: C[];
  onPick: (column: C) => void;
}) {
  return (
    <Menu
      trigger={
        <Button variant="outline" size="sm">
          <Filter size={13} /> {label}
        </Button>
      }
    >
      {columns.map((c) => (
        <MenuItem key={c.index} onSelect={() => onPick(c)}>
          <span>{c.name}</span>
          <span className="ml-auto text-xs text-muted-foreground">
            {c.family}
          </span>
        </MenuItem>
      ))}
    </Menu>
  );
}

// "Match all / any" (two or more predicates), Apply or Cancel, and Clear while a result shows.
export function RunButtons({
  predicates,
  combine,
  onCombine,
  running,
  empty,
  held,
  hasResult,
  onApply,
  onCancel,
  onClear,
}: {
  predicates: number;
  combine: "all" | "any";
  onCombine: (c: "all" | "any") => void;
  running: boolean;
  empty: boolean;
  // The file is being read again (a save): no run starts until it is done.
  held: boolean;
  hasResult: boolean;
  onApply: () => void;
  onCancel: () => void;
  onClear: () => void;
}) {
  return (
    <>
      {predicates > 1 ? (
        <select
          aria-label="Combine"
          className={selectClass}
          value={combine}
          onChange={(e) => onCombine(e.target.value as "all" | "any")}
        >
          <option value="all">Match all</option>
          <option value="any">Match any</option>
        </select>
      ) : null}
      {running ? (
        <Button size="sm" variant="outline" onClick={onCancel}>
          Cancel
        </Button>
      ) : (
        <Button size="sm" disabled={empty || held} onClick={onApply}>
          Apply
        </Button>
      )}
      {hasResult && !running ? (
        <Button
          size="sm"
          variant="ghost"
          title="Clear every filter and show the whole file"
          onClick={onClear}
        >
          Clear
        </Button>
      ) : null}
    </>
  );
}

// One predicate's chip, joined to the one before by "and" / "or".
export function PredicateChip({
  first,
  combine,
  name,
  title,
  onRemove,
  children,
}: {
  first: boolean;
  combine: "all" | "any";
  name: string;
  title: string;
  onRemove: () => void;
  children: ReactNode;
}) {
  return (
    <Fragment>
      {!first ? (
        <span className="text-xs text-muted-foreground">
          {combine === "all" ? "and" : "or"}
        </span>
      ) : null}
      <div
        role="group"
        aria-label={`Filter on ${name}`}
        className="flex items-center gap-1 rounded-md border border-border bg-muted/40 px-1.5 py-1"
      >
        <span className="text-sm font-medium" title={title}>
          {name}
        </span>
        {children}
        <button
          type="button"
          aria-label="Remove this filter"
          className="rounded p-0.5 text-muted-foreground hover:bg-muted"
          onClick={onRemove}
        >
          <X size={13} />
        </button>
      </div>
    </Fragment>
  );
}

// An operator choice and a value box: a comparison or a text test.
export function OperatorValue<Op extends string>({
  opLabel,
  labels,
  op,
  onOp,
  valueLabel,
  placeholder,
  width,
  value,
  onValue,
  onEnter,
}: {
  opLabel: string;
  labels: Record<string, string>;
  op: Op;
  onOp: (op: Op) => void;
  valueLabel: string;
  placeholder: string;
  width: string;
  value: string;
  onValue: (v: string) => void;
  onEnter: (e: React.KeyboardEvent) => void;
}) {
  return (
    <>
      <select
        aria-label={opLabel}
        className={selectClass}
        value={op}
        onChange={(e) => onOp(e.target.value as Op)}
      >
        {Object.entries(labels).map(([o, label]) => (
          <option key={o} value={o}>
            {label}
          </option>
        ))}
      </select>
      <Input
        aria-label={valueLabel}
        placeholder={placeholder}
        className={clsx("h-8", width)}
        value={value}
        onChange={(e) => onValue(e.target.value)}
        onKeyDown={onEnter}
      />
    </>
  );
}

export function CaseToggle({
  pressed,
  title,
  onToggle,
}: {
  pressed: boolean;
  title: string;
  onToggle: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      title={title}
      className={clsx(
        "rounded px-1 text-xs",
        pressed ? "bg-primary text-primary-foreground" : "hover:bg-muted",
      )}
      onClick={onToggle}
    >
      Aa
    </button>
  );
}

type ValueTest<Op extends string> = { op: Op; value: string };

// A compare predicate's operator and value, as every viewer's filter chip shows them.
export function CompareTest<Op extends string, P extends ValueTest<Op>>({
  predicate: p,
  labels,
  onChange,
  onEnter,
}: {
  predicate: P;
  labels: Record<string, string>;
  onChange: (p: P) => void;
  onEnter: (e: React.KeyboardEvent) => void;
}) {
  return (
    <OperatorValue<Op>
      opLabel="Comparison"
      labels={labels}
      op={p.op}
      onOp={(op) => onChange({ ...p, op })}
      valueLabel="Value"
      placeholder="value"
      width="w-28"
      value={p.value}
      onValue={(value) => onChange({ ...p, value })}
      onEnter={onEnter}
    />
  );
}

// A text predicate's test, text and case switch.
export function TextTest<
  Op extends string,
  P extends ValueTest<Op> & { caseSensitive: boolean },
>({
  predicate: p,
  labels,
  caseTitle,
  onChange,
  onEnter,
}: {
  predicate: P;
  labels: Record<string, string>;
  caseTitle: string;
  onChange: (p: P) => void;
  onEnter: (e: React.KeyboardEvent) => void;
}) {
  return (
    <>
      <OperatorValue<Op>
        opLabel="Text test"
        labels={labels}
        op={p.op}
        onOp={(op) => onChange({ ...p, op })}
        valueLabel="Text"
        placeholder="text"
        width="w-32"
        value={p.value}
        onValue={(value) => onChange({ ...p, value })}
        onEnter={onEnter}
      />
      <CaseToggle
        pressed={p.caseSensitive}
        title={caseTitle}
        onToggle={() => onChange({ ...p, caseSensitive: !p.caseSensitive })}
      />
    </>
  );
}
