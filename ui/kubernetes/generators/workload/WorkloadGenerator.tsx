import type { ReactNode } from "react";
import { Button } from "../../../lib/components/Button";
import {
  AddButton,
  CheckField,
  InputField,
  RemoveButton,
  ResourceFields,
  SelectField,
  patchAt,
} from "../FormControls";
import {
  BindingSections,
  EnvEditor,
  SecuritySection,
  numberOr,
} from "../PodFormParts";
import {
  FormSection,
  GeneratorFrame,
  OptionalSection,
  inputClass,
} from "../GeneratorFrame";
import { BasicSection } from "../BasicSection";
import { useGenerator } from "../useGenerator";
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

const RESOURCES = [
  ["cpuRequest", "CPU Request", "100m"],
  ["cpuLimit", "CPU Limit", "200m"],
  ["memoryRequest", "Mem Request", "128Mi"],
  ["memoryLimit", "Mem Limit", "256Mi"],
] as const;

const PROBE_TYPES = [
  ["httpGet", "HTTP GET"],
  ["exec", "Exec Command"],
] as const;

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
      <InputField
        label="Container Name"
        value={c.name}
        parse={String}
        onChange={(name) => onChange({ name })}
      />
      <InputField
        label="Container Image"
        value={c.image}
        parse={String}
        onChange={(image) => onChange({ image })}
      />
      <InputField
        label="Container Port"
        type="number"
        min={1}
        max={65535}
        value={c.port}
        parse={(t) => numberOr(t, 80)}
        onChange={(port) => onChange({ port })}
      />
      <CheckField
        label="Resources (CPU & Memory)"
        checked={c.enableResources}
        onChange={(enableResources) => onChange({ enableResources })}
      />
      {c.enableResources ? (
        <ResourceFields fields={RESOURCES} values={c} onChange={onChange} />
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
            <CheckField
              label={p === "liveness" ? "Liveness Probe" : "Readiness Probe"}
              checked={c[on]}
              onChange={(v) => onChange({ [on]: v })}
            />
            {c[on] ? (
              <>
                <SelectField
                  ariaLabel={`${p} probe type`}
                  value={c[type]}
                  options={PROBE_TYPES}
                  onChange={(v) =>
                    onChange({ [type]: v as "httpGet" | "exec" })
                  }
                />
                {c[type] === "exec" ? (
                  commandEditor(
                    p === "liveness" ? "livenessCommand" : "readinessCommand",
                  )
                ) : (
                  <div className="grid grid-cols-2 gap-2">
                    <InputField
                      label="Path"
                      value={c.probePath}
                      parse={String}
                      onChange={(probePath) => onChange({ probePath })}
                    />
                    <InputField
                      label="Port"
                      type="number"
                      value={c.probePort}
                      parse={(t) => numberOr(t, 80)}
                      onChange={(probePort) => onChange({ probePort })}
                    />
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

type Stored = Record<string, unknown> & { lineWrapping: boolean };

function useWorkload(tool: WorkloadTool) {
  return useGenerator<Stored, WorkloadForm>({
    kind: tool.kind,
    nameField: "name",
    nameLabel: `${tool.kind} Name`,
    helpersAlways: tool.kind === "Deployment",
    toolKey: tool.toolKey,
    defaults: tool.defaults as Stored,
    // The form calls the object's name `name`; each kind stores it under its own field.
    view: (values) =>
      ({ ...values, name: values[tool.nameField] }) as unknown as WorkloadForm,
    store: (p: Partial<WorkloadForm>): Partial<Stored> => {
      const out: Record<string, unknown> = { ...p };
      delete out.name;
      if (p.name !== undefined) out[tool.nameField] = p.name;
      return out as Partial<Stored>;
    },
    build: tool.manifest,
    read: tool.read,
    parseDelay: 1500,
    examples: tool.examples,
    reset: tool.reset,
  });
}

export function WorkloadGenerator({ tool }: { tool: WorkloadTool }) {
  const { f, patch, frame, names } = useWorkload(tool);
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
    patch({ containers: patchAt(f.containers, i, p) });
  return (
    <GeneratorFrame {...frame} commands={tool.commands(f)}>
      <BasicSection {...names}>
        {tool.kind === "Deployment" ? (
          <InputField
            label="Replicas"
            type="number"
            min={1}
            max={20}
            value={f.replicaCount}
            parse={(t) => numberOr(t, 1) || 1}
            onChange={(replicaCount) => patch({ replicaCount })}
          />
        ) : (
          <SelectField
            label="Restart Policy"
            value={f.restartPolicy}
            options={["Always", "OnFailure", "Never"]}
            onChange={(restartPolicy) => patch({ restartPolicy })}
          />
        )}
      </BasicSection>
      <FormSection title="Container Configuration">
        <CheckField
          label="Multi-container mode"
          checked={f.multiContainerMode}
          onChange={(on) =>
            patch({
              multiContainerMode: on,
              ...(on && f.containers.length === 0
                ? { containers: [{ ...single, directEnvVars: [] }] }
                : {}),
            })
          }
        />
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
                  <RemoveButton
                    list={f.containers}
                    index={i}
                    sentence="You must have at least one container"
                    onRemove={(containers) => patch({ containers })}
                  />
                </div>
                <ContainerFields c={c} onChange={(p) => setEntry(i, p)} />
                <EnvEditor
                  vars={c.directEnvVars}
                  onChange={(v) => setEntry(i, { directEnvVars: v })}
                />
              </div>
            ))}
            <AddButton
              label="Add Container"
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
            />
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
