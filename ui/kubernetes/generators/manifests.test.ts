import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import {
  CRON_DEFAULTS,
  createCronCommand,
  cronManifest,
  readCron,
} from "./cronjob/cronManifest";
import { explain, isValidCron, nextRuns } from "./cronjob/cronSchedule";
import {
  INGRESS_DEFAULTS,
  ingressManifest,
  readIngress,
} from "./ingress/ingressManifest";
import {
  SERVICE_DEFAULTS,
  readService,
  serviceManifest,
} from "./service/serviceManifest";
import { writeManifest } from "./useManifestSync";
import type { WorkloadForm } from "./workload/workloadManifest";
import {
  BASE_DEFAULTS,
  deploymentManifest,
  podManifest,
  readWorkload,
} from "./workload/workloadManifest";

const workload = (over: Partial<WorkloadForm> = {}) =>
  ({
    ...BASE_DEFAULTS,
    name: "",
    runAsUser: 1000,
    runAsGroup: 1000,
    runAsNonRoot: false,
    ...over,
  }) as WorkloadForm;

describe("manifests as written", () => {
  it("a fresh deployment, pod, service, ingress and cron job follow their defaults", () => {
    const d = deploymentManifest(workload());
    expect(d.metadata.name).toBe("example-deployment");
    expect(d.spec.template.spec).toMatchObject({
      containers: [
        {
          name: "app",
          image: "nginx:latest",
          imagePullPolicy: "IfNotPresent",
          ports: [{ containerPort: 80, protocol: "TCP" }],
        },
      ],
      securityContext: {
        runAsUser: 1000,
        runAsGroup: 1000,
        runAsNonRoot: false,
      },
    });
    const p = podManifest(
      workload({
        runAsUser: undefined,
        runAsGroup: undefined,
        runAsNonRoot: undefined,
      }),
    );
    expect(p.metadata.name).toBe("example-pod");
    expect(p.spec.restartPolicy).toBe("Always");
    expect(p.spec).not.toHaveProperty("securityContext");
    const s = serviceManifest(SERVICE_DEFAULTS);
    expect(s.spec).toEqual({
      selector: { app: "example" },
      ports: [{ port: 80, name: "http", protocol: "TCP", targetPort: 8080 }],
      type: "ClusterIP",
      internalTrafficPolicy: "Cluster",
    });
    expect(
      serviceManifest({ ...SERVICE_DEFAULTS, serviceType: "NodePort" }).spec
        .externalTrafficPolicy,
    ).toBe("Cluster");
    const i = ingressManifest(INGRESS_DEFAULTS);
    expect(i.metadata.annotations).toEqual({
      "kubernetes.io/ingress.class": "nginx",
    });
    expect((i.spec.rules as Record<string, unknown>[])[0]).not.toHaveProperty(
      "host",
    );
    const c = cronManifest(CRON_DEFAULTS);
    expect(c.spec.schedule).toBe("*/30 * * * *");
    expect(writeManifest({ a: "1", b: "true", c: [] })).toBe(
      'a: "1"\nb: "true"\nc: []\n',
    );
  });

  it("read back the form, and name another kind", () => {
    const svc = readService(
      parse(
        writeManifest({ ...serviceManifest(SERVICE_DEFAULTS), kind: "Pod" }),
      ),
    );
    expect(svc.error).toBe(
      "The YAML must define a Kubernetes Service resource (kind: Service)",
    );
    expect(svc.fields.ports?.[0].targetPort).toBe(8080);
    expect(() => readService(parse("just text"))).toThrow();
    const two = readWorkload(
      {
        kind: "Deployment",
        spec: {
          template: {
            spec: {
              containers: [
                { name: "a", livenessProbe: { exec: { command: ["x"] } } },
                { name: "b" },
              ],
            },
          },
        },
      },
      "Deployment",
    );
    expect(two.fields.multiContainerMode).toBe(true);
    expect(two.fields.containers?.[0].livenessProbeType).toBe("exec");
    expect(readCron({ kind: "Deployment" })).toBeNull();
    const ing = readIngress({
      kind: "Ingress",
      metadata: { annotations: { "x/custom": "1" } },
      spec: {},
    });
    expect(ing.fields.annotations?.[0].description).toBe("Custom annotation");
  });

  it("cron expressions need five valid fields", () => {
    for (const [e, ok] of [
      ["0 9 * * 1-5", true],
      ["0 23 L * *", true],
      ["*/15 9-17 * * 1-5", true],
      ["0 0 * *", false],
      ["0 0 * * * *", false],
      ["61 * * * *", false],
      ["", false],
    ] as const) {
      expect(isValidCron(e), e).toBe(ok);
    }
    expect(explain("0 0 * *")).toBe("Invalid cron expression");
    expect(explain("")).toBe("Enter a cron expression");
    expect(explain("0 9 * * 1-5")).toBe("At 09:00 AM, Monday through Friday");
    // Six fields fail the five-field check, though the parser lists run times.
    expect(isValidCron("0 0 9 * * 1")).toBe(false);
    expect(nextRuns("0 0 9 * * 1")).toHaveLength(5);
    expect(nextRuns("nope")).toBe(
      "Cannot calculate execution times for invalid expression",
    );
    expect(nextRuns("0 12 * * *", new Date(2024, 0, 1, 13, 0, 0))[0]).toBe(
      "2024-01-02 12:00:00",
    );
    const cmd = createCronCommand(
      writeManifest(cronManifest({ ...CRON_DEFAULTS, command: "a; b" })),
      "0 0 * * *",
    );
    expect(cmd).toContain("-- sh -c 'a && b'");
    expect(spawnSync("bash", ["-n"], { input: cmd }).status).toBe(0);
  });
});
