// Helm release storage objects for the Helm screen's browser and window tests.
import { gzipSync } from "node:zlib";

const b64 = (bytes: Buffer | string) => Buffer.from(bytes).toString("base64");

// One stored revision as Helm writes it: the release JSON, gzip, Base64, and for a Secret the
// API's own Base64 around that.
export function stored(
  release: Record<string, unknown>,
  storage: "secret" | "configMap",
  payload?: string,
) {
  const name = String(release.name);
  const version = Number(release.version);
  const info = release.info as { status: string };
  const helm = payload ?? b64(gzipSync(JSON.stringify(release)));
  return {
    apiVersion: "v1",
    kind: storage === "secret" ? "Secret" : "ConfigMap",
    metadata: {
      name: `sh.helm.release.v1.${name}.v${version}`,
      namespace: String(release.namespace),
      labels: {
        owner: "helm",
        name,
        status: info.status,
        version: String(version),
      },
    },
    data: { release: storage === "secret" ? b64(helm) : helm },
  };
}

const manifest = [
  "---",
  "# Source: web/templates/secret.yaml",
  "apiVersion: v1",
  "kind: 'Secret'",
  "metadata:",
  "  name: web-creds",
  "stringData:",
  "  password: hunter2-plain",
  "---",
  "# Source: web/templates/deploy.yaml",
  "apiVersion: apps/v1",
  "kind: Deployment",
  "metadata:",
  "  name: web",
  "",
].join("\n");

function web(version: number, status: string) {
  return {
    name: "web",
    namespace: "shop",
    version,
    info: {
      status,
      description: `Upgrade ${version} complete`,
      first_deployed: "2024-01-01T00:00:00Z",
      last_deployed: `2024-01-0${version}T00:00:00Z`,
      notes: "Open http://web.shop",
    },
    chart: {
      metadata: { name: "web", version: `1.${version}.0`, appVersion: "2.0" },
      values: { replicas: 1, image: { tag: "stable" } },
    },
    config: version === 3 ? { replicas: 3 } : {},
    manifest,
  };
}

// Three revisions of web in Secrets (manifest with a Secret), api in a ConfigMap, one broken.
export function helmObjects(): unknown[] {
  return [
    stored(web(1, "superseded"), "secret"),
    stored(web(2, "superseded"), "secret"),
    stored(web(3, "deployed"), "secret"),
    stored(
      {
        name: "api",
        namespace: "edge",
        version: 1,
        info: { status: "pending-rollback" },
        chart: { metadata: { name: "api", version: "0.1.0" } },
        manifest: "",
      },
      "configMap",
    ),
    stored(
      {
        name: "broken",
        namespace: "edge",
        version: 2,
        info: { status: "failed" },
      },
      "secret",
      b64(gzipSync("{not json")),
    ),
  ];
}
