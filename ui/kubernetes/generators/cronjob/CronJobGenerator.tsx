import { binding } from "../bindings";
import { CheckField, ResourceFields, SelectField } from "../FormControls";
import {
  Field,
  FormSection,
  GeneratorFrame,
  OptionalSection,
  TextField,
} from "../GeneratorFrame";
import { BasicSection } from "../BasicSection";
import { BindingSections, EnvEditor, SecuritySection } from "../PodFormParts";
import type { GeneratorSpec } from "../useGenerator";
import { useGenerator } from "../useGenerator";
import { writeManifest } from "../useManifestSync";
import type { CronForm } from "./cronManifest";
import {
  CRON_DEFAULTS,
  SAMPLES,
  cronCommands,
  cronManifest,
  readCron,
} from "./cronManifest";
import { explain, isValidCron, nextRuns } from "./cronSchedule";

const PULL_POLICIES = ["IfNotPresent", "Always", "Never"];

const TEMPLATES: [string, Partial<CronForm>][] = [
  [
    "Simple Job",
    {
      jobName: "simple-cronjob",
      namespace: "default",
      cronExpression: "0 23 L * *",
      containerName: "simple-job",
      containerImage: "busybox:1.28",
      imagePullPolicy: "IfNotPresent",
      command: "echo 'Hello world from the Kubernetes cluster at $(date)'",
      enableResources: true,
      cpuRequest: "100m",
      memoryRequest: "64Mi",
      cpuLimit: "200m",
      memoryLimit: "128Mi",
      restartPolicy: "OnFailure",
      concurrencyPolicy: undefined,
      successLimit: undefined,
      failureLimit: undefined,
    },
  ],
  [
    "DB Backup",
    {
      jobName: "db-backup",
      namespace: "database",
      cronExpression: "0 2 * * *",
      concurrencyPolicy: "Forbid",
      successLimit: 3,
      failureLimit: 1,
      containerName: "backup",
      containerImage: "postgres:14",
      command:
        "pg_dump -U $POSTGRES_USER -h $DB_HOST -d $DB_NAME > /backups/db-$(date +%Y%m%d).sql",
      directEnvVars: [
        { name: "DB_HOST", value: "postgres-svc" },
        { name: "DB_NAME", value: "application-db" },
      ],
      showEnvVars: true,
      secrets: [
        binding("db-credentials", {
          asEnvKeys: true,
          envItems: [
            { name: "POSTGRES_USER", key: "username" },
            { name: "POSTGRES_PASSWORD", key: "password" },
          ],
        }),
      ],
      showSecrets: true,
      enableResources: false,
      restartPolicy: "OnFailure",
    },
  ],
  [
    "Cleanup Job",
    {
      jobName: "cleanup-job",
      namespace: "default",
      cronExpression: "0 1 * * *",
      concurrencyPolicy: "Forbid",
      successLimit: 3,
      failureLimit: 1,
      containerName: "cleanup",
      containerImage: "busybox:1.28",
      command: "sh /scripts/cleanup.sh",
      configMaps: [
        binding("cleanup-config", {
          asVolume: true,
          mountPath: "/scripts",
          readOnly: true,
          asEnvFrom: true,
        }),
      ],
      secrets: [
        binding("cleanup-secret", {
          asVolume: true,
          mountPath: "/secrets",
          readOnly: true,
        }),
      ],
      showConfigMaps: true,
      showSecrets: true,
      enableResources: false,
      restartPolicy: "OnFailure",
    },
  ],
];

// The built-in starting manifest, shown on opening and after Reset.
const START = writeManifest(cronManifest(CRON_DEFAULTS));

