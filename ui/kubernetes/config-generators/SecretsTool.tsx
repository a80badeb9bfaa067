import { useEffect, useMemo, useState } from "react";
import { CodeEditor } from "../../aws/s3/preview/CodeEditor";
import { SideBySide } from "./SideBySide";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Select } from "../../lib/components/Select";
import { usePersistentState } from "../../lib/usePersistentState";
import { useSecureState } from "../../lib/useSecureState";
import {
  ApplySaveTab,
  CommandBox,
  EnvTab,
  HelperTabs,
  copyText,
  editorHeight,
} from "./CommandHelpers";
import type { Conversion, SecretMode, SecretType } from "./secretTool";
import {
  SECRET_SAMPLE_DATA,
  SECRET_SAMPLE_STRING_DATA,
  SECRET_TYPES,
  applyCommand,
  convertSecret,
  createSecretCommand,
  extractAllCommand,
  extractKeyCommands,
  saveCommand,
} from "./secretTool";
import type { CaseFormat, EnvPrefix } from "./shellText";

const NS = "k8s-secrets";
const MODES: { value: SecretMode; label: string }[] = [
  { value: "data-to-stringData", label: "Secret(Base64) to StringData" },
  { value: "stringData-to-data", label: "StringData to Secret(Base64)" },
];
const flip = (m: SecretMode): SecretMode =>
  m === "data-to-stringData" ? "stringData-to-data" : "data-to-stringData";

