import { Button } from "../../lib/components/Button";
import type { Binding, BindingKind, EnvItem } from "./bindings";
import { defaultMountPath, newBinding, toggleTarget } from "./bindings";
import { Field, Switch, inputClass } from "./GeneratorFrame";

const WORDS: Record<
  BindingKind,
  { noun: string; add: string; placeholder: string; keyPlaceholder: string }
> = {
  configMap: {
    noun: "ConfigMap",
    add: "Add ConfigMap",
    placeholder: "my-config",
    keyPlaceholder: "config-key",
  },
  secret: {
    noun: "Secret",
    add: "Add Secret",
    placeholder: "my-secret",
    keyPlaceholder: "secret-key",
  },
};

function EnvItems({
  items,
  keyPlaceholder,
  onChange,
}: {
  items: EnvItem[];
  keyPlaceholder: string;
  onChange: (items: EnvItem[]) => void;
}) {
  const set = (i: number, patch: Partial<EnvItem>) =>
    onChange(items.map((x, j) => (j === i ? { ...x, ...patch } : x)));
  return (
    <div className="flex flex-col gap-1 pl-6">
      <Button
        size="sm"
        variant="outline"
        className="self-start"
        onClick={() => onChange([...items, { name: "", key: "" }])}
      >
        Add Env Variable
      </Button>
      {items.length === 0 ? (
        <p className="text-xs text-muted-foreground">
          No environment variables defined. Add one using the button above.
        </p>
      ) : null}
      {items.map((item, i) => (
        <div key={i} className="flex gap-1">
          <input
            aria-label={`Variable ${i + 1} name`}
            className={inputClass}
            placeholder="ENV_VAR_NAME"
            value={item.name}
            onChange={(e) => set(i, { name: e.target.value })}
          />
          <input
            aria-label={`Variable ${i + 1} key`}
            className={inputClass}
            placeholder={keyPlaceholder}
            value={item.key}
            onChange={(e) => set(i, { key: e.target.value })}
          />
          <Button
            size="sm"
            variant="ghost"
            onClick={() => onChange(items.filter((_, j) => j !== i))}
          >
            Remove
          </Button>
        </div>
      ))}
    </div>
  );
}

// The cards of the ConfigMap or Secret bindings; `containers` (multi-container mode) adds
// the target check boxes.
export function BindingsEditor({
  kind,
  bindings,
  onChange,
  containers,
  newReadOnly = false,
}: {
  kind: BindingKind;
  bindings: Binding[];
  onChange: (next: Binding[]) => void;
  containers?: string[];
  newReadOnly?: boolean;
}) {
  const w = WORDS[kind];
  const set = (i: number, patch: Partial<Binding>) =>
    onChange(bindings.map((b, j) => (j === i ? { ...b, ...patch } : b)));
  return (
    <div className="flex flex-col gap-2">
      {bindings.map((b, i) => (
        <div
          key={i}
          role="group"
          aria-label={`${w.noun} ${i + 1}`}
          className="flex flex-col gap-2 rounded-md border border-border p-2"
        >
          <div className="flex items-end gap-2">
            <div className="flex-1">
              <Field label="Name">
                <input
                  className={inputClass}
                  placeholder={w.placeholder}
                  value={b.name}
                  onChange={(e) => set(i, { name: e.target.value })}
                />
              </Field>
            </div>
            <Button
              size="sm"
              variant="ghost"
              title={`Remove ${w.noun}`}
              onClick={() => onChange(bindings.filter((_, j) => j !== i))}
            >
              Remove
            </Button>
          </div>
          <Switch
            label="Use all keys as environment variables"
            checked={b.asEnvFrom}
            onChange={(on) => set(i, { asEnvFrom: on })}
          />
          {b.asEnvFrom ? (
            <p className="pl-6 text-xs text-muted-foreground">
              All keys from the {w.noun} will be mounted as environment
              variables. No additional configuration needed.
            </p>
          ) : null}
          <Switch
            label="Use specific keys as environment variables"
            checked={b.asEnvKeys}
            onChange={(on) => set(i, { asEnvKeys: on })}
          />
          {b.asEnvKeys ? (
            <EnvItems
              items={b.envItems}
              keyPlaceholder={w.keyPlaceholder}
              onChange={(items) => set(i, { envItems: items })}
            />
          ) : null}
          <Switch
            label="Mount as Volume"
            checked={b.asVolume}
            onChange={(on) => set(i, { asVolume: on })}
          />
          {b.asVolume ? (
            <div className="flex flex-col gap-1 pl-6">
              <Field label="Mount Path">
                <input
                  className={inputClass}
                  placeholder={defaultMountPath(kind, b.name)}
                  value={b.mountPath}
                  onChange={(e) => set(i, { mountPath: e.target.value })}
                />
              </Field>
              <Switch
                label="Read Only"
                checked={b.readOnly}
                onChange={(on) => set(i, { readOnly: on })}
              />
            </div>
          ) : null}
          {containers ? (
            <fieldset className="flex flex-wrap gap-3 text-sm">
              <legend className="text-muted-foreground">
                Target Containers
              </legend>
              {containers.map((name) => (
                <label key={name} className="flex items-center gap-1">
                  <input
                    type="checkbox"
                    checked={
                      b.containers.length === 0 || b.containers.includes(name)
                    }
                    onChange={(e) =>
                      set(i, {
                        containers: toggleTarget(
                          b.containers,
                          containers,
                          name,
                          e.target.checked,
                        ),
                      })
                    }
                  />
                  {name}
                </label>
              ))}
            </fieldset>
          ) : null}
        </div>
      ))}
      <Button
        size="sm"
        variant="outline"
        className="self-start"
        onClick={() => onChange([...bindings, newBinding(newReadOnly)])}
      >
        {w.add}
      </Button>
    </div>
  );
}
