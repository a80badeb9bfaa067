import type { KindDef, RowHead } from "../storage/sectionModel";

const kind = (
  id: string,
  singular: string,
  plural: string,
  apiKind: string,
  variant: string,
): KindDef => ({
  id,
  singular,
  plural,
  apiKind,
  variant,
  clusterScoped: false,
});

export const CONFIG_KINDS: readonly KindDef[] = [
  kind("secret", "Secret", "Secrets", "Secret", "secrets"),
  kind("configMap", "ConfigMap", "ConfigMaps", "ConfigMap", "configMaps"),
  kind(
    "limitRange",
    "Limit Range",
    "Limit Ranges",
    "LimitRange",
    "limitRanges",
  ),
  kind(
    "resourceQuota",
    "Resource Quota",
    "Resource Quotas",
    "ResourceQuota",
    "resourceQuotas",
  ),
  kind(
    "podDisruptionBudget",
    "Pod Disruption Budget",
    "Pod Disruption Budgets",
    "PodDisruptionBudget",
    "podDisruptionBudgets",
  ),
];

export interface ConfigRow extends RowHead {
  secretType?: string;
  count?: number;
  keys?: string[];
  binaryKeys?: string[];
  immutable?: boolean;
  limitTypes?: string[];
  resources?: string[];
  summary?: string;
  maxPercentUsed?: number | null;
  scopes?: string[];
  minAvailable?: string | null;
  maxUnavailable?: string | null;
  currentHealthy?: number;
  desiredHealthy?: number;
  disruptionsAllowed?: number;
  expectedPods?: number;
  blocking?: boolean;
}

export interface ConfigRows {
  kind: string;
  items: ConfigRow[];
}

export interface DataEntry {
  key: string;
  sizeBytes: number;
  binary: boolean;
  value?: string | null;
}

// Red from 90, amber from 70, muted below.
export function percentTone(p: number): "red" | "amber" | "muted" {
  return p >= 90 ? "red" : p >= 70 ? "amber" : "muted";
}

const BY_EXTENSION: Record<string, string> = {
  json: "JSON",
  jsonc: "JSON",
  json5: "JSON",
  yml: "YAML",
  yaml: "YAML",
  xml: "XML",
  xsd: "XML",
  xsl: "XML",
  xslt: "XML",
  html: "HTML",
  htm: "HTML",
  svg: "HTML",
  css: "CSS",
  scss: "CSS",
  less: "CSS",
  md: "Markdown",
  markdown: "Markdown",
  sql: "SQL",
  py: "Python",
  pyi: "Python",
  rs: "Rust",
  go: "Go",
  java: "Java",
  ts: "TypeScript",
  mts: "TypeScript",
  cts: "TypeScript",
  tsx: "TSX",
  jsx: "JSX",
  js: "JavaScript",
  mjs: "JavaScript",
  cjs: "JavaScript",
  sh: "Shell",
  bash: "Shell",
  zsh: "Shell",
  ksh: "Shell",
  toml: "TOML",
};
const CONTENT_RULED = new Set(["conf", "cfg", "properties", "ini"]);

// The highlighting language of a config-map value, from its key's extension or its content.
export function languageOf(key: string, value: string): string | null {
  const last = key.split("/").pop() ?? key;
  const dot = last.lastIndexOf(".");
  const ext = dot >= 0 ? last.slice(dot + 1).toLowerCase() : "";
  if (last.toLowerCase().includes("kubeconfig")) return "YAML";
  if (ext && BY_EXTENSION[ext]) return BY_EXTENSION[ext];
  const byContent = languageOfContent(value);
  if (CONTENT_RULED.has(ext)) return byContent ?? "Properties";
  return byContent;
}

export function languageOfContent(text: string): string | null {
  if (text === "") return null;
  if (text.startsWith("<?xml") || /^<[A-Za-z!]/.test(text)) return "XML";
  if (text.startsWith("{") || text.startsWith("[")) {
    try {
      JSON.parse(text);
      return "JSON";
    } catch {
      // not JSON: try the other rules
    }
  }
  if (text.startsWith("---") || /^(apiVersion|kind):\s/m.test(text))
    return "YAML";
  let hits = 0;
  for (const raw of text.split("\n").slice(0, 30)) {
    const line = raw.replace(/\t/g, "  ");
    const t = line.trim();
    if (t === "" || t.startsWith("#")) continue;
    if (/^\s*[A-Za-z_][\w.-]*:\s/.test(line + " ") || /^\s*- /.test(line))
      hits++;
  }
  return hits >= 2 ? "YAML" : null;
}

// Whether a value shows in a code view rather than as one line of text.
export function usesCodeView(key: string, value: string): boolean {
  const lines = value.split("\n").length;
  return (
    languageOf(key, value) !== null ||
    lines > 1 ||
    lines > 20 ||
    value.length > 1200
  );
}

// The count beside the data title.
export function keyCountText(
  shown: number,
  total: number,
  filtering: boolean,
): string {
  if (filtering) return `${shown} of ${total} Keys`;
  return `${total} ${total === 1 ? "Key" : "Keys"}`;
}

export function matchesKey(key: string, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  return f === "" || key.toLowerCase().includes(f);
}
