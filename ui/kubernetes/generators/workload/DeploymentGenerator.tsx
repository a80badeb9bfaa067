import type { WorkloadTool } from "./WorkloadGenerator";
import { WorkloadGenerator } from "./WorkloadGenerator";
import {
  BASE_DEFAULTS,
  deploymentCommands,
  deploymentManifest,
  readWorkload,
} from "./workloadManifest";

const RESET = {
  ...BASE_DEFAULTS,
  name: "example-deployment",
  runAsUser: undefined,
  runAsGroup: undefined,
  runAsNonRoot: undefined,
  cpuRequest: "100m",
  cpuLimit: "500m",
  memoryRequest: "128Mi",
  memoryLimit: "1Gi",
};

const TOOL: WorkloadTool = {
  kind: "Deployment",
  toolKey: "k8s-deployment",
  nameField: "deploymentName",
  defaults: {
    ...BASE_DEFAULTS,
    deploymentName: "example-deployment",
    runAsUser: 1000,
    runAsGroup: 1000,
    runAsNonRoot: false,
  },
  reset: RESET,
  examples: [
    [
      "Simple Example",
      {
        name: "simple-web",
        namespace: "default",
        replicaCount: 2,
        containerName: "web",
        containerImage: "nginx:1.21",
        containerPort: 80,
        serviceAccountName: "",
        runAsUser: undefined,
        runAsGroup: undefined,
        runAsNonRoot: undefined,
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
        livenessCommand: ["cat", "/tmp/healthy"],
        readinessCommand: ["cat", "/tmp/ready"],
        multiContainerMode: false,
      },
    ],
    [
      "Complex Example",
      {
        name: "complex-app",
        namespace: "production",
        replicaCount: 3,
        containerName: "api",
        containerImage: "myapp:v1.2.3",
        containerPort: 8080,
        serviceAccountName: "app-service-account",
        runAsUser: 1000,
        runAsGroup: 1000,
        runAsNonRoot: true,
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
        livenessCommand: ["cat", "/tmp/healthy"],
        readinessCommand: ["cat", "/tmp/ready"],
        multiContainerMode: false,
      },
    ],
  ],
  manifest: deploymentManifest,
  read: (doc) => readWorkload(doc, "Deployment"),
  commands: deploymentCommands,
};

export function DeploymentGenerator() {
  return <WorkloadGenerator tool={TOOL} />;
}
