import { binding } from "../bindings";
import type { ContainerEntry, WorkloadForm } from "./workloadManifest";
import { BASE_DEFAULTS } from "./workloadManifest";

// What the deployment and pod tools' examples share.

// A container entry as "Add Container" makes it, for the examples to start from.
export const CONTAINER: ContainerEntry = {
  id: "",
  name: "",
  image: "nginx:latest",
  port: 80,
  enableResources: false,
  cpuRequest: "100m",
  memoryRequest: "128Mi",
  cpuLimit: "200m",
  memoryLimit: "256Mi",
  enableLivenessProbe: false,
  enableReadinessProbe: false,
  livenessProbeType: "httpGet",
  readinessProbeType: "httpGet",
  probePath: "/healthz",
  probePort: 80,
  livenessCommand: BASE_DEFAULTS.livenessCommand,
  readinessCommand: BASE_DEFAULTS.readinessCommand,
  directEnvVars: [],
};

// The single "api" container of both complex examples, with its ConfigMap and Secret.
export const COMPLEX: Partial<WorkloadForm> = {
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
  configMaps: [
    binding("app-config", {
      asVolume: true,
      mountPath: "/config",
      asEnvFrom: true,
      asEnvKeys: true,
      envItems: [
        { name: "CONFIG_URL", key: "config_url" },
        { name: "API_VERSION", key: "api_version" },
      ],
    }),
  ],
  secrets: [
    binding("app-secrets", {
      asVolume: true,
      mountPath: "/etc/secrets",
      asEnvKeys: true,
      envItems: [{ name: "DB_PASSWORD", key: "db-password" }],
    }),
  ],
  showHealthProbes: true,
  showConfigMaps: true,
  showSecrets: true,
  showSecurityConfig: true,
};

// The "app" entry of both multi-container examples; the single fields mirror it.
export const MULTI_APP: ContainerEntry = {
  ...CONTAINER,
  id: "container-1",
  name: "app",
  image: "my-application:v1.0",
  port: 8080,
  enableResources: true,
  cpuRequest: "200m",
  memoryRequest: "256Mi",
  cpuLimit: "500m",
  memoryLimit: "512Mi",
  enableLivenessProbe: true,
  enableReadinessProbe: true,
  probePath: "/health",
  probePort: 8080,
};

export const MULTI_LOGS: ContainerEntry = {
  ...CONTAINER,
  id: "container-2",
  name: "log-collector",
  image: "log-collector:latest",
  port: 9000,
  enableResources: true,
  probePath: "/health",
  probePort: 9000,
};

export const MULTI: Partial<WorkloadForm> = {
  namespace: "default",
  serviceAccountName: "",
  runAsUser: 1000,
  containerName: "app",
  containerImage: "my-application:v1.0",
  containerPort: 8080,
  multiContainerMode: true,
  configMaps: [
    binding("shared-config", { asVolume: true, containers: ["app"] }),
  ],
  showConfigMaps: true,
};

// Every section hidden and no bindings: the part of Reset both tools share.
export const CLEARED: Partial<WorkloadForm> = {
  configMaps: [],
  secrets: [],
  showHealthProbes: false,
  showEnvVars: false,
  showConfigMaps: false,
  showSecrets: false,
  showSecurityConfig: false,
};

// The web server both "Simple Example"s run.
export const SIMPLE_WEB: Partial<WorkloadForm> = {
  containerName: "web",
  containerImage: "nginx:1.21",
  containerPort: 80,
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
  configMaps: [],
  secrets: [],
  showHealthProbes: true,
};
