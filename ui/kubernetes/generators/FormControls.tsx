import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Field, inputClass } from "./GeneratorFrame";
import { removeAt } from "./useRemovable";

// Form controls the generators share; each takes only what differs between its uses.

type Option = string | readonly [value: string, label: string];

export function SelectField({
  label,
  value,
  options,
  onChange,
  ariaLabel,
}: {
  label?: string;
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
  ariaLabel?: string;
}) {
  const select = (
    <select
      aria-label={ariaLabel}
      className={inputClass}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    >
      {options.map((o) => {
        const [v, l] = typeof o === "string" ? [o, o] : o;
        return (
          <option key={v} value={v}>
            {l}
          </option>
        );
      })}
    </select>
  );
  return label === undefined ? select : <Field label={label}>{select}</Field>;
}

// A plain checkbox with its label (the switches that only show or hide use `Switch`).
export function CheckField({
  label,
  checked,
  onChange,
  role,
}: {
  role?: "switch";
  label: ReactNode;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <input
        type="checkbox"
        role={role}
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
      {label}
    </label>
  );
}

// An input box bound to one value; `parse` turns the typed text into that value.
export function InputField<V>({
  label,
  value,
  onChange,
  parse,
  ...input
}: {
  label: string;
  value: V;
  onChange: (value: V) => void;
  parse: (text: string) => V;
  type?: "number";
  min?: number;
  max?: number;
  placeholder?: string;
}) {
  return (
    <Field label={label}>
      <input
        className={inputClass}
        {...input}
        value={value === undefined ? "" : String(value)}
        onChange={(e) => onChange(parse(e.target.value))}
      />
    </Field>
  );
}

// Removes one entry of a list that must keep at least one; `sentence` says why it cannot.
export function RemoveButton<T>({
  list,
  index,
  sentence,
  onRemove,
  label = "Remove",
}: {
  list: T[];
  index: number;
  sentence: string;
  onRemove: (next: T[]) => void;
  label?: string;
}) {
  return (
    <Button
      size="sm"
      variant="ghost"
      disabled={list.length <= 1}
      onClick={() => {
        const next = removeAt(list, index, sentence);
        if (next) onRemove(next);
      }}
    >
      {label}
    </Button>
  );
}

export function AddButton({
  label,
  onClick,
}: {
  label: string;
  onClick: () => void;
}) {
  return (
    <Button size="sm" variant="outline" onClick={onClick}>
      {label}
    </Button>
  );
}

// Rows of two text boxes (a key and its value) with a Remove button each.
export function PairRows<R>({
  rows,
  onChange,
  keyName,
  valueName,
  placeholders,
  ariaLabels,
  keep,
  keyCell,
  className = "flex gap-2",
  rowKey = (_, i) => i,
}: {
  rows: R[];
  onChange: (rows: R[]) => void;
  keyName: keyof R & string;
  valueName: keyof R & string;
  placeholders: [string, string];
  ariaLabels?: (i: number) => [string | undefined, string];
  // Why the last row cannot go, where one must stay.
  keep?: string;
  // Shown instead of the key box (a preset key that is not typed).
  keyCell?: (row: R) => ReactNode;
  className?: string;
  rowKey?: (row: R, i: number) => string | number;
}) {
  const edit = (i: number, field: string, text: string) =>
    onChange(rows.map((r, j) => (j === i ? { ...r, [field]: text } : r)));
  return rows.map((r, i) => {
    const [keyLabel, valueLabel] = ariaLabels?.(i) ?? [undefined, undefined];
    return (
      <div key={rowKey(r, i)} className={className}>
        {keyCell?.(r) ?? (
          <input
            aria-label={keyLabel}
            className={inputClass}
            placeholder={placeholders[0]}
            value={String(r[keyName])}
            onChange={(e) => edit(i, keyName, e.target.value)}
          />
        )}
        <input
          aria-label={valueLabel}
          className={inputClass}
          placeholder={placeholders[1]}
          value={String(r[valueName])}
          onChange={(e) => edit(i, valueName, e.target.value)}
        />
        {keep === undefined ? (
          <Button
            size="sm"
            variant="ghost"
            onClick={() => onChange(rows.filter((_, j) => j !== i))}
          >
            Remove
          </Button>
        ) : (
          <RemoveButton
            list={rows}
            index={i}
            sentence={keep}
            onRemove={onChange}
          />
        )}
      </div>
    );
  });
}

// The CPU and memory boxes; `fields` gives their order, labels and placeholders.
export function ResourceFields<K extends string>({
  fields,
  values,
  onChange,
}: {
  fields: readonly (readonly [key: K, label: string, placeholder?: string])[];
  values: Record<K, string>;
  onChange: (patch: Partial<Record<K, string>>) => void;
}) {
  return (
    <div className="grid grid-cols-2 gap-2">
      {fields.map(([k, label, placeholder]) => (
        <Field key={k} label={label}>
          <input
            className={inputClass}
            placeholder={placeholder}
            value={values[k]}
            onChange={(e) =>
              onChange({ [k]: e.target.value } as Partial<Record<K, string>>)
            }
          />
        </Field>
      ))}
    </div>
  );
}

// Replaces the fields of one entry of a list.
export const patchAt = <T,>(list: T[], index: number, patch: Partial<T>) =>
  list.map((x, j) => (j === index ? { ...x, ...patch } : x));
