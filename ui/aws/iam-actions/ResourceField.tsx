// Adds resources to a statement: a typed ARN, "*", or an ARN built from one of the formats of
// the resource types the statement's actions name.
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import type { ArnSuggestion } from "./builderModel";
import { arnVariables, fillArn } from "./builderModel";

function ArnBuilder({
  format,
  onAdd,
}: {
  format: string;
  onAdd: (arn: string) => void;
}) {
  const names = arnVariables(format);
  const [values, setValues] = useState<Record<string, string>>({
    Partition: "aws",
  });
  const result = fillArn(format, values);
  return (
    <div
      className="space-y-1 rounded border border-border p-2"
      aria-label="ARN builder"
      role="group"
    >
      <div className="grid grid-cols-[auto_1fr] items-center gap-1">
        {names.map((n) => (
          <label key={n} className="contents text-xs">
            <span>{n}</span>
            <input
              className="rounded border border-border bg-background px-1"
              placeholder="*"
              value={values[n] ?? ""}
              onChange={(e) => setValues({ ...values, [n]: e.target.value })}
            />
          </label>
        ))}
      </div>
      <div className="flex items-center gap-1">
        <code className="flex-1 break-all text-xs" data-testid="built-arn">
          {result}
        </code>
        <Button size="sm" onClick={() => onAdd(result)}>
          Add
        </Button>
      </div>
    </div>
  );
}

export function ResourceAdder({
  suggestions,
  onAdd,
}: {
  suggestions: ArnSuggestion[];
  onAdd: (entry: string) => void;
}) {
  const [text, setText] = useState("");
  const [building, setBuilding] = useState<string | null>(null);
  return (
    <div className="space-y-1">
      <div className="flex gap-1">
        <input
          className="flex-1 rounded border border-border bg-background px-2 py-1 text-xs"
          aria-label="Add ARN"
          placeholder="Add ARN and press Enter…"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            if (text.trim()) onAdd(text.trim());
            setText("");
          }}
        />
        <Button size="sm" variant="outline" onClick={() => onAdd("*")}>
          *
        </Button>
      </div>
      {suggestions.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {suggestions.map((s) => (
            <button
              key={s.format}
              title={s.format}
              className="rounded border border-border px-1 text-[11px] hover:bg-muted"
              onClick={() =>
                setBuilding(building === s.format ? null : s.format)
              }
            >
              {s.label}
            </button>
          ))}
        </div>
      )}
      {building && (
        <ArnBuilder
          key={building}
          format={building}
          onAdd={(arn) => {
            onAdd(arn);
            setBuilding(null);
          }}
        />
      )}
    </div>
  );
}
