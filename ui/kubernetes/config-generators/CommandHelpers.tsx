import { clsx } from "clsx";
import type { ReactNode } from "react";
import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Select } from "../../lib/components/Select";
import { toast } from "../../lib/toast";
import type { CaseFormat, EnvPrefix } from "./shellText";
import { envLines, envNote } from "./shellText";

const SECRET_WORDS = {
  title: "Copied!",
  done: "Content copied to clipboard",
  failed: "Failed to copy to clipboard",
};
// The ConfigMap tool's own words for copying its YAML.
export const YAML_WORDS = {
  title: "Copied",
  done: "Text copied to clipboard",
  failed: "Failed to copy text",
  ms: 2000,
};

export async function copyText(
  text: string,
  words: {
    title: string;
    done: string;
    failed: string;
    ms?: number;
  } = SECRET_WORDS,
) {
  try {
    await navigator.clipboard.writeText(text);
    toast({ title: words.title, description: words.done, duration: words.ms });
  } catch {
    toast({
      title: "Error",
      description: words.failed,
      variant: "destructive",
    });
  }
}

export function CommandBox({
  label,
  command,
  shown,
  words,
  disabled,
  children,
}: {
  label: string;
  command: string;
  // What the box shows when it is not the whole command (the first line of a here-document).
  shown?: string;
  words?: typeof YAML_WORDS;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-2">
        <span className="text-sm font-medium">{label}</span>
        <Button
          size="sm"
          variant="outline"
          className="ml-auto"
          disabled={disabled || !command}
          aria-label={`Copy Command: ${label}`}
          onClick={() => void copyText(command, words)}
        >
          Copy Command
        </Button>
      </div>
      <pre
        aria-label={label}
        className="max-h-64 overflow-auto whitespace-pre-wrap break-all rounded-md border border-border bg-muted/30 p-2 font-mono text-xs"
      >
        {shown ?? command}
      </pre>
      {children ? (
        <p className="text-xs text-muted-foreground">{children}</p>
      ) : null}
    </div>
  );
}

// The "Apply/Save" tab: apply with kubectl, and save to a file.
export function ApplySaveTab({
  apply,
  save,
  applyNote,
  saveNote,
  labels = ["Apply with kubectl", "Save to File"],
  firstLines = false,
  words,
  disabled,
}: {
  apply: string;
  save: string;
  applyNote: ReactNode;
  saveNote: ReactNode;
  labels?: [string, string];
  // Show only the first line of each command (the manifest tools).
  firstLines?: boolean;
  words?: typeof YAML_WORDS;
  disabled?: boolean;
}) {
  return (
    <div className="flex flex-col gap-3">
      {(
        [
          [labels[0], apply, applyNote],
          [labels[1], save, saveNote],
        ] as const
      ).map(([label, command, note]) => (
        <CommandBox
          key={label}
          label={label}
          command={command}
          shown={firstLines ? command.split("\n")[0] : undefined}
          words={words}
          disabled={disabled}
        >
          {note}
        </CommandBox>
      ))}
    </div>
  );
}

export function HelperTabs({ tabs }: { tabs: [string, ReactNode][] }) {
  const [active, setActive] = useState(tabs[0][0]);
  return (
    <section
      aria-label="Command Line Helpers"
      className="flex flex-col gap-3 rounded-lg border border-border p-3"
    >
      <h3 className="text-sm font-semibold">Command Line Helpers</h3>
      <div role="tablist" className="flex gap-1 border-b border-border">
        {tabs.map(([id]) => (
          <button
            key={id}
            role="tab"
            type="button"
            aria-selected={active === id}
            onClick={() => setActive(id)}
            className={clsx(
              "-mb-px border-b-2 px-3 py-1.5 text-sm",
              active === id
                ? "border-primary font-semibold"
                : "border-transparent text-muted-foreground",
            )}
          >
            {id}
          </button>
        ))}
      </div>
      {tabs.find(([id]) => id === active)?.[1]}
    </section>
  );
}

// The Environment Variables tab: case and prefix options, the lines and their copy button.
export function EnvTab({
  entries,
  empty,
  intro,
  caseFormat,
  prefix,
  onCase,
  onPrefix,
}: {
  entries: [string, string][];
  empty: string;
  intro: string;
  caseFormat: CaseFormat;
  prefix: EnvPrefix;
  onCase: (v: CaseFormat) => void;
  onPrefix: (v: EnvPrefix) => void;
}) {
  const env = envLines(entries, caseFormat, prefix);
  return (
    <div className="flex flex-col gap-3">
      <EnvOptions
        caseFormat={caseFormat}
        prefix={prefix}
        onCase={onCase}
        onPrefix={onPrefix}
      />
      <pre
        aria-label="Environment variables"
        className="whitespace-pre-wrap break-all rounded-md border border-border bg-muted/30 p-2 font-mono text-xs"
      >
        {entries.length ? env : empty}
      </pre>
      <div className="flex items-center gap-2">
        <p className="text-xs text-muted-foreground">
          {envNote(intro, entries.length)}
        </p>
        <Button
          size="sm"
          variant="outline"
          className="ml-auto"
          disabled={entries.length === 0}
          onClick={() => void copyText(env)}
        >
          Copy Variables
        </Button>
      </div>
    </div>
  );
}

const CASES = [
  ["preserve", "Preserve case"],
  ["upper", "UPPERCASE"],
  ["lower", "lowercase"],
] as const;
const PREFIXES = [
  ["none", "None"],
  ["export", "export"],
  ["set", "set"],
] as const;

function EnvOptions({
  caseFormat,
  prefix,
  onCase,
  onPrefix,
}: {
  caseFormat: CaseFormat;
  prefix: EnvPrefix;
  onCase: (v: CaseFormat) => void;
  onPrefix: (v: EnvPrefix) => void;
}) {
  return (
    <div className="flex flex-wrap gap-3 text-sm">
      {(
        [
          ["Variable Case Format", caseFormat, onCase, CASES],
          ["Command Prefix", prefix, onPrefix, PREFIXES],
        ] as const
      ).map(([label, value, on, options]) => (
        <label key={label} className="flex items-center gap-2">
          {label}
          <Select
            ariaLabel={label}
            value={value}
            onValueChange={(v) => (on as (v: string) => void)(v)}
            options={options.map(([v, l]) => ({ value: v, label: l }))}
          />
        </label>
      ))}
    </div>
  );
}

// The two editors' height: the window less 350 px, or less 550 px on tall windows (800 when
// the window's size cannot be read).
export function editorHeight(): number {
  const h = typeof window === "undefined" ? 0 : window.innerHeight;
  if (!h) return 800;
  return Math.max(200, h - (h > 1000 ? 550 : 350));
}

// The same height, following window resizes.
export function useEditorHeight(): number {
  const [height, setHeight] = useState(editorHeight);
  useEffect(() => {
    const on = () => setHeight(editorHeight());
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return height;
}
