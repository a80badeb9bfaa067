import type { WorkloadTool } from "./WorkloadGenerator";
import { WorkloadGenerator } from "./WorkloadGenerator";
import {
  BASE_DEFAULTS,
  deploymentCommands,
  deploymentManifest,
  readWorkload,
} from "./workloadManifest";
import {
  CLEARED,
  COMPLEX,
  MULTI,
  MULTI_APP,
  MULTI_LOGS,
  SIMPLE_WEB,
} from "./examples";

const RESET = {
  ...BASE_DEFAULTS,
  ...CLEARED,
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
        ...SIMPLE_WEB,
        name: "simple-web",
        namespace: "default",
        replicaCount: 2,
        serviceAccountName: "",
        runAsUser: undefined,
        runAsGroup: undefined,
        runAsNonRoot: undefined,
        livenessCommand: ["cat", "/tmp/healthy"],
        readinessCommand: ["cat", "/tmp/ready"],
      },
    ],
    [
      "Complex Example",
      {
        ...COMPLEX,
        name: "complex-app",
        namespace: "production",
        replicaCount: 3,
      },
    ],
    [
      "Multi-Containers",
      {
        ...MULTI,
        name: "multi-container-app",
        replicaCount: 1,
        runAsGroup: 1000,
        runAsNonRoot: true,
        containers: [MULTI_APP, MULTI_LOGS],
        secrets: [],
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