const TOOL: GeneratorSpec<CronForm, CronForm> = {
  kind: "CronJob",
  nameField: "jobName",
  nameLabel: "Job Name",
  helpersAlways: true,
  toolKey: "k8s-cronjob",
  defaults: CRON_DEFAULTS,
  build: cronManifest,
  read: (doc) => ({ fields: readCron(doc), error: null }),
  parseDelay: 0,
  parseErrorText: (m) => m || "Invalid YAML format",
  initialText: START,
  examples: TEMPLATES,
  exampleBase: { directEnvVars: [], configMaps: [], secrets: [] },
  reset: CRON_DEFAULTS,
  resetText: START,
};

const RESOURCES = [
  ["cpuRequest", "CPU Request"],
  ["memoryRequest", "Mem Request"],
  ["cpuLimit", "CPU Limit"],
  ["memoryLimit", "Mem Limit"],
] as const;

export function CronJobGenerator() {
  const { f, set, patch, sync, frame, names } = useGenerator(TOOL);
  const expr = f.cronExpression;
  const valid = isValidCron(expr);
  const runs = nextRuns(expr);
  return (
    <GeneratorFrame
      {...frame}
      commands={cronCommands(f, sync.text)}
      commandsEnabled={expr.trim() !== "" && sync.error === null}
    >
      <BasicSection {...names}>
        <SelectField
          label="Concurrency Policy"
          value={f.concurrencyPolicy ?? ""}
          options={[["", "(not set)"], "Allow", "Forbid", "Replace"]}
          onChange={(v) => set("concurrencyPolicy", v || undefined)}
        />
      </BasicSection>
      <FormSection title="Cron Schedule">
        <TextField
          label="Cron Expression"
          placeholder="0 0 * * *"
          value={expr}
          onChange={(v) => set("cronExpression", v)}
        />
        {expr !== "" && !valid ? (
          <p className="text-sm text-red-600">Invalid cron expression</p>
        ) : null}
        <Field label="Samples">
          <SelectField
            ariaLabel="Samples"
            value=""
            options={[
              ["", "Choose a sample…"],
              ...SAMPLES.map(([l, v]) => [v, l] as const),
            ]}
            onChange={(v) => v && set("cronExpression", v)}
          />
        </Field>
        <Field label="Expression Explanation">
          <p className="text-sm">{explain(expr)}</p>
        </Field>
        <Field label="Next Execution Times">
          {typeof runs === "string" ? (
            <p className="text-sm text-muted-foreground">{runs}</p>
          ) : (
            <ul className="font-mono text-xs">
              {runs.map((r) => (
                <li key={r}>{r}</li>
              ))}
            </ul>
          )}
        </Field>
      </FormSection>
      <FormSection title="Container Configuration">
        <TextField
          label="Container Name"
          value={f.containerName}
          onChange={(v) => set("containerName", v)}
        />
        <TextField
          label="Container Image"
          value={f.containerImage}
          onChange={(v) => set("containerImage", v)}
        />
        <SelectField
          label="Image Pull Policy"
          value={f.imagePullPolicy}
          options={PULL_POLICIES}
          onChange={(v) => set("imagePullPolicy", v)}
        />
        <TextField
          label="Command"
          placeholder='echo "Hello world"'
          value={f.command}
          onChange={(v) => set("command", v)}
        />
      </FormSection>
      <FormSection title="CPU & Memory Limits">
        <CheckField
          label="CPU & Memory Limits"
          checked={f.enableResources}
          onChange={(on) => set("enableResources", on)}
        />
        {f.enableResources ? (
          <ResourceFields fields={RESOURCES} values={f} onChange={patch} />
        ) : null}
      </FormSection>
      <OptionalSection
        title="Environment Variables (only direct values)"
        shown={f.showEnvVars}
        onShown={(v) => set("showEnvVars", v)}
      >
        <EnvEditor
          vars={f.directEnvVars}
          onChange={(v) => set("directEnvVars", v)}
        />
      </OptionalSection>
      <BindingSections form={f} onChange={patch} newReadOnly />
      <SecuritySection form={f} onChange={patch} />
    </GeneratorFrame>
  );
}
