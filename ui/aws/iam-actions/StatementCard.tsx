// One statement of the visual builder: Sid, effect, principal, actions, resources and
// conditions, each edit handed up as the whole new statement.
import { clsx } from "clsx";
import { ChevronDown, ChevronRight, Trash2, X } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { useGlobalKeys, useServicesOf } from "./api";
import { ActionPicker } from "./ActionPicker";
import type { JsonObject } from "./builderModel";
import {
  addAction,
  addResource,
  arnSuggestions,
  keySuggestions,
  readJson,
  readList,
  renameKey,
  servicePrefixes,
  writeJson,
  writeList,
} from "./builderModel";
import { ConditionEditor } from "./ConditionEditor";
import type { PolicyType } from "./model";
import { ResourceAdder } from "./ResourceField";

const PRINCIPAL_EXAMPLE = '{"AWS": "arn:aws:iam::123456789012:root"}';

function Switch({
  options,
  value,
  onChange,
  label,
}: {
  options: string[];
  value: string;
  onChange: (v: string) => void;
  label: string;
}) {
  return (
    <span
      role="radiogroup"
      aria-label={label}
      className="inline-flex overflow-hidden rounded border border-border text-xs"
    >
      {options.map((o) => (
        <button
          key={o}
          role="radio"
          aria-checked={value === o}
          className={clsx(
            "px-2 py-0.5",
            value === o
              ? "bg-primary text-primary-foreground"
              : "hover:bg-muted",
          )}
          onClick={() => onChange(o)}
        >
          {o}
        </button>
      ))}
    </span>
  );
}

function Chips({
  items,
  onRemove,
  label,
}: {
  items: string[];
  onRemove: (i: number) => void;
  label: string;
}) {
  return (
    <ul className="flex flex-wrap gap-1" aria-label={label}>
      {items.map((a, i) => (
        <li
          key={`${a}-${i}`}
          className="flex items-center gap-0.5 rounded bg-muted px-1 font-mono text-[11px]"
        >
          {a}
          <button aria-label={`Remove ${a}`} onClick={() => onRemove(i)}>
            <X size={10} />
          </button>
        </li>
      ))}
    </ul>
  );
}

