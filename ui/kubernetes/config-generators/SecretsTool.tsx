import { useEffect, useMemo, useState } from "react";
import { CodeEditor } from "../../aws/s3/preview/CodeEditor";
import { SideBySide } from "./SideBySide";
import { Button } from "../../lib/components/Button";
import { Select } from "../../lib/components/Select";
import { useSecureState } from "../../lib/useSecureState";
import { useToolFields } from "../generators/useToolFields";
import { CommandBox, copyText, editorHeight } from "./CommandHelpers";
import { ConfigTabs } from "./ConfigTabs";
import { SecretHelp } from "./help";
import { InlineCheck } from "./InlineCheck";
import { NameInputs } from "./NameInputs";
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

const SETTINGS = {
  mode: "data-to-stringData" as SecretMode,
  lineWrapping: false,
  secretName: "example-secret",
  secretType: "generic",
  namespace: "default",
  caseFormat: "preserve" as CaseFormat,
  envVarPrefix: "none" as EnvPrefix,
};

export function SecretsTool() {
  // The input holds secret values, so it is kept sealed only.
  const [input, setInput] = useSecureState<string>("input", "", NS);
  const { values: s, set, setMany } = useToolFields(NS, SETTINGS);
  const {
    mode,
    lineWrapping: wrap,
    secretName: name,
    secretType: storedType,
    namespace,
  } = s;
  const setMode = (m: SecretMode) => set("mode", m);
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
        setMany({
          ...(r?.name ? { secretName: r.name } : {}),
          ...(r?.namespace ? { namespace: r.namespace } : {}),
          ...(r?.type ? { secretType: r.type } : {}),
        });
      } catch (e) {
        setResult(null);
        setError((e as Error).message || "Conversion error");
      }
    }, 300);
    return () => clearTimeout(timer);
  }, [input, mode, setMany]);

  const output = result?.output ?? "";
  const pairs = useMemo(() => result?.pairs ?? [], [result]);
  const height = editorHeight();
  const apply = result ? applyCommand(result.base64Manifest) : "";
  const nameInputs = (
    <NameInputs
      label="Secret Name"
      placeholder="secret-name"
      name={name}
      namespace={namespace}
      onChange={(p) =>
        setMany({
          ...(p.name === undefined ? {} : { secretName: p.name }),
          ...(p.namespace === undefined ? {} : { namespace: p.namespace }),
        })
      }
    />
  );

  return (
    <div className="flex flex-col gap-4">
      <SideBySide
        left={
          <section aria-label="Secret Helper" className="flex flex-col gap-2">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="font-semibold">Secret Helper</h2>
              <SecretHelp />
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
                  setMany({
                    mode: "data-to-stringData",
                    namespace: "default",
                    secretType: "generic",
                    secretName: "",
                  });
                }}
              >
                Reset
              </Button>
              <InlineCheck
                label="Wrap"
                checked={wrap}
                onChange={(on) => set("lineWrapping", on)}
                className="ml-auto flex items-center gap-1 text-sm"
              />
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
        <ConfigTabs
          applySave={{
            labels: [
              "Apply with kubectl (Base64 encoded)",
              "Save to File (Base64 encoded)",
            ],
            apply,
            save: result ? saveCommand(result.base64Manifest, name) : "",
            applyNote: (
              <>
                This will apply the encoded secret <strong>{name}</strong> to
                your Kubernetes cluster
              </>
            ),
            saveNote: "Save the base64 encoded secret to a local file",
          }}
          own={[
            [
              "Create Secret",
              <div key="create" className="flex flex-col gap-3">
                <div className="flex flex-wrap gap-2">
                  <Select
                    ariaLabel="Secret Type"
                    placeholder="Select secret type"
                    value={type}
                    onValueChange={(t) => set("secretType", t)}
                    options={SECRET_TYPES.map((t) => ({ value: t, label: t }))}
                  />
                  {nameInputs}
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
                <div className="flex flex-wrap gap-2">{nameInputs}</div>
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
          ]}
          env={{
            entries: pairs,
            empty: "No secret data available",
            intro: "Environment variables formatted from secret data.",
          }}
          settings={s}
          onSettings={setMany}
        />
      ) : null}
    </div>
  );
}
