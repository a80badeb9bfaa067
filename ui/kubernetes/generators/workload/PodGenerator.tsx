import type { WorkloadTool } from "./WorkloadGenerator";
import { WorkloadGenerator } from "./WorkloadGenerator";
import {
  BASE_DEFAULTS,
  podCommands,
  podManifest,
  readWorkload,
} from "./workloadManifest";

const RESET = {
  ...BASE_DEFAULTS,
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
  },
  reset: RESET,
  examples: [
    [
      "Simple Example",
      {
        name: "simple-web-pod",
        namespace: "default",
        containerName: "web",
        containerImage: "nginx:1.21",
        containerPort: 80,
        restartPolicy: "Always",
        enableResources: true,
        cpuRequest: "100m",
        memoryRequest: "128Mi",
        cpuLimit: "200m",
        memoryLimit: "256Mi",
        enableLivenessProbe: false,
        enableReadinessProbe: true,
        readinessProbeType: "httpGet",
        probePath: "/",
        probePort: 80,
        multiContainerMode: false,
      },
    ],
    [
      "Complex Example",
      {
        name: "complex-pod",
        namespace: "production",
        containerName: "api",
        containerImage: "myapp:v1.2.3",
        containerPort: 8080,
        serviceAccountName: "app-service-account",
        runAsUser: 1000,
        runAsGroup: 1000,
        runAsNonRoot: true,
        restartPolicy: "OnFailure",
        enableResources: true,
        cpuRequest: "500m",
        memoryRequest: "512Mi",
        cpuLimit: "1000m",
        memoryLimit: "1Gi",
        enableLivenessProbe: true,
        enableReadinessProbe: true,
        livenessProbeType: "httpGet",
        readinessProbeType: "exec",
        probePath: "/api/health",
        probePort: 8080,
        directEnvVars: [
          { name: "PORT", value: "8080" },
          { name: "LOG_LEVEL", value: "info" },
        ],
        multiContainerMode: false,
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
