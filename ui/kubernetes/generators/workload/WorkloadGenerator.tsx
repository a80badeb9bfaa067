import { ABOUT } from "../about";
import type { ReactNode } from "react";
import { Button } from "../../../lib/components/Button";
import {
  BindingSections,
  EnvEditor,
  SecuritySection,
  numberOr,
} from "../PodFormParts";
import {
  Field,
  FormSection,
  GeneratorFrame,
  OptionalSection,
  TextField,
  inputClass,
} from "../GeneratorFrame";
import { removeAt } from "../useRemovable";
import { useManifestSync } from "../useManifestSync";
import { useToolFields } from "../useToolFields";
import type { ContainerEntry, WorkloadForm } from "./workloadManifest";
import { singleEntry } from "./workloadManifest";
import { CONTAINER } from "./examples";

export interface WorkloadTool {
  kind: "Deployment" | "Pod";
  toolKey: string;
  nameField: "deploymentName" | "podName";
  defaults: Record<string, unknown>;
  examples: [string, Partial<WorkloadForm>][];
  reset: Partial<WorkloadForm>;
  manifest: (f: WorkloadForm) => unknown;
  read: (doc: unknown) => {
    fields: Partial<WorkloadForm>;
    error: string | null;
  };
  commands: (
    f: WorkloadForm,
  ) => { label: string; command: string; description: string }[];
}

function ContainerFields({
  c,
  onChange,
  probes,
}: {
  c: ContainerEntry;
  onChange: (patch: Partial<ContainerEntry>) => void;
  // Single-container mode puts the probes in their own section behind a switch.
  probes?: { shown: boolean; onShown: (shown: boolean) => void };
}) {
  const commandEditor = (which: "livenessCommand" | "readinessCommand") => (
    <div className="flex flex-col gap-1">
      {c[which].map((part, i) => (
        <div key={i} className="flex gap-1">
          <input
            className={inputClass}
            placeholder={`Command part ${i + 1}`}
            value={part}
            onChange={(e) =>
              onChange({
                [which]: c[which].map((p, j) => (j === i ? e.target.value : p)),
              })
            }
          />
          <Button
            size="sm"
            variant="ghost"
            disabled={c[which].length <= 1}
            onClick={() =>
              onChange({ [which]: c[which].filter((_, j) => j !== i) })
            }
          >
            Remove
          </Button>
        </div>
      ))}
      <Button
        size="sm"
        variant="outline"
        onClick={() => onChange({ [which]: [...c[which], ""] })}
      >
        Add Argument
      </Button>
    </div>
  );
  const probeEditors = (
    <ProbeEditors c={c} onChange={onChange} commandEditor={commandEditor} />
  );
  return (
    <>
      <Field label="Container Name">
        <input
          className={inputClass}
          value={c.name}
          onChange={(e) => onChange({ name: e.target.value })}
        />
      </Field>
      <Field label="Container Image">
        <input
          className={inputClass}
          value={c.image}
          onChange={(e) => onChange({ image: e.target.value })}
        />
      </Field>
      <Field label="Container Port">
        <input
          className={inputClass}
          type="number"
          min={1}
          max={65535}
          value={c.port}
          onChange={(e) => onChange({ port: numberOr(e.target.value, 80) })}
        />
      </Field>
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={c.enableResources}
          onChange={(e) => onChange({ enableResources: e.target.checked })}
        />
        Resources (CPU & Memory)
      </label>
      {c.enableResources ? (
        <div className="grid grid-cols-2 gap-2">
          {(
            [
              ["cpuRequest", "CPU Request", "100m"],
              ["cpuLimit", "CPU Limit", "200m"],
              ["memoryRequest", "Mem Request", "128Mi"],
              ["memoryLimit", "Mem Limit", "256Mi"],
            ] as const
          ).map(([k, label, ph]) => (
            <Field key={k} label={label}>
              <input
                className={inputClass}
                placeholder={ph}
                value={c[k]}
                onChange={(e) => onChange({ [k]: e.target.value })}
              />
            </Field>
          ))}
        </div>
      ) : null}
      {probes ? (
        <OptionalSection
          title="Health Probes"
          shown={probes.shown}
          onShown={probes.onShown}
        >
          {probeEditors}
        </OptionalSection>
      ) : (
        probeEditors
      )}
    </>
  );
}