function PrincipalField({
  value,
  onChange,
}: {
  value: JsonObject["Principal"] | undefined;
  onChange: (v: JsonObject["Principal"] | undefined) => void;
}) {
  const shown = value === undefined ? "" : writeJson(value);
  const [draft, setDraft] = useState<string | null>(null);
  const [bad, setBad] = useState(false);
  const commit = () => {
    if (draft === null) return;
    if (draft.trim() === "") {
      onChange(undefined);
      setDraft(null);
      setBad(false);
      return;
    }
    const typed = readJson(draft);
    if (typed === undefined) {
      setBad(true);
      return;
    }
    onChange(typed);
    setDraft(null);
    setBad(false);
  };
  return (
    <div>
      <input
        aria-label="Principal"
        placeholder={PRINCIPAL_EXAMPLE}
        className="w-full rounded border border-border bg-background px-2 py-1 font-mono text-xs"
        value={draft ?? shown}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
      />
      {bad && (
        <p className="text-xs text-red-600">
          Enter JSON, e.g. &quot;*&quot; or {PRINCIPAL_EXAMPLE}
        </p>
      )}
    </div>
  );
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function StatementCard({
  statement,
  index,
  policyType,
  collapsed,
  onToggle,
  onChange,
  onRemove,
}: {
  statement: JsonObject;
  index: number;
  policyType: PolicyType;
  collapsed: boolean;
  onToggle: () => void;
  onChange: (next: JsonObject) => void;
  onRemove: () => void;
}) {
  const actionKey = "NotAction" in statement ? "NotAction" : "Action";
  const resourceKey = "NotResource" in statement ? "NotResource" : "Resource";
  const actions = readList(statement[actionKey]);
  const resources = readList(statement[resourceKey]);
  const showPrincipal =
    policyType === "resource" ||
    policyType === "trust" ||
    "Principal" in statement;
  const showResource =
    policyType !== "trust" ||
    "Resource" in statement ||
    "NotResource" in statement;
  const services = useServicesOf(servicePrefixes(actions));
  const globals = useGlobalKeys();
  const effect = statement.Effect;

  const set = (key: string, value: JsonObject[string] | undefined) => {
    const next = { ...statement };
    if (value === undefined) delete next[key];
    else next[key] = value;
    onChange(next);
  };

  return (
    <article
      aria-label={`Statement ${index + 1}`}
      className={clsx(
        "space-y-2 rounded border border-l-4 border-border p-2 text-xs",
        effect === "Deny"
          ? "border-l-red-500"
          : effect === "Allow"
            ? "border-l-emerald-500"
            : "border-l-border",
      )}
    >
      <header className="flex items-center gap-2">
        <button
          aria-label={collapsed ? "Expand statement" : "Collapse statement"}
          onClick={onToggle}
        >
          {collapsed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
        </button>
        <span className="font-medium">Statement {index + 1}</span>
        <input
          aria-label="Sid"
          placeholder="Sid (optional)"
          className="w-32 rounded border border-border bg-background px-1"
          value={typeof statement.Sid === "string" ? statement.Sid : ""}
          onChange={(e) =>
            set("Sid", e.target.value === "" ? undefined : e.target.value)
          }
        />
        <Switch
          label="Effect"
          options={["Allow", "Deny"]}
          value={String(effect ?? "")}
          onChange={(v) => set("Effect", v)}
        />
        <Button
          size="icon"
          variant="ghost"
          className="ml-auto"
          title="Remove statement"
          aria-label="Remove statement"
          onClick={onRemove}
        >
          <Trash2 size={12} />
        </Button>
      </header>
      {collapsed ? (
        <p className="text-muted-foreground" data-testid="statement-summary">
          {typeof effect === "string" ? effect : "?"} ·{" "}
          {plural(actions.length, "action")}
          {showResource && ` · ${plural(resources.length, "resource")}`}
        </p>
      ) : (
        <>
          {showPrincipal && (
            <section>
              <h4 className="font-medium">Principal</h4>
              <PrincipalField
                value={statement.Principal}
                onChange={(v) => set("Principal", v)}
              />
            </section>
          )}
          <section className="space-y-1">
            <Switch
              label="Action field"
              options={["Action", "NotAction"]}
              value={actionKey}
              onChange={(v) =>
                v !== actionKey && onChange(renameKey(statement, actionKey, v))
              }
            />
            <Chips
              label="Actions"
              items={actions}
              onRemove={(i) =>
                set(actionKey, writeList(actions.filter((_, j) => j !== i)))
              }
            />
            <ActionPicker
              onAdd={(a) => set(actionKey, writeList(addAction(actions, a)))}
            />
          </section>
          {showResource && (
            <section className="space-y-1">
              <Switch
                label="Resource field"
                options={["Resource", "NotResource"]}
                value={resourceKey}
                onChange={(v) =>
                  v !== resourceKey &&
                  onChange(
                    resourceKey in statement
                      ? renameKey(statement, resourceKey, v)
                      : { ...statement, [v]: [] },
                  )
                }
              />
              <Chips
                label="Resources"
                items={resources}
                onRemove={(i) =>
                  set(
                    resourceKey,
                    writeList(resources.filter((_, j) => j !== i)),
                  )
                }
              />
              <ResourceAdder
                suggestions={arnSuggestions(actions, services)}
                onAdd={(r) =>
                  set(resourceKey, writeList(addResource(resources, r)))
                }
              />
            </section>
          )}
          <section>
            <h4 className="font-medium">Conditions</h4>
            <ConditionEditor
              condition={statement.Condition}
              suggestions={keySuggestions(
                actions,
                services,
                globals.data ?? [],
              )}
              onChange={(c) => set("Condition", c)}
            />
          </section>
        </>
      )}
    </article>
  );
}
