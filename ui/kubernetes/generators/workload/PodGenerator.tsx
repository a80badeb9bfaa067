import type { WorkloadTool } from "./WorkloadGenerator";
import { WorkloadGenerator } from "./WorkloadGenerator";
import {
  BASE_DEFAULTS,
  podCommands,
  podManifest,
  readWorkload,
} from "./workloadManifest";
import * as EX from "./examples";
import { binding } from "../bindings";

const RESET = {
  ...BASE_DEFAULTS,
  ...EX.CLEARED,
  name: "example-pod",
  runAsUser: undefined,
  runAsGroup: undefined,
  runAsNonRoot: undefined,
};

const TOOL: WorkloadTool = {
  kind: "Pod",
  toolKey: "k8s-pod",
  nameField: "podName",
  defaults: {
    ...BASE_DEFAULTS,
    podName: "example-pod",
    runAsUser: undefined,
    runAsGroup: undefined,
    runAsNonRoot: undefined,
    showConfigMaps: true,
    showSecrets: true,
    showSecurityConfig: true,
  },
  reset: RESET,
  examples: [
    [
      "Simple Example",
      {
        ...EX.SIMPLE_WEB,
        name: "simple-web-pod",
        namespace: "default",
        restartPolicy: "Always",
      },
    ],
    [
      "Complex Example",
      {
        ...EX.COMPLEX,
        name: "complex-pod",
        namespace: "production",
        restartPolicy: "OnFailure",
        directEnvVars: [
          { name: "PORT", value: "8080" },
          { name: "LOG_LEVEL", value: "info" },
        ],
        showEnvVars: true,
      },
    ],
    [
      "Multi-Containers",
      {
        ...EX.MULTI,
        name: "multi-container-pod",
        restartPolicy: "Always",
        containers: [
          {
            ...EX.MULTI_APP,
            directEnvVars: [
              { name: "APP_PORT", value: "8080" },
              { name: "APP_ENV", value: "production" },
            ],
          },
          {
            ...EX.MULTI_LOGS,
            enableLivenessProbe: true,
            enableReadinessProbe: true,
            livenessProbeType: "exec",
            readinessProbeType: "exec",
            livenessCommand: ["cat", "/tmp/healthy"],
            readinessCommand: ["cat", "/tmp/ready"],
            directEnvVars: [{ name: "LOG_PATH", value: "/var/log/app" }],
          },
        ],
        secrets: [
          binding("shared-secret", {
            asEnvFrom: true,
            containers: ["log-collector"],
          }),
        ],
        showSecrets: true,
        showSecurityConfig: false,
      },
    ],
  ],
  manifest: podManifest,
  read: (doc) => readWorkload(doc, "Pod"),
  commands: podCommands,
};

export function PodGenerator() {
  return <WorkloadGenerator tool={TOOL} />;
}