function ProbeEditors({
  c,
  onChange,
  commandEditor,
}: {
  c: ContainerEntry;
  onChange: (patch: Partial<ContainerEntry>) => void;
  commandEditor: (which: "livenessCommand" | "readinessCommand") => ReactNode;
}) {
  return (
    <>
      {(["liveness", "readiness"] as const).map((p) => {
        const on =
          p === "liveness" ? "enableLivenessProbe" : "enableReadinessProbe";
        const type =
          p === "liveness" ? "livenessProbeType" : "readinessProbeType";
        return (
          <div key={p} className="flex flex-col gap-1">
            <label className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={c[on]}
                onChange={(e) => onChange({ [on]: e.target.checked })}
              />
              {p === "liveness" ? "Liveness Probe" : "Readiness Probe"}
            </label>
            {c[on] ? (
              <>
                <select
                  aria-label={`${p} probe type`}
                  className={inputClass}
                  value={c[type]}
                  onChange={(e) =>
                    onChange({ [type]: e.target.value as "httpGet" | "exec" })
                  }
                >
                  <option value="httpGet">HTTP GET</option>
                  <option value="exec">Exec Command</option>
                </select>
                {c[type] === "exec" ? (
                  commandEditor(
                    p === "liveness" ? "livenessCommand" : "readinessCommand",
                  )
                ) : (
                  <div className="grid grid-cols-2 gap-2">
                    <Field label="Path">
                      <input
                        className={inputClass}
                        value={c.probePath}
                        onChange={(e) =>
                          onChange({ probePath: e.target.value })
                        }
                      />
                    </Field>
                    <Field label="Port">
                      <input
                        className={inputClass}
                        type="number"
                        value={c.probePort}
                        onChange={(e) =>
                          onChange({ probePort: numberOr(e.target.value, 80) })
                        }
                      />
                    </Field>
                  </div>
                )}
              </>
            ) : null}
          </div>
        );
      })}
    </>
  );
}

