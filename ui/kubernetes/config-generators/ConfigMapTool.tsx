import { Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { useEffect, useRef, useState } from "react";
import { YamlPanel } from "./YamlPanel";
import { SideBySide } from "./SideBySide";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { useToolFields } from "../generators/useToolFields";
import { CommandBox, editorHeight } from "./CommandHelpers";
import { ConfigTabs } from "./ConfigTabs";
import { ConfigMapHelp, DataHelp, MetadataHelp } from "./help";
import { InlineCheck } from "./InlineCheck";
import { NameInputs } from "./NameInputs";
import type { ConfigForm, ConfigItem } from "./configMapTool";
import {
  COMPLEX_CONFIG,
  SIMPLE_CONFIG,
  applyCommand,
  createCommand,
  dataOf,
  formToYaml,
  saveCommand,
  yamlToForm,
} from "./configMapTool";
import type { CaseFormat, EnvPrefix } from "./shellText";

const NS = "k8s-configmap";

const SETTINGS = {
  configMapName: "example-config",
  namespace: "default",
  lineWrapping: false,
  isImmutable: false,
  configItems: [] as ConfigItem[],
  caseFormat: "preserve" as CaseFormat,
  envVarPrefix: "none" as EnvPrefix,
};

export function ConfigMapTool() {
  const { values: s, set, setMany } = useToolFields(NS, SETTINGS);
  const {
    configMapName: name,
    namespace,
    lineWrapping: wrap,
    isImmutable: immutable,
    configItems: items,
  } = s;
  const setItems = (next: ConfigItem[]) => set("configItems", next);
  const [yaml, setYaml] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const form: ConfigForm = { name, namespace, immutable, items };
  const formRef = useRef(form);
  formRef.current = form;
  const typed = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const settle = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Form to YAML, 300 ms after a change, unless the YAML is being edited.
  useEffect(() => {
    if (editing) return;
    const timer = setTimeout(() => {
      setYaml(formToYaml(formRef.current));
      setError(null);
    }, 300);
    return () => clearTimeout(timer);
  }, [name, namespace, immutable, items, editing]);

  useEffect(
    () => () => {
      clearTimeout(typed.current);
      clearTimeout(settle.current);
    },
    [],
  );

  const onYamlEdit = (text: string) => {
    setYaml(text);
    setEditing(true);
    clearTimeout(typed.current);
    clearTimeout(settle.current);
    typed.current = setTimeout(() => {
      const read = yamlToForm(text, formRef.current);
      if (read.form) load(read.form);
      setError(read.error);
      settle.current = setTimeout(() => setEditing(false), 3000);
    }, 3000);
  };

  const load = (f: ConfigForm) =>
    setMany({
      configMapName: f.name,
      namespace: f.namespace,
      isImmutable: f.immutable,
      configItems: f.items,
    });
  const update = (i: number, patch: Partial<ConfigItem>) =>
    setItems(items.map((it, j) => (j === i ? { ...it, ...patch } : it)));
  const entries = [...dataOf(items).values()].map((i): [string, string] => [
    i.key,
    i.value,
  ]);
  const height = editorHeight();
  const pick = (f: ConfigForm) => {
    load(f);
    setError(null);
  };

  return (
    <div className="flex flex-col gap-4">
      <SideBySide
        left={
          <section
            aria-label="ConfigMap Builder"
            className="flex flex-col gap-3"
          >
            <div className="flex items-center gap-1">
              <h2 className="font-semibold">ConfigMap Builder</h2>
              <ConfigMapHelp />
            </div>
            <div className="flex flex-wrap gap-2">
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  pick(EMPTY_CONFIG);
                  setMany({ caseFormat: "preserve", envVarPrefix: "none" });
                  setYaml("{}\n");
                  setEditing(false);
                }}
              >
                Reset
              </Button>
              {(
                [
                  ["Simple Config", SIMPLE_CONFIG],
                  ["Complex Config", COMPLEX_CONFIG],
                ] as const
              ).map(([label, config]) => (
                <Button
                  key={label}
                  size="sm"
                  variant="outline"
                  onClick={() => pick(config)}
                >
                  {label}
                </Button>
              ))}
              <InlineCheck
                label="Immutable"
                checked={immutable}
                onChange={(on) => set("isImmutable", on)}
              />
            </div>
            <SectionTitle title="Basic Configuration" help={<MetadataHelp />} />
            <div className="flex gap-2">
              <NameInputs
                label="Name"
                placeholder="example-config"
                name={name}
                namespace={namespace}
                onChange={(p) =>
                  setMany({
                    ...(p.name === undefined ? {} : { configMapName: p.name }),
                    ...(p.namespace === undefined
                      ? {}
                      : { namespace: p.namespace }),
                  })
                }
              />
            </div>
            <SectionTitle title="ConfigMap Data" help={<DataHelp />} />
            <ul className="flex flex-col gap-2">
              {items.map((it, i) => (
                <li key={i} className="flex items-start gap-2">
                  <Input
                    aria-label={`Key ${i + 1}`}
                    className="w-48"
                    placeholder={it.isFile ? "filename.ext" : "key"}
                    value={it.key}
                    onChange={(e) => update(i, { key: e.target.value })}
                  />
                  {it.isFile ? (
                    <textarea
                      aria-label={`Content ${i + 1}`}
                      placeholder="File content"
                      className="min-h-24 flex-1 rounded-md border border-border bg-background p-2 font-mono text-xs"
                      value={it.value}
                      onChange={(e) => update(i, { value: e.target.value })}
                    />
                  ) : (
                    <Input
                      aria-label={`Value ${i + 1}`}
                      placeholder="value"
                      value={it.value}
                      onChange={(e) => update(i, { value: e.target.value })}
                    />
                  )}
                  <Button
                    size="icon"
                    variant="ghost"
                    aria-label={`Delete entry ${i + 1}`}
                    disabled={items.length <= 1}
                    onClick={() => setItems(items.filter((_, j) => j !== i))}
                  >
                    <Trash2 size={14} />
                  </Button>
                </li>
              ))}
            </ul>
            <div className="flex gap-2">
              {(
                [
                  ["Add Field", false],
                  ["Add File", true],
                ] as const
              ).map(([label, isFile]) => (
                <Button
                  key={label}
                  size="sm"
                  variant="outline"
                  onClick={() =>
                    setItems([...items, { key: "", value: "", isFile }])
                  }
                >
                  {label}
                </Button>
              ))}
            </div>
          </section>
        }
        right={
          <YamlPanel
            title="ConfigMap Helper"
            help={<ConfigMapHelp />}
            label="ConfigMap YAML"
            yaml={yaml}
            onEdit={onYamlEdit}
            wrap={wrap}
            onWrap={(on) => set("lineWrapping", on)}
            height={height}
            error={error}
            testId="configmap-yaml"
          />
        }
      />
      {yaml.trim() ? (
        <ConfigTabs
          applySave={{
            apply: applyCommand(yaml),
            save: saveCommand(yaml, name),
            applyNote: (
              <>
                This will apply the ConfigMap <strong>{name}</strong> to your
                Kubernetes cluster
              </>
            ),
            saveNote: "Save the ConfigMap YAML to a local file",
            disabled: !!error,
          }}
          own={[
            [
              "Create ConfigMap",
              <CommandBox
                key="create"
                label="kubectl create configmap command"
                command={createCommand(form)}
              >
                This will create individual files for each ConfigMap entry and
                then create the ConfigMap using these files.
                {immutable
                  ? " kubectl create cannot make it immutable; apply the YAML for that."
                  : ""}
              </CommandBox>,
            ],
          ]}
          env={{
            entries,
            empty: "No config data available",
            intro: "Environment variables formatted from ConfigMap data.",
          }}
          settings={s}
          onSettings={setMany}
        />
      ) : null}
    </div>
  );
}

const EMPTY_CONFIG: ConfigForm = {
  name: "example-config",
  namespace: "",
  immutable: false,
  items: [],
};

function SectionTitle({ title, help }: { title: string; help: ReactNode }) {
  return (
    <div className="flex items-center gap-1">
      <h3 className="text-sm font-semibold">{title}</h3>
      {help}
    </div>
  );
}
