import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { binding, toggleTarget } from "./bindings";
import type { CronForm } from "./cronjob/cronManifest";
import { CRON_DEFAULTS, cronManifest, readCron } from "./cronjob/cronManifest";
import { writeManifest } from "./useManifestSync";
import { COMPLEX, MULTI, MULTI_APP, MULTI_LOGS } from "./workload/examples";
import type { WorkloadForm } from "./workload/workloadManifest";
import {
  BASE_DEFAULTS,
  deploymentManifest,
  podManifest,
  readWorkload,
} from "./workload/workloadManifest";

type Doc = Record<string, unknown>;

const workload = (over: Partial<WorkloadForm>) =>
  ({
    ...BASE_DEFAULTS,
    name: "web",
    runAsUser: undefined,
    runAsGroup: undefined,
    runAsNonRoot: undefined,
    ...over,
  }) as WorkloadForm;

const podOf = (m: ReturnType<typeof deploymentManifest>) =>
  m.spec.template.spec as Doc & { containers: Doc[] };

describe("bindings in the manifest", () => {
  it("name a volume from the binding and mount it at the default path", () => {
    const pod = podOf(
      deploymentManifest(
        workload({
          configMaps: [binding("App Config", { asVolume: true })],
          secrets: [binding("   "), binding("tls", { asVolume: true })],
        }),
      ),
    );
    expect(pod.volumes).toEqual([
      { name: "configmap-app-config", configMap: { name: "App Config" } },
      { name: "secret-tls", secret: { secretName: "tls" } },
    ]);
    expect(pod.containers[0].volumeMounts).toEqual([
      {
        name: "configmap-app-config",
        mountPath: "/etc/config-App Config",
        readOnly: false,
      },
      { name: "secret-tls", mountPath: "/etc/secrets-tls", readOnly: false },
    ]);
  });

  it("order env as direct values, ConfigMap keys, Secret keys; skip blank keys", () => {
    const c = podOf(
      deploymentManifest(
        workload({
          ...COMPLEX,
          directEnvVars: [{ name: "MODE", value: "x" }],
          secrets: [
            binding("s", {
              asEnvKeys: true,
              envItems: [
                { name: "A", key: "" },
                { name: "B", key: "b" },
              ],
            }),
          ],
        }),
      ),
    ).containers[0];
    expect(
      (c.env as Doc[]).map((e) => [e.name, Object.keys(obj(e.valueFrom))[0]]),
    ).toEqual([
      ["MODE", undefined],
      ["CONFIG_URL", "configMapKeyRef"],
      ["API_VERSION", "configMapKeyRef"],
      ["B", "secretKeyRef"],
    ]);
    expect(c.envFrom).toEqual([{ configMapRef: { name: "app-config" } }]);
    // The keys follow the manifest's order.
    expect(Object.keys(c)).toEqual([
      "name",
      "image",
      "imagePullPolicy",
      "ports",
      "volumeMounts",
      "env",
      "envFrom",
      "resources",
      "livenessProbe",
      "readinessProbe",
    ]);
  });

  it("reach only their target containers in multi-container mode", () => {
    const pod = podManifest(
      workload({
        ...MULTI,
        containers: [MULTI_APP, MULTI_LOGS],
        secrets: [
          binding("shared-secret", {
            asEnvFrom: true,
            containers: ["log-collector"],
          }),
        ],
      }),
    ).spec as Doc & { containers: Doc[] };
    const [app, logs] = pod.containers;
    expect(app.volumeMounts).toEqual([
      {
        name: "configmap-shared-config",
        mountPath: "/etc/config-shared-config",
        readOnly: false,
      },
    ]);
    expect(app).not.toHaveProperty("envFrom");
    expect(logs).not.toHaveProperty("volumeMounts");
    expect(logs.envFrom).toEqual([{ secretRef: { name: "shared-secret" } }]);
  });

  it.each<[string[], string, boolean, string[]]>([
    [[], "b", false, ["a", "c"]],
    [["a"], "b", true, ["a", "b"]],
    [["a", "b"], "a", false, ["b"]],
    [["a"], "a", false, []],
  ])("targets %j: %s set to %s gives %j", (list, name, on, expected) => {
    expect(toggleTarget(list, ["a", "b", "c"], name, on)).toEqual(expected);
  });

  it("a cron job lists Secret references before its direct variables", () => {
    const form: CronForm = {
      ...CRON_DEFAULTS,
      directEnvVars: [{ name: "DB_HOST", value: "postgres-svc" }],
      secrets: [
        binding("db-credentials", {
          asEnvKeys: true,
          asVolume: true,
          volumeItems: [{ key: "password", path: "pw" }],
          envItems: [{ name: "POSTGRES_USER", key: "username" }],
        }),
      ],
    };
    const pod = obj(
      obj(obj(obj(cronManifest(form).spec).jobTemplate).spec).template,
    ).spec as Doc & { containers: Doc[] };
    expect((pod.containers[0].env as Doc[]).map((e) => e.name)).toEqual([
      "POSTGRES_USER",
      "DB_HOST",
    ]);
    expect(pod.volumes).toEqual([
      {
        name: "secret-db-credentials",
        secret: {
          secretName: "db-credentials",
          items: [{ key: "password", path: "pw" }],
        },
      },
    ]);
  });
});

