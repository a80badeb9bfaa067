// ConfigMap and Secret bindings of the deployment, pod and cron job tools: what they add to
// the pod's volumes and each container, and how a parsed manifest turns back into them.
import type { Doc } from "./docFields";
import { arr, obj, str } from "./docFields";

export type BindingKind = "configMap" | "secret";

// A direct environment variable.
export interface EnvVar {
  name: string;
  value: string;
}

export interface EnvItem {
  name: string;
  key: string;
}

export interface VolumeItem {
  key: string;
  path: string;
}

export interface Binding {
  name: string;
  asVolume: boolean;
  mountPath: string;
  readOnly: boolean;
  asEnvFrom: boolean;
  asEnvKeys: boolean;
  envItems: EnvItem[];
  // Kept from a parsed manifest; the form does not edit them.
  volumeItems: VolumeItem[];
  envFrom?: unknown;
  // Target containers in multi-container mode; empty means every container.
  containers: string[];
}

export interface Bindings {
  configMaps: Binding[];
  secrets: Binding[];
}

export function newBinding(readOnly = false): Binding {
  return {
    name: "",
    asVolume: false,
    mountPath: "",
    readOnly,
    asEnvFrom: false,
    asEnvKeys: false,
    envItems: [],
    volumeItems: [],
    containers: [],
  };
}

// A named binding, for the tools' examples and templates.
export function binding(name: string, patch: Partial<Binding> = {}): Binding {
  return { ...newBinding(false), name, ...patch };
}

export function volumeName(kind: BindingKind, name: string): string {
  const prefix = kind === "configMap" ? "configmap-" : "secret-";
  return prefix + name.toLowerCase().replace(/[^a-z0-9]/g, "-");
}

export function defaultMountPath(kind: BindingKind, name: string): string {
  return (kind === "configMap" ? "/etc/config-" : "/etc/secrets-") + name;
}

const used = (list: Binding[]) => list.filter((b) => b.name.trim() !== "");

export function bindingVolumes(
  b: Bindings,
  // The cron job tool also writes a Secret volume's items.
  secretItems = false,
): Doc[] {
  const out: Doc[] = [];
  for (const c of used(b.configMaps).filter((x) => x.asVolume)) {
    out.push({
      name: volumeName("configMap", c.name),
      configMap: {
        name: c.name,
        ...(c.volumeItems.length ? { items: c.volumeItems } : {}),
      },
    });
  }
  for (const s of used(b.secrets).filter((x) => x.asVolume)) {
    out.push({
      name: volumeName("secret", s.name),
      secret: {
        secretName: s.name,
        ...(secretItems && s.volumeItems.length
          ? { items: s.volumeItems }
          : {}),
      },
    });
  }
  return out;
}

export interface ContainerRefs {
  volumeMounts: Doc[];
  configMapEnv: Doc[];
  secretEnv: Doc[];
  envFrom: Doc[];
}

// What the bindings add to one container; `name` undefined means a tool with one container.
export function containerRefs(b: Bindings, name?: string): ContainerRefs {
  const out: ContainerRefs = {
    volumeMounts: [],
    configMapEnv: [],
    secretEnv: [],
    envFrom: [],
  };
  const targets = (x: Binding) =>
    name === undefined ||
    x.containers.length === 0 ||
    x.containers.includes(name);
  for (const kind of ["configMap", "secret"] as const) {
    const list = used(kind === "configMap" ? b.configMaps : b.secrets).filter(
      targets,
    );
    for (const x of list) {
      if (x.asVolume)
        out.volumeMounts.push({
          name: volumeName(kind, x.name),
          mountPath: x.mountPath || defaultMountPath(kind, x.name),
          readOnly: x.readOnly,
        });
      if (x.asEnvFrom)
        out.envFrom.push(
          kind === "configMap"
            ? { configMapRef: { name: x.name } }
            : { secretRef: { name: x.name } },
        );
      if (x.asEnvKeys)
        for (const item of x.envItems) {
          if (!item.name.trim() || !item.key.trim()) continue;
          const ref = { name: x.name, key: item.key };
          (kind === "configMap" ? out.configMapEnv : out.secretEnv).push({
            name: item.name,
            valueFrom:
              kind === "configMap"
                ? { configMapKeyRef: ref }
                : { secretKeyRef: ref },
          });
        }
    }
  }
  return out;
}

