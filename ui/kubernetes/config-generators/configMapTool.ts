import YAML from "yaml";
import { OPTION_LIKE_REFUSAL, optionLike } from "../../lib/shellQuote";
import { toYaml } from "../yaml";
import { hereDoc, sq, validDataKey } from "./shellText";

export interface ConfigItem {
  key: string;
  value: string;
  isFile: boolean;
}

export interface ConfigForm {
  name: string;
  namespace: string;
  immutable: boolean;
  items: ConfigItem[];
}

const FILE_EXTENSIONS = [
  ".json",
  ".yaml",
  ".yml",
  ".properties",
  ".sh",
  ".conf",
  ".xml",
  ".js",
  ".ts",
  ".html",
  ".css",
];

export function looksLikeFile(key: string, value: string): boolean {
  const lower = key.toLowerCase();
  return value.includes("\n") || FILE_EXTENSIONS.some((e) => lower.endsWith(e));
}

// Entries with a key, a later entry of the same key winning, in first-seen order.
export function dataOf(items: ConfigItem[]): Map<string, ConfigItem> {
  const out = new Map<string, ConfigItem>();
  for (const item of items) if (item.key.trim() !== "") out.set(item.key, item);
  return out;
}

export function formToYaml(form: ConfigForm): string {
  const data: Record<string, string> = {};
  for (const [k, item] of dataOf(form.items)) data[k] = item.value;
  const manifest: Record<string, unknown> = {
    apiVersion: "v1",
    kind: "ConfigMap",
    metadata: {
      name: form.name || "example-config",
      namespace: form.namespace || "default",
    },
    data,
  };
  if (form.immutable) manifest.immutable = true;
  return toYaml(manifest, 80);
}

export interface YamlReading {
  form: ConfigForm | null;
  error: string | null;
}

// The YAML editor read back into the form; the errors are the texts shown under the editor.
export function yamlToForm(text: string, current: ConfigForm): YamlReading {
  let doc: unknown;
  try {
    doc = YAML.parse(text);
  } catch (e) {
    return {
      form: null,
      error: `Invalid YAML format: ${(e as Error).message}`,
    };
  }
  const obj = (doc && typeof doc === "object" ? doc : {}) as Record<
    string,
    unknown
  >;
  let form: ConfigForm | null = null;
  const meta = obj.metadata as Record<string, unknown> | undefined;
  if (meta && typeof meta === "object") {
    form = {
      ...current,
      name: typeof meta.name === "string" ? meta.name : current.name,
      namespace:
        typeof meta.namespace === "string" ? meta.namespace : "default",
      immutable: obj.immutable === true,
    };
    const data = obj.data as Record<string, unknown> | undefined;
    if (data && typeof data === "object") {
      const items: ConfigItem[] = [];
      for (const [key, value] of Object.entries(data)) {
        if (typeof value !== "string")
          return {
            form: null,
            error: `Invalid YAML format: the value of ${key} is not text`,
          };
        const old = current.items.find((i) => i.key === key);
        items.push({
          key,
          value,
          isFile: old ? old.isFile : looksLikeFile(key, value),
        });
      }
      form.items = items;
    }
  }
  if (!doc || obj.kind !== "ConfigMap")
    return {
      form,
      error:
        "The YAML must define a Kubernetes ConfigMap resource (kind: ConfigMap)",
    };
  if (!obj.data)
    return { form, error: "Missing required 'data' section in ConfigMap" };
  return { form, error: null };
}

export function applyCommand(yaml: string): string {
  return hereDoc("| kubectl apply -f -", yaml.replace(/\n$/, ""));
}

export function saveCommand(yaml: string, name: string): string {
  return hereDoc(`> ${sq(`${name}.yaml`)}`, yaml.replace(/\n$/, ""));
}

// The create command; file entries are first written to files. Keys the API would
// refuse are left out with a comment, so no file is written outside the folder.
export function createCommand(form: ConfigForm): string {
  const items = [...dataOf(form.items).values()];
  if (items.length === 0) return "# No config items defined";
  const refused = items.filter((i) => !validDataKey(i.key));
  const usable = items.filter((i) => validDataKey(i.key));
  const files = usable.filter((i) => i.isFile);
  const literals = usable.filter((i) => !i.isFile);
  const lines: string[] = [];
  for (const r of refused)
    lines.push(
      `# Skipped ${JSON.stringify(r.key)}: a ConfigMap key is letters, digits, "-", "_" and "."`,
    );
  if (files.length > 0) {
    lines.push("# First, create files for each ConfigMap file entry");
    // printf writes the value byte for byte; a here-document would add a final line break.
    lines.push(
      files
        .map((f) => `printf '%s' ${sq(f.value)} > ${sq(`./${f.key}`)}`)
        .join("\n\n"),
    );
    lines.push("", "# Then create the ConfigMap from literals and files");
  } else {
    lines.push("# Create ConfigMap with kubectl");
  }
  if (form.immutable)
    lines.push(
      "# kubectl create has no --immutable flag: apply the YAML to make it immutable",
    );
  let cmd = `kubectl create configmap ${sq(form.name)} -n ${sq(form.namespace)}`;
  if (literals.length > 0)
    cmd += ` ${literals.map((l) => `--from-literal=${sq(`${l.key}=${l.value}`)}`).join(" ")}`;
  if (files.length > 0)
    cmd += ` ${files.map((f) => `--from-file=${sq(`./${f.key}`)}`).join(" ")}`;
  // `create` takes no name after "--".
  lines.push(optionLike(form.name) ? `# ${OPTION_LIKE_REFUSAL}` : cmd);
  return lines.join("\n");
}

export const SIMPLE_CONFIG: ConfigForm = {
  name: "simple-config",
  namespace: "default",
  immutable: false,
  items: [
    { key: "NGINX_PORT", value: "80", isFile: false },
    { key: "WORKER_PROCESSES", value: "auto", isFile: false },
    { key: "WORKER_CONNECTIONS", value: "1024", isFile: false },
    { key: "KEEPALIVE_TIMEOUT", value: "65", isFile: false },
  ],
};

export const COMPLEX_CONFIG: ConfigForm = {
  name: "complex-config",
  namespace: "default",
  immutable: false,
  items: [
    { key: "name", value: "complex-config", isFile: false },
    { key: "feature", value: "integration with other systems", isFile: false },
    {
      key: "app.json",
      value: JSON.stringify(
        {
          name: "sample-app",
          version: "1.0.0",
          settings: { timeout: 30, retries: 3 },
        },
        null,
        2,
      ),
      isFile: true,
    },
    {
      key: "read-config.sh",
      value: [
        "#!/bin/sh",
        "TIMEOUT=$(jq -r '.settings.timeout' /config/app.json)",
        "RETRIES=$(jq -r '.settings.retries' /config/app.json)",
        'curl --max-time "$TIMEOUT" --retry "$RETRIES" https://api.example.com/status',
      ].join("\n"),
      isFile: true,
    },
  ],
};