function obj(v: unknown): Doc {
  return v && typeof v === "object" ? (v as Doc) : {};
}

describe("bindings read back from YAML", () => {
  // Written, read back and written again, a manifest with bindings is unchanged.
  it.each<[string, Partial<WorkloadForm>, "Deployment" | "Pod"]>([
    [
      "complex deployment",
      { ...COMPLEX, directEnvVars: [{ name: "MODE", value: "x" }] },
      "Deployment",
    ],
    [
      "multi-container pod",
      {
        ...MULTI,
        containers: [MULTI_APP, MULTI_LOGS],
        secrets: [
          binding("shared-secret", {
            asEnvFrom: true,
            containers: ["log-collector"],
          }),
        ],
      },
      "Pod",
    ],
  ])("%s", (_, over, kind) => {
    const build = kind === "Pod" ? podManifest : deploymentManifest;
    const first = writeManifest(build(workload(over)));
    const back = readWorkload(parse(first), kind);
    expect(back.error).toBeNull();
    const again = writeManifest(build(workload({ ...over, ...back.fields })));
    expect(again).toBe(first);
    expect(back.fields.showConfigMaps).toBe(true);
    // A single container's direct variables come back too.
    if (over.directEnvVars)
      expect(back.fields.directEnvVars).toEqual(over.directEnvVars);
  });

  it("keep ConfigMap items, take the first mount's path and flag, add unknown names", () => {
    const back = readWorkload(
      {
        kind: "Deployment",
        spec: {
          template: {
            spec: {
              volumes: [
                {
                  name: "cfg",
                  configMap: { name: "app", items: [{ key: "k", path: "p" }] },
                },
                { name: "unmounted", secret: { secretName: "keys" } },
              ],
              containers: [
                {
                  name: "a",
                  volumeMounts: [
                    { name: "cfg", mountPath: "/one", readOnly: true },
                  ],
                  envFrom: [{ secretRef: { name: "extra" } }],
                  env: [
                    {
                      name: "K",
                      valueFrom: { configMapKeyRef: { name: "app", key: "k" } },
                    },
                  ],
                },
                {
                  name: "b",
                  volumeMounts: [{ name: "cfg", mountPath: "/two" }],
                  env: [
                    {
                      name: "K",
                      valueFrom: { configMapKeyRef: { name: "app", key: "k" } },
                    },
                  ],
                },
              ],
            },
          },
        },
      },
      "Deployment",
    );
    const [app] = back.fields.configMaps ?? [];
    expect(app).toMatchObject({
      name: "app",
      asVolume: true,
      mountPath: "/one",
      readOnly: true,
      volumeItems: [{ key: "k", path: "p" }],
      asEnvKeys: true,
      envItems: [{ name: "K", key: "k" }],
      containers: ["a", "b"],
    });
    expect(
      back.fields.secrets?.map((s) => [s.name, s.asVolume, s.readOnly]),
    ).toEqual([
      ["keys", true, true],
      ["extra", false, false],
    ]);
  });

  it("a cron job reads its bindings back", () => {
    const form: CronForm = {
      ...CRON_DEFAULTS,
      configMaps: [
        binding("cleanup-config", {
          asVolume: true,
          mountPath: "/scripts",
          readOnly: true,
          asEnvFrom: true,
        }),
      ],
    };
    const text = writeManifest(cronManifest(form));
    const back = readCron(parse(text));
    expect(back?.showConfigMaps).toBe(true);
    expect(writeManifest(cronManifest({ ...form, ...back }))).toBe(text);
  });
});
