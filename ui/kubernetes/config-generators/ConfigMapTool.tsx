import { Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { YamlPanel } from "./YamlPanel";
import { SideBySide } from "./SideBySide";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { usePersistentState } from "../../lib/usePersistentState";
import {
  ApplySaveTab,
  CommandBox,
  EnvTab,
  HelperTabs,
  editorHeight,
} from "./CommandHelpers";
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

export function ConfigMapTool() {
  const [name, setName] = usePersistentState<string>(
    "configMapName",
    "example-config",
    NS,
  );
  const [namespace, setNamespace] = usePersistentState<string>(
    "namespace",
    "default",
    NS,
  );
  const [wrap, setWrap] = usePersistentState<boolean>(
    "lineWrapping",
    false,
    NS,
  );
  const [immutable, setImmutable] = usePersistentState<boolean>(
    "isImmutable",
    false,
    NS,
  );
  const [items, setItems] = usePersistentState<ConfigItem[]>(
    "configItems",
    [],
    NS,
  );
  const [caseFormat, setCase] = usePersistentState<CaseFormat>(
    "caseFormat",
    "preserve",
    NS,
  );
  const [prefix, setPrefix] = usePersistentState<EnvPrefix>(
    "envVarPrefix",
    "none",
    NS,
  );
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
      if (read.form) {
        setName(read.form.name);
        setNamespace(read.form.namespace);
        setImmutable(read.form.immutable);
        setItems(read.form.items);
      }
      setError(read.error);
      settle.current = setTimeout(() => setEditing(false), 3000);
    }, 3000);
  };

  const load = (f: ConfigForm) => {
    setName(f.name);
    setNamespace(f.namespace);
    setImmutable(f.immutable);
    setItems(f.items);
    setError(null);
  };
  const update = (i: number, patch: Partial<ConfigItem>) =>
    setItems(items.map((it, j) => (j === i ? { ...it, ...patch } : it)));
  const entries = [...dataOf(items).values()].map((i): [string, string] => [
    i.key,
    i.value,
  ]);
  const height = editorHeight();

  return (
    <div className="flex flex-col gap-4">
      <SideBySide
        left={
          <section
            aria-label="ConfigMap Builder"
            className="flex flex-col gap-3"
          >
            <h2
              className="font-semibold"
              title="A ConfigMap is an API object used to store non-confidential data in key-value pairs. ConfigMaps allow you to decouple configuration artifacts from image content to keep containerized applications portable."
            >
              ConfigMap Builder
            </h2>
            <div className="flex flex-wrap gap-2">
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  load({
                    name: "example-config",
                    namespace: "",
                    immutable: false,
                    items: [],
                  });
                  setCase("preserve");
                  setPrefix("none");
                  setYaml("{}\n");
                  setEditing(false);
                }}
              >
                Reset
              </Button>
              <Button
                size="sm"
                variant="outline"
                onClick={() => load(SIMPLE_CONFIG)}
              >
                Simple Config
              </Button>
              <Button
                size="sm"
                variant="outline"
                onClick={() => load(COMPLEX_CONFIG)}
              >
                Complex Config
              </Button>
              <label className="flex items-center gap-1 text-sm">
                <input
                  type="checkbox"
                  checked={immutable}
                  onChange={(e) => setImmutable(e.target.checked)}
                />{" "}
                Immutable
              </label>
            </div>
            <h3 className="text-sm font-semibold">Basic Configuration</h3>
            <div className="flex gap-2">
              <Input
                aria-label="Name"
                placeholder="example-config"
                value={name}
                onChange={(e) => setName(e.target.value)}
              />
              <Input
                aria-label="Namespace"
                placeholder="default"
                value={namespace}
                onChange={(e) => setNamespace(e.target.value)}
              />
            </div>
            <h3 className="text-sm font-semibold">ConfigMap Data</h3>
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
              <Button
                size="sm"
                variant="outline"
                onClick={() =>
                  setItems([...items, { key: "", value: "", isFile: false }])
                }
              >
                Add Field
              </Button>
              <Button
                size="sm"
                variant="outline"
                onClick={() =>
                  setItems([...items, { key: "", value: "", isFile: true }])
                }
              >
                Add File
              </Button>
            </div>
          </section>
        }
        right={
          <YamlPanel
            title="ConfigMap Helper"
            label="ConfigMap YAML"
            yaml={yaml}
            onEdit={onYamlEdit}
            wrap={wrap}
            onWrap={setWrap}
            height={height}
            error={error}
            testId="configmap-yaml"
          />
        }
      />
      {yaml.trim() ? (
        <HelperTabs
          tabs={[
            [
              "Apply/Save",
              <ApplySaveTab
                key="apply"
                apply={applyCommand(yaml)}
                save={saveCommand(yaml, name)}
                applyNote={
                  <>
                    This will apply the ConfigMap <strong>{name}</strong> to
                    your Kubernetes cluster
                  </>
                }
                saveNote="Save the ConfigMap YAML to a local file"
                disabled={!!error}
              />,
            ],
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
            [
              "Environment Variables",
              <EnvTab
                key="env"
                entries={entries}
                empty="No config data available"
                intro="Environment variables formatted from ConfigMap data."
                caseFormat={caseFormat}
                prefix={prefix}
                onCase={setCase}
                onPrefix={setPrefix}
              />,
            ],
          ]}
        />
      ) : null}
    </div>
  );
}