// Checking adds the container; unchecking one while the list is empty (every container) keeps
// every other one. A list that becomes empty means every container again.
export function toggleTarget(
  list: string[],
  all: string[],
  name: string,
  on: boolean,
): string[] {
  if (on) return list.includes(name) ? list : [...list, name];
  return (list.length === 0 ? all : list).filter((n) => n !== name);
}

function itemsOf(v: unknown): VolumeItem[] {
  return arr(v).map((i) => ({
    key: String(i.key ?? ""),
    path: String(i.path ?? ""),
  }));
}

export interface ReadOptions {
  // Add each referencing container to the binding's targets (multi-container mode).
  targets: boolean;
  // Secret volumes named by `name` when `secretName` is absent, items kept (cron job).
  cron?: boolean;
}

// The bindings of a pod spec: its volumes, then every container's mounts and references.
export function readBindings(pod: Doc, opts: ReadOptions): Bindings {
  const lists: Record<BindingKind, Binding[]> = { configMap: [], secret: [] };
  const byVolume = new Map<string, Binding>();
  const find = (kind: BindingKind, name: string) => {
    let b = lists[kind].find((x) => x.name === name);
    if (!b) {
      b = newBinding(false);
      b.name = name;
      lists[kind].push(b);
    }
    return b;
  };
  for (const v of arr(pod.volumes)) {
    const cm = obj(v.configMap);
    const sec = obj(v.secret);
    const kind: BindingKind | null =
      "configMap" in v ? "configMap" : "secret" in v ? "secret" : null;
    if (!kind) continue;
    const name =
      kind === "configMap"
        ? str(cm.name)
        : (str(sec.secretName) ?? (opts.cron ? str(v.name) : undefined));
    if (!name) continue;
    const known = lists[kind].some((x) => x.name === name);
    const b = find(kind, name);
    if (!known) {
      b.asVolume = true;
      b.readOnly = true;
      if (kind === "configMap" || opts.cron)
        b.volumeItems = itemsOf((kind === "configMap" ? cm : sec).items);
    }
    if (str(v.name)) byVolume.set(String(v.name), b);
  }
  const join = (b: Binding, container: string) => {
    if (opts.targets && container && !b.containers.includes(container))
      b.containers.push(container);
  };
  const mounted = new Set<Binding>();
  for (const c of arr(pod.containers)) {
    const cname = str(c.name) ?? "";
    for (const m of arr(c.volumeMounts)) {
      const b = byVolume.get(String(m.name ?? ""));
      if (!b) continue;
      join(b, cname);
      if (mounted.has(b)) continue;
      mounted.add(b);
      b.mountPath = str(m.mountPath) ?? "";
      b.readOnly = m.readOnly === true;
    }
    for (const e of arr(c.envFrom)) {
      const cm = str(obj(e.configMapRef).name);
      const sec = str(obj(e.secretRef).name);
      const b = cm
        ? find("configMap", cm)
        : sec
          ? find("secret", sec)
          : undefined;
      if (!b) continue;
      b.asEnvFrom = true;
      b.envFrom = e;
      join(b, cname);
    }
    for (const e of arr(c.env)) {
      const from = obj(e.valueFrom);
      const cm = obj(from.configMapKeyRef);
      const sec = obj(from.secretKeyRef);
      const ref = "configMapKeyRef" in from ? cm : sec;
      const kind: BindingKind | null =
        "configMapKeyRef" in from
          ? "configMap"
          : "secretKeyRef" in from
            ? "secret"
            : null;
      const name = str(ref.name);
      if (!kind || !name) continue;
      const b = find(kind, name);
      b.asEnvKeys = true;
      const item = { name: String(e.name ?? ""), key: String(ref.key ?? "") };
      if (!b.envItems.some((i) => i.name === item.name && i.key === item.key))
        b.envItems.push(item);
      join(b, cname);
    }
  }
  return { configMaps: lists.configMap, secrets: lists.secret };
}
