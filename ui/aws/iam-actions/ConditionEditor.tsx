// A statement's Condition as rows of operator, key and values; rows without a key stay here
// until they have one, and an edit in the text rebuilds the rows.
import { X } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { Button } from "../../lib/components/Button";
import type {
  ConditionRow,
  Json,
  JsonObject,
  KeySuggestion,
} from "./builderModel";
import {
  buildCondition,
  conditionRows,
  keyTypeOf,
  operatorChoices,
  readJson,
  writeJson,
} from "./builderModel";

export function ConditionEditor({
  condition,
  suggestions,
  onChange,
}: {
  condition: Json | undefined;
  suggestions: KeySuggestion[];
  onChange: (next: JsonObject | undefined) => void;
}) {
  const listId = useId();
  const outside = writeJson(condition ?? null);
  const [rows, setRows] = useState<ConditionRow[]>(() =>
    conditionRows(condition),
  );
  const written = useRef(outside);
  useEffect(() => {
    if (outside !== written.current) {
      written.current = outside;
      setRows(conditionRows(readJson(outside)));
    }
  }, [outside]);

  const edit = (next: ConditionRow[]) => {
    setRows(next);
    const built = buildCondition(next);
    const text = writeJson(built ?? null);
    if (text !== outside) {
      written.current = text;
      onChange(built);
    }
  };
  const update = (i: number, patch: Partial<ConditionRow>) =>
    edit(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));

  return (
    <div className="space-y-1">
      <datalist id={listId}>
        {suggestions.map((s) => (
          <option key={s.key} value={s.key} />
        ))}
      </datalist>
      {rows.map((r, i) => {
        const type = keyTypeOf(r.key, suggestions);
        return (
          <div
            key={i}
            className="flex items-center gap-1"
            role="group"
            aria-label={`Condition ${i + 1}`}
          >
            <select
              aria-label="Operator"
              className="w-40 rounded border border-border bg-background px-1 text-xs"
              value={r.operator}
              onChange={(e) => update(i, { operator: e.target.value })}
            >
              {operatorChoices(r.operator, type).map((op) => (
                <option key={op} value={op}>
                  {op}
                </option>
              ))}
            </select>
            <input
              aria-label="Condition key"
              placeholder="Condition key"
              list={listId}
              title={`Type: ${type}`}
              className="flex-1 rounded border border-border bg-background px-1 text-xs"
              value={r.key}
              onChange={(e) => update(i, { key: e.target.value })}
            />
            <input
              aria-label="Condition values"
              placeholder="value, value…"
              className="flex-1 rounded border border-border bg-background px-1 text-xs"
              value={r.values}
              onChange={(e) => update(i, { values: e.target.value })}
            />
            <Button
              size="icon"
              variant="ghost"
              aria-label="Remove condition"
              onClick={() => edit(rows.filter((_, j) => j !== i))}
            >
              <X size={12} />
            </Button>
          </div>
        );
      })}
      <Button
        size="sm"
        variant="outline"
        onClick={() =>
          setRows([...rows, { operator: "StringEquals", key: "", values: "" }])
        }
      >
        Add condition
      </Button>
    </div>
  );
}
