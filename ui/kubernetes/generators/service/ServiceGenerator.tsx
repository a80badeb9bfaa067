import { ABOUT } from "../about";
import { Button } from "../../../lib/components/Button";
import {
  Field,
  FormSection,
  GeneratorFrame,
  TextField,
  inputClass,
} from "../GeneratorFrame";
import { removeAt } from "../useRemovable";
import { useManifestSync } from "../useManifestSync";
import { useToolFields } from "../useToolFields";
import type { ServiceForm, ServicePort } from "./serviceManifest";
import {
  SERVICE_DEFAULTS,
  readService,
  serviceCommands,
  serviceManifest,
  targetPortOf,
} from "./serviceManifest";

const TYPES = ["ClusterIP", "NodePort", "LoadBalancer", "ExternalName"];

const EXAMPLES: [string, Partial<ServiceForm>][] = [
  [
    "Simple Service",
    {
      serviceName: "simple-web",
      namespace: "default",
      serviceType: "ClusterIP",
      internalTrafficPolicy: "Cluster",
      externalTrafficPolicy: "Cluster",
      showExternalTrafficPolicy: false,
      selectors: [{ id: "selector-1", key: "app", value: "simple-web" }],
      multiPortMode: false,
      ports: [
        {
          id: "port-1",
          name: "http",
          protocol: "TCP",
          port: 80,
          targetPort: 8080,
        },
      ],
    },
  ],
  [
    "LoadBalancer",
    {
      serviceName: "web-lb",
      namespace: "production",
      serviceType: "LoadBalancer",
      internalTrafficPolicy: "Cluster",
      externalTrafficPolicy: "Cluster",
      showExternalTrafficPolicy: true,
      selectors: [
        { id: "selector-1", key: "app", value: "web-app" },
        { id: "selector-2", key: "tier", value: "frontend" },
      ],
      multiPortMode: true,
      ports: [
        {
          id: "port-1",
          name: "http",
          protocol: "TCP",
          port: 80,
          targetPort: 8080,
        },
        {
          id: "port-2",
          name: "https",
          protocol: "TCP",
          port: 443,
          targetPort: 8443,
        },
      ],
    },
  ],
  [
    "NodePort",
    {
      serviceName: "api-nodeport",
      namespace: "default",
      serviceType: "NodePort",
      internalTrafficPolicy: "Cluster",
      externalTrafficPolicy: "Cluster",
      showExternalTrafficPolicy: true,
      selectors: [{ id: "selector-1", key: "app", value: "api" }],
      multiPortMode: true,
      ports: [
        {
          id: "port-1",
          name: "http",
          protocol: "TCP",
          port: 80,
          targetPort: 8080,
          nodePort: 30080,
        },
        {
          id: "port-2",
          name: "metrics",
          protocol: "TCP",
          port: 9090,
          targetPort: 9090,
          nodePort: 30090,
        },
      ],
    },
  ],
];

