import { Button } from "../../lib/components/Button";
import type { Binding, EnvVar } from "./bindings";
import { BindingsEditor } from "./BindingsEditor";
import {
  Field,
  OptionalSection,
  TextField,
  inputClass,
} from "./GeneratorFrame";

// Form parts the deployment, pod and cron job tools share.

export const numberOr = (text: string, fallback: number) => {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? fallback : n;
};

export function EnvEditor({
  vars,
  onChange,
}: {
  vars: EnvVar[];
  onChange: (next: EnvVar[]) => void;
}) {
  return (
    <div className="flex flex-col gap-1">
      {vars.map((v, i) => (
        <div key={i} className="flex gap-1">
          <input
            aria-label={`Variable ${i + 1} name`}
            className={inputClass}
            placeholder="MY_ENV_VAR"
            value={v.name}
            onChange={(e) =>
              onChange(
                vars.map((x, j) =>
                  j === i ? { ...x, name: e.target.value } : x,
                ),
              )
            }
          />
          <input
            aria-label={`Variable ${i + 1} value`}
            className={inputClass}
            placeholder="value"
            value={v.value}
            onChange={(e) =>
              onChange(
                vars.map((x, j) =>
                  j === i ? { ...x, value: e.target.value } : x,
                ),
              )
            }
          />
          <Button
            size="sm"
            variant="ghost"
            onClick={() => onChange(vars.filter((_, j) => j !== i))}
          >
            Remove
          </Button>
        </div>
      ))}
      <Button
        size="sm"
        variant="outline"
        onClick={() => onChange([...vars, { name: "", value: "" }])}
      >
        Add Environment Variable
      </Button>
    </div>
  );
}

interface BindingFields {
  configMaps: Binding[];
  secrets: Binding[];
  showConfigMaps: boolean;
  showSecrets: boolean;
}

// The "ConfigMaps" and "Secrets" sections; `containers` (multi-container mode) adds targets.
export function BindingSections({
  form,
  onChange,
  containers,
  newReadOnly,
}: {
  form: BindingFields;
  onChange: (patch: Partial<BindingFields>) => void;
  containers?: string[];
  newReadOnly?: boolean;
}) {
  return (
    <>
      {(["configMap", "secret"] as const).map((kind) => {
        const list = kind === "configMap" ? "configMaps" : "secrets";
        const shown = kind === "configMap" ? "showConfigMaps" : "showSecrets";
        return (
          <OptionalSection
            key={kind}
            title={kind === "configMap" ? "ConfigMaps" : "Secrets"}
            shown={form[shown]}
            onShown={(v) => onChange({ [shown]: v })}
          >
            <BindingsEditor
              kind={kind}
              bindings={form[list]}
              onChange={(next) => onChange({ [list]: next })}
              containers={containers}
              newReadOnly={newReadOnly}
            />
          </OptionalSection>
        );
      })}
    </>
  );
}

interface SecurityFields {
  serviceAccountName: string;
  runAsUser: number | undefined;
  runAsGroup: number | undefined;
  runAsNonRoot: boolean | undefined;
  showSecurityConfig: boolean;
}

export function SecuritySection({
  form: f,
  onChange: patch,
}: {
  form: SecurityFields;
  onChange: (patch: Partial<SecurityFields>) => void;
}) {
  return (
    <OptionalSection
      title="Pod Security Configuration"
      shown={f.showSecurityConfig}
      onShown={(v) => patch({ showSecurityConfig: v })}
    >
      <TextField
        label="Service Account"
        placeholder="default"
        value={f.serviceAccountName}
        onChange={(v) => patch({ serviceAccountName: v })}
      />
      {(["runAsUser", "runAsGroup"] as const).map((k) => (
        <Field
          key={k}
          label={k === "runAsUser" ? "Run As User" : "Run As Group"}
        >
          <input
            className={inputClass}
            type="number"
            value={f[k] ?? ""}
            onChange={(e) =>
              patch({
                [k]:
                  e.target.value === ""
                    ? undefined
                    : numberOr(e.target.value, 0),
              })
            }
          />
        </Field>
      ))}
      <Field label="Run As Non-Root">
        <select
          className={inputClass}
          value={
            f.runAsNonRoot === undefined ? "undefined" : String(f.runAsNonRoot)
          }
          onChange={(e) =>
            patch({
              runAsNonRoot:
                e.target.value === "undefined"
                  ? undefined
                  : e.target.value === "true",
            })
          }
        >
          <option value="undefined">undefined</option>
          <option value="false">false</option>
          <option value="true">true</option>
        </select>
      </Field>
    </OptionalSection>
  );
}
