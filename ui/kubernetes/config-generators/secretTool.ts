import YAML from "yaml";
import { OPTION_LIKE_REFUSAL, optionLike } from "../../lib/shellQuote";
import { toYaml } from "../yaml";
import { hereDoc, sq, validDataKey } from "./shellText";

export type SecretMode = "data-to-stringData" | "stringData-to-data";

export const SECRET_TYPES = [
  "generic",
  "tls",
  "basic-auth",
  "docker-registry",
  "service-account-token",
  "dockercfg",
  "ssh-auth",
] as const;
export type SecretType = (typeof SECRET_TYPES)[number];

const TYPE_OF: Record<string, SecretType> = {
  Opaque: "generic",
  "kubernetes.io/tls": "tls",
  "kubernetes.io/dockerconfigjson": "docker-registry",
  "kubernetes.io/basic-auth": "basic-auth",
  "kubernetes.io/ssh-auth": "ssh-auth",
  "kubernetes.io/service-account-token": "service-account-token",
  "kubernetes.io/dockercfg": "dockercfg",
};

export function secretTypeOf(type: unknown): SecretType {
  return (typeof type === "string" && TYPE_OF[type]) || "generic";
}

// Standard Base64 with padding over the UTF-8 bytes of the text.
export function encodeBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function decodeBase64(value: string): string {
  const compact = value.replace(/\s+/g, "");
  if (
    !/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(
      compact,
    )
  )
    throw new Error(`Invalid base64 string: ${value}`);
  const binary = atob(compact);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error(
      `The value ${value} is binary data, not UTF-8 text; keep it under data`,
    );
  }
}

export interface Conversion {
  output: string;
  base64Manifest: string;
  pairs: [string, string][];
  name?: string;
  namespace?: string;
  type?: SecretType;
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

// One conversion of the Secret tool; throws with the text to show under the input.
export function convertSecret(
  input: string,
  mode: SecretMode,
): Conversion | null {
  if (input.trim() === "") return null;
  const doc = YAML.parse(input) as Record<string, unknown> | null;
  const manifest = doc && typeof doc === "object" ? doc : {};
  const from = mode === "data-to-stringData" ? "data" : "stringData";
  const source = manifest[from];
  if (source === undefined || source === null)
    throw new Error(`No '${from}' field found in the secret`);
  const meta = (manifest.metadata ?? {}) as Record<string, unknown>;
  const facts = {
    name: typeof meta.name === "string" ? meta.name : undefined,
    namespace: typeof meta.namespace === "string" ? meta.namespace : undefined,
    type: manifest.type === undefined ? undefined : secretTypeOf(manifest.type),
  };
  const entries = Object.entries(source as Record<string, unknown>);
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(manifest)) if (k !== from) out[k] = v;
  if (mode === "data-to-stringData") {
    const pairs = entries.map(([k, v]): [string, string] => [
      k,
      decodeBase64(textOf(v)),
    ]);
    out.stringData = Object.fromEntries(pairs);
    return {
      output: toYaml(out, 80),
      base64Manifest: input,
      pairs,
      ...facts,
    };
  }
  const pairs = entries.map(([k, v]): [string, string] => [k, textOf(v)]);
  out.data = Object.fromEntries(pairs.map(([k, v]) => [k, encodeBase64(v)]));
  const output = toYaml(out, 80);
  return { output, base64Manifest: output, pairs, ...facts };
}

export function applyCommand(manifest: string): string {
  return hereDoc("| kubectl apply -f -", manifest.replace(/\n$/, ""));
}

export function saveCommand(manifest: string, name: string): string {
  return hereDoc(`> ${sq(`${name}.yaml`)}`, manifest.replace(/\n$/, ""));
}

// "secret NAME", or "secret/NAME" for a name kubectl would read as an option.
const secretWord = (name: string) =>
  optionLike(name) ? sq(`secret/${name}`) : `secret ${sq(name)}`;

export function createSecretCommand(
  type: SecretType,
  name: string,
  namespace: string,
  pairs: [string, string][],
): string {
  // `create` takes no name after "--".
  if (optionLike(name)) return `# ${OPTION_LIKE_REFUSAL}`;
  let cmd = `kubectl create secret ${type} ${sq(name)}`;
  if (namespace) cmd += ` -n ${sq(namespace)}`;
  const map = new Map(pairs);
  switch (type) {
    case "generic":
      if (pairs.length > 0)
        cmd += ` ${pairs.map(([k, v]) => `--from-literal=${sq(`${k}=${v}`)}`).join(" ")}`;
      break;
    case "tls":
      cmd +=
        map.has("tls.crt") && map.has("tls.key")
          ? ` --cert=${sq("<path/to/tls.crt>")} --key=${sq("<path/to/tls.key>")}`
          : ` --cert=${sq("<path/to/cert>")} --key=${sq("<path/to/key>")}`;
      break;
    case "basic-auth":
      cmd += ` --username=${sq(map.get("username") ?? "admin")} --password=${sq(map.get("password") ?? "change-me")}`;
      break;
    case "docker-registry":
      cmd +=
        " --docker-server=DOCKER_REGISTRY_SERVER --docker-username=DOCKER_USER --docker-password=DOCKER_PASSWORD --docker-email=DOCKER_EMAIL";
      break;
    case "service-account-token":
      cmd += " --service-account=NAME";
      break;
    case "ssh-auth":
      cmd += map.has("ssh-privatekey")
        ? ` --ssh-privatekey=${sq("<path/to/private/key/file>")}`
        : ` --ssh-privatekey=${sq("<path/to/ssh/private/key>")}`;
      break;
    case "dockercfg":
      cmd += ` --from-file=${sq(".dockercfg=<path/to/.dockercfg>")}`;
      break;
  }
  return cmd;
}

// Every key with its decoded value, one a line. (The values of `{.data.*}` come out joined by
// blanks, which `base64 -d` refuses after the first.)
export function extractAllCommand(name: string, namespace: string): string {
  return `kubectl get ${secretWord(name)} -n ${sq(namespace)} -o ${sq('go-template={{range $k, $v := .data}}{{$k}}: {{base64decode $v}}{{"\\n"}}{{end}}')}`;
}

// One command per key the API could hold (others cannot stand in a JSONPath safely). kubectl's
// JSONPath splits a quoted key at its dots too ("tls.crt" reads nothing) unless they are escaped.
export function extractKeyCommands(
  name: string,
  namespace: string,
  keys: string[],
) {
  return keys.filter(validDataKey).map((k) => ({
    key: k,
    command: `kubectl get ${secretWord(name)} -n ${sq(namespace)} -o ${sq(`jsonpath={.data['${k.replace(/\./g, "\\.")}']}`)} | base64 -d`,
  }));
}

export const SECRET_SAMPLE_DATA = `apiVersion: v1
kind: Secret
metadata:
  name: example-secret
  namespace: default
type: Opaque
data:
  username: ${encodeBase64("demo-user")}
  password: ${encodeBase64("not-a-real-password")}
  api-key: ${encodeBase64("sample-api-key-0000")}
`;

export const SECRET_SAMPLE_STRING_DATA = `apiVersion: v1
kind: Secret
metadata:
  name: example-secret
  namespace: default
type: Opaque
stringData:
  username: demo-user
  password: not-a-real-password
  api-key: sample-api-key-0000
`;