export function WorkloadGenerator({ tool }: { tool: WorkloadTool }) {
  const { values, setMany, loaded } = useToolFields(
    tool.toolKey,
    tool.defaults,
  );
  const f = {
    ...values,
    name: values[tool.nameField],
  } as unknown as WorkloadForm;
  const patch = (p: Partial<WorkloadForm>) => {
    const { name, ...rest } = p;
    setMany(name === undefined ? rest : { ...rest, [tool.nameField]: name });
  };
  const sync = useManifestSync({
    build: () => tool.manifest(f),
    read: (doc) => {
      const r = tool.read(doc);
      patch(r.fields);
      return r.error;
    },
    formKey: JSON.stringify({ ...values, lineWrapping: null }),
    parseDelay: 1500,
    enabled: loaded,
  });
  const single = singleEntry(f);
  const setSingle = (p: Partial<ContainerEntry>) => {
    const map: Record<string, string> = {
      name: "containerName",
      image: "containerImage",
      port: "containerPort",
    };
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(p)) out[map[k] ?? k] = v;
    patch(out as Partial<WorkloadForm>);
  };
  const setEntry = (i: number, p: Partial<ContainerEntry>) =>
    patch({
      containers: f.containers.map((c, j) => (j === i ? { ...c, ...p } : c)),
    });
  return (
    <GeneratorFrame
      kind={tool.kind}
      title={`${tool.kind} Helper`}
      yamlTitle={`${tool.kind} YAML`}
      {...ABOUT[tool.kind]}
      onReset={() => {
        patch(tool.reset);
        sync.release("");
      }}
      examples={tool.examples.map(([label, v]) => [
        label,
        () => {
          patch(v);
          sync.release();
        },
      ])}
      sync={sync}
      fileName={f.name}
      commands={tool.commands(f)}
      wrap={f.lineWrapping}
      onWrap={(w) => patch({ lineWrapping: w })}
      showHelpers={tool.kind === "Deployment" || sync.text !== ""}
    >
      <FormSection title="Basic Configuration">
        <TextField
          label={`${tool.kind} Name`}
          value={f.name}
          onChange={(v) => patch({ name: v })}
        />
        <TextField
          label="Namespace"
          value={f.namespace}
          onChange={(v) => patch({ namespace: v })}
        />
        {tool.kind === "Deployment" ? (
          <Field label="Replicas">
            <input
              className={inputClass}
              type="number"
              min={1}
              max={20}
              value={f.replicaCount}
              onChange={(e) =>
                patch({ replicaCount: numberOr(e.target.value, 1) || 1 })
              }
            />
          </Field>
        ) : (
          <Field label="Restart Policy">
            <select
              className={inputClass}
              value={f.restartPolicy}
              onChange={(e) => patch({ restartPolicy: e.target.value })}
            >
              <option>Always</option>
              <option>OnFailure</option>
              <option>Never</option>
            </select>
          </Field>
        )}
      </FormSection>
      <FormSection title="Container Configuration">
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={f.multiContainerMode}
            onChange={(e) =>
              patch({
                multiContainerMode: e.target.checked,
                ...(e.target.checked && f.containers.length === 0
                  ? { containers: [{ ...single, directEnvVars: [] }] }
                  : {}),
              })
            }
          />
          Multi-container mode
        </label>
        {f.multiContainerMode ? (
          <>
            {f.containers.map((c, i) => (
              <div
                key={c.id}
                className="flex flex-col gap-2 rounded-md border border-border p-2"
              >
                <div className="flex items-center">
                  <span className="text-sm font-medium">
                    Container #{i + 1}
                  </span>
                  <span className="ml-auto" />
                  <Button
                    size="sm"
                    variant="ghost"
                    disabled={f.containers.length <= 1}
                    onClick={() => {
                      const next = removeAt(
                        f.containers,
                        i,
                        "You must have at least one container",
                      );
                      if (next) patch({ containers: next });
                    }}
                  >
                    Remove
                  </Button>
                </div>
                <ContainerFields c={c} onChange={(p) => setEntry(i, p)} />
                <EnvEditor
                  vars={c.directEnvVars}
                  onChange={(v) => setEntry(i, { directEnvVars: v })}
                />
              </div>
            ))}
            <Button
              size="sm"
              variant="outline"
              onClick={() =>
                patch({
                  containers: [
                    ...f.containers,
                    {
                      ...CONTAINER,
                      id: `container-${Date.now()}`,
                      name: `container-${f.containers.length + 1}`,
                    },
                  ],
                })
              }
            >
              Add Container
            </Button>
          </>
        ) : (
          <>
            <ContainerFields
              c={single}
              onChange={setSingle}
              probes={{
                shown: f.showHealthProbes,
                onShown: (v) => patch({ showHealthProbes: v }),
              }}
            />
            <OptionalSection
              title="Environment Variables (only direct values)"
              shown={f.showEnvVars}
              onShown={(v) => patch({ showEnvVars: v })}
            >
              <EnvEditor
                vars={f.directEnvVars}
                onChange={(v) => patch({ directEnvVars: v })}
              />
            </OptionalSection>
          </>
        )}
      </FormSection>
      <BindingSections
        form={f}
        onChange={patch}
        containers={
          f.multiContainerMode && f.containers.length
            ? f.containers.map((c) => c.name || `container-${c.id}`)
            : undefined
        }
      />
      <SecuritySection form={f} onChange={patch} />
    </GeneratorFrame>
  );
}
