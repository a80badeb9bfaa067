import { clsx } from "clsx";
import type { ReactNode } from "react";
import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { toast } from "../../lib/toast";
import type { NamedCommand } from "./shellCommands";
import { applyCommand, saveCommand } from "./shellCommands";
import type { ManifestSync } from "./useManifestSync";

function copy(text: string) {
  navigator.clipboard.writeText(text).then(
    () =>
      toast({
        title: "Copied",
        description: "Text copied to clipboard",
        duration: 2000,
      }),
    () =>
      toast({
        title: "Error",
        description: "Failed to copy text",
        variant: "destructive",
      }),
  );
}

// The editor and form height: the window minus 350 (and 200 more on tall windows).
function useEditorHeight() {
  const measure = () => {
    const h = typeof window === "undefined" ? 0 : window.innerHeight;
    if (!h) return 800;
    return h - 350 - (h > 1000 ? 200 : 0);
  };
  const [height, setHeight] = useState(measure);
  useEffect(() => {
    const on = () => setHeight(measure());
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return Math.max(240, height);
}

export interface GeneratorFrameProps {
  kind: string;
  title: string;
  yamlTitle: string;
  about: string;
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
  const [tab, setTab] = useState<"apply" | "kubectl">("apply");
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
            <h2 className="text-lg font-semibold" title={props.about}>
              {props.title}
            </h2>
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
        <section
          className="flex flex-col gap-2 rounded-lg border border-border p-4"
          aria-label={props.yamlTitle}
        >
          <div className="flex items-center gap-2">
            <h2 className="text-lg font-semibold">{props.yamlTitle}</h2>
            <span className="ml-auto" />
            <label className="flex items-center gap-1 text-sm">
              <input
                type="checkbox"
                checked={props.wrap}
                onChange={(e) => props.onWrap(e.target.checked)}
              />{" "}
              Wrap
            </label>
            <Button
              size="sm"
              variant="outline"
              disabled={sync.text === ""}
              onClick={() => copy(sync.text)}
            >
              Copy
            </Button>
          </div>
          <textarea
            aria-label="YAML"
            spellCheck={false}
            value={sync.text}
            onChange={(e) => sync.onEdit(e.target.value)}
            className={clsx(
              "w-full resize-none rounded-md border border-border bg-muted/30 p-3 font-mono text-xs",
              props.wrap ? "whitespace-pre-wrap" : "whitespace-pre",
            )}
            style={{ height }}
            wrap={props.wrap ? "soft" : "off"}
          />
          {sync.error ? (
            <p role="alert" className="text-sm text-red-600">
              {sync.error}
            </p>
          ) : null}
        </section>
      </div>
      {props.showHelpers === false ? null : (
        <section
          className="flex flex-col gap-2 rounded-lg border border-border p-4"
          aria-label="Command Line Helpers"
        >
          <h2 className="text-lg font-semibold">Command Line Helpers</h2>
          <div role="tablist" className="flex gap-1 border-b border-border">
            {(
              [
                ["apply", "Apply/Save"],
                ["kubectl", "Kubectl Commands"],
              ] as const
            ).map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                onClick={() => setTab(id)}
                className={clsx(
                  "-mb-px border-b-2 px-3 py-1.5 text-sm",
                  tab === id
                    ? "border-primary font-semibold"
                    : "border-transparent text-muted-foreground",
                )}
              >
                {label}
              </button>
            ))}
          </div>
          {tab === "apply" ? (
            <div className="flex flex-col gap-3 text-sm">
              <Helper
                title="Apply with kubectl"
                line={apply.split("\n")[0]}
                note={`This will apply the ${kind} ${props.fileName} to your Kubernetes cluster`}
                disabled={blocked}
                onCopy={() => copy(apply)}
              />
              <Helper
                title="Save to File"
                line={save.split("\n")[0]}
                note={`Save the ${kind} YAML to a local file`}
                disabled={blocked}
                onCopy={() => copy(save)}
              />
            </div>
          ) : (
            <ul className="flex flex-col gap-2 text-sm">
              {props.commands.map((c) => (
                <li
                  key={c.label}
                  className="flex flex-col gap-1 rounded-md border border-border p-2"
                >
                  <div className="flex items-center gap-2">
                    <span className="font-medium">{c.label}</span>
                    <span className="ml-auto" />
                    <Button
                      size="sm"
                      variant="outline"
                      disabled={
                        sync.text === "" || props.commandsEnabled === false
                      }
                      onClick={() => copy(c.command)}
                    >
                      Copy Command
                    </Button>
                  </div>
                  <code className="break-all font-mono text-xs">
                    {c.command}
                  </code>
                  <span className="text-xs text-muted-foreground">
                    {c.description}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </div>
  );
}

function Helper({
  title,
  line,
  note,
  disabled,
  onCopy,
}: {
  title: string;
  line: string;
  note: string;
  disabled: boolean;
  onCopy: () => void;
}) {
  return (
    <div className="flex flex-col gap-1 rounded-md border border-border p-2">
      <div className="flex items-center gap-2">
        <span className="font-medium">{title}</span>
        <span className="ml-auto" />
        <Button
          size="sm"
          variant="outline"
          disabled={disabled}
          onClick={onCopy}
        >
          Copy Command
        </Button>
      </div>
      <code className="break-all font-mono text-xs">{line}</code>
      <span className="text-xs text-muted-foreground">{note}</span>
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
      <legend className="mb-1 text-sm font-semibold">
        <label className="flex items-center gap-2">
          <input
            type="checkbox"
            role="switch"
            checked={shown}
            onChange={(e) => onShown(e.target.checked)}
          />
          {title}
        </label>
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