export function ServiceGenerator() {
  const {
    values: f,
    set,
    setMany,
    loaded,
  } = useToolFields("k8s-service", SERVICE_DEFAULTS);
  const sync = useManifestSync({
    build: () => serviceManifest(f),
    read: (doc) => {
      const r = readService(doc);
      setMany(r.fields);
      return r.error;
    },
    formKey: JSON.stringify({ ...f, lineWrapping: null }),
    parseDelay: 1000,
    enabled: loaded,
  });
  const setPort = (i: number, patch: Partial<ServicePort>) =>
    set(
      "ports",
      f.ports.map((p, j) => (j === i ? { ...p, ...patch } : p)),
    );
  const shownPorts = f.multiPortMode ? f.ports : f.ports.slice(0, 1);
  const exposes =
    f.serviceType === "NodePort" || f.serviceType === "LoadBalancer";
  return (
    <GeneratorFrame
      kind="Service"
      title="Service Helper"
      yamlTitle="Service Helper"
      {...ABOUT.Service}
      onReset={() => {
        setMany(SERVICE_DEFAULTS);
        sync.release("");
      }}
      examples={EXAMPLES.map(([label, values]) => [
        label,
        () => {
          setMany(values);
          sync.release();
        },
      ])}
      sync={sync}
      fileName={f.serviceName}
      commands={serviceCommands(f)}
      showHelpers={sync.text !== ""}
      wrap={f.lineWrapping}
      onWrap={(w) => set("lineWrapping", w)}
    >
      <FormSection title="Basic Configuration">
        <TextField
          label="Service Name"
          value={f.serviceName}
          onChange={(v) => set("serviceName", v)}
        />
        <TextField
          label="Namespace"
          value={f.namespace}
          onChange={(v) => set("namespace", v)}
        />
        <Field label="Service Type">
          <select
            className={inputClass}
            value={f.serviceType}
            onChange={(e) => set("serviceType", e.target.value)}
          >
            {TYPES.map((t) => (
              <option key={t}>{t}</option>
            ))}
          </select>
        </Field>
      </FormSection>
      <FormSection title="Traffic Policy Configuration">
        <Field label="Internal Traffic Policy">
          <select
            className={inputClass}
            value={f.internalTrafficPolicy}
            onChange={(e) => set("internalTrafficPolicy", e.target.value)}
          >
            <option>Cluster</option>
            <option>Local</option>
          </select>
        </Field>
        {f.showExternalTrafficPolicy ? (
          <Field label="External Traffic Policy">
            <select
              className={inputClass}
              value={f.externalTrafficPolicy}
              onChange={(e) => set("externalTrafficPolicy", e.target.value)}
            >
              <option>Cluster</option>
              <option>Local</option>
            </select>
          </Field>
        ) : null}
      </FormSection>
      <FormSection title="Pod Selectors">
        {f.selectors.map((s, i) => (
          <div key={s.id} className="flex gap-2">
            <input
              aria-label={`Selector key ${i + 1}`}
              className={inputClass}
              placeholder="Key (e.g. app)"
              value={s.key}
              onChange={(e) =>
                set(
                  "selectors",
                  f.selectors.map((x, j) =>
                    j === i ? { ...x, key: e.target.value } : x,
                  ),
                )
              }
            />
            <input
              aria-label={`Selector value ${i + 1}`}
              className={inputClass}
              placeholder="Value (e.g. nginx)"
              value={s.value}
              onChange={(e) =>
                set(
                  "selectors",
                  f.selectors.map((x, j) =>
                    j === i ? { ...x, value: e.target.value } : x,
                  ),
                )
              }
            />
            <Button
              size="sm"
              variant="ghost"
              disabled={f.selectors.length <= 1}
              onClick={() => {
                const next = removeAt(
                  f.selectors,
                  i,
                  "You must have at least one selector",
                );
                if (next) set("selectors", next);
              }}
            >
              Remove
            </Button>
          </div>
        ))}
        <Button
          size="sm"
          variant="outline"
          onClick={() =>
            set("selectors", [
              ...f.selectors,
              { id: `selector-${Date.now()}`, key: "", value: "" },
            ])
          }
        >
          Add Selector
        </Button>
      </FormSection>
      <FormSection title="Port Configuration">
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={f.multiPortMode}
            onChange={(e) => set("multiPortMode", e.target.checked)}
          />
          Multi-port mode
        </label>
        {shownPorts.map((p, i) => (
          <div
            key={p.id}
            className="grid grid-cols-2 gap-2 rounded-md border border-border p-2"
          >
            <Field label="Name">
              <input
                className={inputClass}
                placeholder="http"
                value={p.name}
                onChange={(e) => setPort(i, { name: e.target.value })}
              />
            </Field>
            <Field label="Protocol">
              <select
                className={inputClass}
                value={p.protocol || "TCP"}
                onChange={(e) => setPort(i, { protocol: e.target.value })}
              >
                <option>TCP</option>
                <option>UDP</option>
                <option>SCTP</option>
              </select>
            </Field>
            <Field label="Port">
              <input
                className={inputClass}
                type="number"
                min={1}
                max={65535}
                value={p.port}
                onChange={(e) =>
                  setPort(i, { port: parseInt(e.target.value, 10) || 80 })
                }
              />
            </Field>
            <Field label="Target Port">
              <input
                className={inputClass}
                placeholder="8080"
                value={p.targetPort ?? ""}
                onChange={(e) =>
                  setPort(i, {
                    targetPort:
                      e.target.value === ""
                        ? undefined
                        : targetPortOf(e.target.value),
                  })
                }
              />
            </Field>
            {exposes ? (
              <Field label="Node Port (optional)">
                <input
                  className={inputClass}
                  type="number"
                  min={30000}
                  max={32767}
                  placeholder="30000-32767"
                  value={p.nodePort ?? ""}
                  onChange={(e) =>
                    setPort(i, {
                      nodePort:
                        e.target.value === ""
                          ? undefined
                          : Number(e.target.value),
                    })
                  }
                />
              </Field>
            ) : null}
            {f.multiPortMode ? (
              <Button
                size="sm"
                variant="ghost"
                disabled={f.ports.length <= 1}
                onClick={() => {
                  const next = removeAt(
                    f.ports,
                    i,
                    "You must have at least one port",
                  );
                  if (next) set("ports", next);
                }}
              >
                Remove
              </Button>
            ) : null}
          </div>
        ))}
        {f.multiPortMode ? (
          <Button
            size="sm"
            variant="outline"
            onClick={() =>
              set("ports", [
                ...f.ports,
                {
                  id: `port-${Date.now()}`,
                  name: `port-${f.ports.length + 1}`,
                  protocol: "TCP",
                  port: 80,
                  targetPort: 8080,
                },
              ])
            }
          >
            Add Port
          </Button>
        ) : null}
      </FormSection>
    </GeneratorFrame>
  );
}