export function SecretsTool() {
  // The input holds secret values, so it is kept sealed only.
  const [input, setInput] = useSecureState<string>("input", "", NS);
  const [mode, setMode] = usePersistentState<SecretMode>(
    "mode",
    "data-to-stringData",
    NS,
  );
  const [wrap, setWrap] = usePersistentState<boolean>(
    "lineWrapping",
    false,
    NS,
  );
  const [name, setName] = usePersistentState<string>(
    "secretName",
    "example-secret",
    NS,
  );
  const [storedType, setType] = usePersistentState<string>(
    "secretType",
    "generic",
    NS,
  );
  const [namespace, setNamespace] = usePersistentState<string>(
    "namespace",
    "default",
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
  const [result, setResult] = useState<Conversion | null>(null);
  const [error, setError] = useState<string | null>(null);
  const type: SecretType = (SECRET_TYPES as readonly string[]).includes(
    storedType,
  )
    ? (storedType as SecretType)
    : "generic";

  useEffect(() => {
    const timer = setTimeout(() => {
      try {
        const r = convertSecret(input, mode);
        setResult(r);
        setError(null);
        if (r?.name) setName(r.name);
        if (r?.namespace) setNamespace(r.namespace);
        if (r?.type) setType(r.type);
      } catch (e) {
        setResult(null);
        setError((e as Error).message || "Conversion error");
      }
    }, 300);
    return () => clearTimeout(timer);
  }, [input, mode, setName, setNamespace, setType]);

  const output = result?.output ?? "";
  const pairs = useMemo(() => result?.pairs ?? [], [result]);
  const height = editorHeight();
  const apply = result ? applyCommand(result.base64Manifest) : "";

  return (
    <div className="flex flex-col gap-4">
      <SideBySide
        left={
          <section aria-label="Secret Helper" className="flex flex-col gap-2">
            <div className="flex flex-wrap items-center gap-2">
              <h2
                className="font-semibold"
                title="A Secret is an API object used to store sensitive data like passwords, tokens, and keys. Secrets are stored in the Kubernetes cluster and can be accessed by pods."
              >
                Secret Helper
              </h2>
              <span className="text-sm">Input</span>
              <Select
                ariaLabel="Select conversion mode"
                placeholder="Select conversion mode"
                value={mode}
                options={MODES}
                onValueChange={(v) => {
                  if (input.trim() && output.trim()) {
                    setInput(output);
                  }
                  setMode(v as SecretMode);
                  setError(null);
                }}
              />
              <Button
                size="sm"
                variant="outline"
                onClick={() =>
                  setInput(
                    mode === "data-to-stringData"
                      ? SECRET_SAMPLE_DATA
                      : SECRET_SAMPLE_STRING_DATA,
                  )
                }
              >
                {mode === "data-to-stringData"
                  ? "Secret Sample"
                  : "StringData (Plain Text) Sample"}
              </Button>
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  setInput("");
                  setResult(null);
                  setError(null);
                  setMode("data-to-stringData");
                  setNamespace("default");
                  setType("generic");
                  setName("");
                }}
              >
                Reset
              </Button>
              <label className="ml-auto flex items-center gap-1 text-sm">
                <input
                  type="checkbox"
                  checked={wrap}
                  onChange={(e) => setWrap(e.target.checked)}
                />{" "}
                Wrap
              </label>
            </div>
            <div
              style={{ height }}
              className="overflow-hidden rounded-md border border-border"
              data-testid="secret-input"
            >
              <CodeEditor
                value={input}
                onChange={setInput}
                editable
                wrap={wrap}
                syntax="YAML"
                label="Secret input"
              />
            </div>
            {!input ? (
              <p className="text-xs text-muted-foreground">
                {mode === "data-to-stringData"
                  ? "Enter Kubernetes secret with data field here..."
                  : "Enter Kubernetes secret with stringData field here..."}
              </p>
            ) : null}
            {error ? (
              <div
                role="alert"
                className="rounded-md border border-red-300 bg-red-50 p-2 text-sm text-red-900"
              >
                <div className="font-semibold">Error Details:</div>
                <div>{error}</div>
              </div>
            ) : null}
          </section>
        }
        right={
          <section aria-label="Output" className="flex flex-col gap-2">
            <div className="flex items-center gap-2">
              <h2 className="font-semibold">
                Output:{" "}
                {mode === "data-to-stringData"
                  ? "StringData (Plain Text)"
                  : "Secret(Base64)"}
              </h2>
              <Button
                size="sm"
                variant="outline"
                className="ml-auto"
                disabled={!output}
                onClick={() => void copyText(output)}
              >
                Copy
              </Button>
              <Button
                size="sm"
                variant="outline"
                disabled={!output}
                onClick={() => {
                  setInput(output);
                  setMode(flip(mode));
                }}
              >
                Use as Input
              </Button>
            </div>
            <pre
              aria-label="Secret output"
              style={{ height }}
              className="overflow-auto whitespace-pre-wrap break-all rounded-md border border-border bg-muted/30 p-2 font-mono text-xs"
            >
              {output}
            </pre>
          </section>
        }
      />
      {output ? (
        <HelperTabs
          tabs={[
            [
              "Apply/Save",
              <ApplySaveTab
                key="apply"
                labels={[
                  "Apply with kubectl (Base64 encoded)",
                  "Save to File (Base64 encoded)",
                ]}
                apply={apply}
                save={result ? saveCommand(result.base64Manifest, name) : ""}
                applyNote={
                  <>
                    This will apply the encoded secret <strong>{name}</strong>{" "}
                    to your Kubernetes cluster
                  </>
                }
                saveNote="Save the base64 encoded secret to a local file"
              />,
            ],
            [
              "Create Secret",
              <div key="create" className="flex flex-col gap-3">
                <div className="flex flex-wrap gap-2">
                  <Select
                    ariaLabel="Secret Type"
                    placeholder="Select secret type"
                    value={type}
                    onValueChange={setType}
                    options={SECRET_TYPES.map((t) => ({ value: t, label: t }))}
                  />
                  <Input
                    aria-label="Secret Name"
                    placeholder="secret-name"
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
                <CommandBox
                  label="kubectl create secret command"
                  command={createSecretCommand(type, name, namespace, pairs)}
                >
                  This will create a new {type} secret directly in your
                  Kubernetes cluster.
                  {type === "generic" && pairs.length > 0
                    ? ` Using ${pairs.length} key-value pairs from your YAML.`
                    : ""}
                </CommandBox>
              </div>,
            ],
            [
              "Extract Secrets",
              <div key="extract" className="flex flex-col gap-3">
                <CommandBox
                  label="Extract all secret data"
                  command={extractAllCommand(name, namespace)}
                >
                  Extract and decode all data fields from the secret
                </CommandBox>
                {pairs.length > 0 ? (
                  <div className="flex flex-col gap-2">
                    <span className="text-sm font-medium">
                      Extract individual keys
                    </span>
                    {extractKeyCommands(
                      name,
                      namespace,
                      pairs.map(([k]) => k),
                    ).map((c) => (
                      <CommandBox
                        key={c.key}
                        label={c.key}
                        command={c.command}
                      />
                    ))}
                  </div>
                ) : null}
              </div>,
            ],
            [
              "Environment Variables",
              <EnvTab
                key="env"
                entries={pairs}
                empty="No secret data available"
                intro="Environment variables formatted from secret data."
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
