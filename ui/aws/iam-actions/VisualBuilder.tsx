// The visual builder: each statement of the policy as a card; every edit rewrites the text.
import { Plus } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { buildable, newStatement, writeBack } from "./builderModel";
import type { JsonObject } from "./builderModel";
import type { PolicyType } from "./model";
import { StatementCard } from "./StatementCard";

export function VisualBuilder({
  text,
  onText,
  policyType,
}: {
  text: string;
  onText: (t: string) => void;
  policyType: PolicyType;
}) {
  const parsed = buildable(text);
  const [collapsed, setCollapsed] = useState<Set<number>>(new Set());

  if (!parsed)
    return (
      <section
        aria-label="Visual builder"
        className="h-full overflow-auto rounded border border-border p-3 text-sm text-muted-foreground"
      >
        The policy is not valid JSON yet. Fix it in the editor (errors are
        underlined) to use the visual builder.
      </section>
    );

  const write = (statements: JsonObject[]) =>
    onText(writeBack(parsed, statements));

  return (
    <section
      aria-label="Visual builder"
      className="flex h-full min-h-0 flex-col rounded border border-border"
    >
      <header className="flex items-center gap-2 border-b border-border p-1 text-sm">
        <span className="font-medium">Visual builder</span>
        <Button
          size="sm"
          variant="outline"
          className="ml-auto"
          onClick={() =>
            write([...parsed.statements, newStatement(policyType)])
          }
        >
          <Plus size={12} /> Add statement
        </Button>
      </header>
      <div className="min-h-0 flex-1 space-y-2 overflow-auto p-2">
        {parsed.statements.map((s, i) => (
          <StatementCard
            key={i}
            statement={s}
            index={i}
            policyType={policyType}
            collapsed={collapsed.has(i)}
            onToggle={() => {
              const next = new Set(collapsed);
              if (!next.delete(i)) next.add(i);
              setCollapsed(next);
            }}
            onChange={(next) =>
              write(parsed.statements.map((x, j) => (j === i ? next : x)))
            }
            onRemove={() => write(parsed.statements.filter((_, j) => j !== i))}
          />
        ))}
      </div>
    </section>
  );
}
