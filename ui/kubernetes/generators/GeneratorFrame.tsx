import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import {
  ApplySaveTab,
  CommandBox,
  HelperTabs,
  YAML_WORDS,
  useEditorHeight,
} from "../config-generators/CommandHelpers";
import { YamlPanel } from "../config-generators/YamlPanel";
import { CheckField } from "./FormControls";
import { InfoPopover } from "./InfoPopover";
import type { NamedCommand } from "./shellCommands";
import { applyCommand, saveCommand } from "./shellCommands";
import type { ManifestSync } from "./useManifestSync";

export interface GeneratorFrameProps {
  kind: string;
  title: string;
  yamlTitle: string;
  // What the resource is, with a few examples, and its page in the public documentation.
  about: ReactNode;
  docs: string;
  examples: [string, () => void][];
  onReset: () => void;
  sync: ManifestSync;
  fileName: string;
  commands: NamedCommand[];
  commandsEnabled?: boolean;
  wrap: boolean;
  onWrap: (wrap: boolean) => void;
  showHelpers?: boolean;
  applyText?: (yaml: string) => string;
  saveText?: (yaml: string, name: string) => string;
  children: ReactNode;
}

export function GeneratorFrame(props: GeneratorFrameProps) {
  const { sync, kind } = props;
  const height = useEditorHeight();
  const apply = (props.applyText ?? applyCommand)(sync.text);
  const save = (props.saveText ?? saveCommand)(sync.text, props.fileName);
  const blocked = sync.text === "" || sync.error !== null;
  return (
    <div className="flex flex-col gap-4">
      <div className="grid gap-4 lg:grid-cols-2">
        <section
          className="flex flex-col gap-3 rounded-lg border border-border p-4"
          aria-label={props.title}
        >
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="text-lg font-semibold">{props.title}</h2>
            <InfoPopover label={props.kind} docs={props.docs}>
              {props.about}
            </InfoPopover>
            <span className="ml-auto" />
            <Button size="sm" variant="outline" onClick={props.onReset}>
              Reset
            </Button>
            {props.examples.map(([label, run]) => (
              <Button key={label} size="sm" variant="outline" onClick={run}>
                {label}
              </Button>
            ))}
          </div>
          <div
            className="flex flex-col gap-4 overflow-auto pr-1"
            style={{ maxHeight: height }}
          >
            {props.children}
          </div>
        </section>
        <YamlPanel
          title={props.yamlTitle}
          label="YAML"
          yaml={sync.text}
          onEdit={sync.onEdit}
          wrap={props.wrap}
          onWrap={props.onWrap}
          height={height}
          error={sync.error}
          className="flex flex-col gap-2 rounded-lg border border-border p-4"
        />
      </div>
      {props.showHelpers === false ? null : (
        <HelperTabs
          tabs={[
            [
              "Apply/Save",
              <ApplySaveTab
                key="apply"
                apply={apply}
                save={save}
                applyNote={`This will apply the ${kind} ${props.fileName} to your Kubernetes cluster`}
                saveNote={`Save the ${kind} YAML to a local file`}
                firstLines
                words={YAML_WORDS}
                disabled={blocked}
              />,
            ],
            [
              "Kubectl Commands",
              <div key="kubectl" className="flex flex-col gap-3">
                {props.commands.map((c) => (
                  <CommandBox
                    key={c.label}
                    label={c.label}
                    command={c.command}
                    words={YAML_WORDS}
                    disabled={
                      sync.text === "" || props.commandsEnabled === false
                    }
                  >
                    {c.description}
                  </CommandBox>
                ))}
              </div>,
            ],
          ]}
        />
      )}
    </div>
  );
}

export function Field({
  label,
  children,
}: {
  label: string;
  children: ReactNode;
}) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="text-muted-foreground">{label}</span>
      {children}
    </label>
  );
}

export function FormSection({
  title,
  children,
}: {
  title: string;
  children: ReactNode;
}) {
  return (
    <fieldset className="flex flex-col gap-2">
      <legend className="mb-1 text-sm font-semibold">{title}</legend>
      {children}
    </fieldset>
  );
}

export function Switch({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <CheckField
      role="switch"
      label={label}
      checked={checked}
      onChange={onChange}
    />
  );
}

// A form section behind a switch; the switch only shows or hides it, so a hidden section
// still writes its part of the manifest.
export function OptionalSection({
  title,
  shown,
  onShown,
  children,
}: {
  title: string;
  shown: boolean;
  onShown: (shown: boolean) => void;
  children: ReactNode;
}) {
  return (
    <fieldset className="flex flex-col gap-2">
      <legend className="mb-1 font-semibold">
        <Switch label={title} checked={shown} onChange={onShown} />
      </legend>
      {shown ? children : null}
    </fieldset>
  );
}

export const inputClass =
  "h-8 rounded-md border border-border bg-background px-2 text-sm";

export function TextField({
  label,
  value,
  onChange,
  placeholder,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
}) {
  return (
    <Field label={label}>
      <input
        className={inputClass}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}
