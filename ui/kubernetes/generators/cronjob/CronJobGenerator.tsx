import { ABOUT } from "../about";
import { binding } from "../bindings";
import {
  Field,
  FormSection,
  GeneratorFrame,
  OptionalSection,
  TextField,
  inputClass,
} from "../GeneratorFrame";
import { BindingSections, EnvEditor, SecuritySection } from "../PodFormParts";
import { useManifestSync, writeManifest } from "../useManifestSync";
import { useToolFields } from "../useToolFields";
import type { CronForm } from "./cronManifest";
import {
  CRON_DEFAULTS,
  SAMPLES,
  cronCommands,
  cronManifest,
  readCron,
} from "./cronManifest";
import { explain, isValidCron, nextRuns } from "./cronSchedule";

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

export function CronJobGenerator() {
  const {
    values: f,
    set,
    setMany,
    loaded,
  } = useToolFields("k8s-cronjob", CRON_DEFAULTS);
  const sync = useManifestSync({
    build: () => cronManifest(f),
    read: (doc) => {
      const fields = readCron(doc);
      if (fields) setMany(fields);
      return null;
    },
    formKey: JSON.stringify({ ...f, lineWrapping: null }),
    parseDelay: 0,
    enabled: loaded,
    parseErrorText: (m) => m || "Invalid YAML format",
    initialText: START,
  });
  const start = START;
  const expr = f.cronExpression;
  const valid = isValidCron(expr);
  const runs = nextRuns(expr);
  const text = sync.text;
  return (
    <GeneratorFrame
      kind="CronJob"
      title="CronJob Helper"
      yamlTitle="CronJob YAML"
      {...ABOUT.CronJob}
      onReset={() => {
        setMany(CRON_DEFAULTS);
        sync.release(start);
      }}
      examples={TEMPLATES.map(([label, values]) => [
        label,
        () => {
          setMany({
            directEnvVars: [],
            configMaps: [],
            secrets: [],
            ...values,
          });
          sync.release();
        },
      ])}
      sync={sync}
      fileName={f.jobName}
      commands={cronCommands(f, text)}
      commandsEnabled={expr.trim() !== "" && sync.error === null}
      wrap={f.lineWrapping}
      onWrap={(w) => set("lineWrapping", w)}
    >
      <FormSection title="Basic Configuration">
        <TextField
          label="Job Name"
          value={f.jobName}
          onChange={(v) => set("jobName", v)}
        />
        <TextField
          label="Namespace"
          value={f.namespace}
          onChange={(v) => set("namespace", v)}
        />
        <Field label="Concurrency Policy">
          <select
            className={inputClass}
            value={f.concurrencyPolicy ?? ""}
            onChange={(e) =>
              set("concurrencyPolicy", e.target.value || undefined)
            }
          >
            <option value="">(not set)</option>
            <option>Allow</option>
            <option>Forbid</option>
            <option>Replace</option>
          </select>
        </Field>
      </FormSection>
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
          <select
            aria-label="Samples"
            className={inputClass}
            value=""
            onChange={(e) =>
              e.target.value && set("cronExpression", e.target.value)
            }
          >
            <option value="">Choose a sample…</option>
            {SAMPLES.map(([label, value]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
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
        <Field label="Image Pull Policy">
          <select
            className={inputClass}
            value={f.imagePullPolicy}
            onChange={(e) => set("imagePullPolicy", e.target.value)}
          >
            <option>IfNotPresent</option>
            <option>Always</option>
            <option>Never</option>
          </select>
        </Field>
        <Field label="Command">
          <input
            className={inputClass}
            placeholder='echo "Hello world"'
            value={f.command}
            onChange={(e) => set("command", e.target.value)}
          />
        </Field>
      </FormSection>
      <FormSection title="CPU & Memory Limits">
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={f.enableResources}
            onChange={(e) => set("enableResources", e.target.checked)}
          />
          CPU & Memory Limits
        </label>
        {f.enableResources ? (
          <div className="grid grid-cols-2 gap-2">
            {(
              [
                "cpuRequest",
                "memoryRequest",
                "cpuLimit",
                "memoryLimit",
              ] as const
            ).map((k) => (
              <Field
                key={k}
                label={
                  {
                    cpuRequest: "CPU Request",
                    memoryRequest: "Mem Request",
                    cpuLimit: "CPU Limit",
                    memoryLimit: "Mem Limit",
                  }[k]
                }
              >
                <input
                  className={inputClass}
                  value={f[k]}
                  onChange={(e) => set(k, e.target.value)}
                />
              </Field>
            ))}
          </div>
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
      <BindingSections form={f} onChange={setMany} newReadOnly />
      <SecuritySection form={f} onChange={setMany} />
    </GeneratorFrame>
  );
}
