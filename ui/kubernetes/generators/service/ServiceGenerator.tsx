import {
  AddButton,
  CheckField,
  InputField,
  PairRows,
  RemoveButton,
  SelectField,
  patchAt,
} from "../FormControls";
import { FormSection, GeneratorFrame } from "../GeneratorFrame";
import { BasicSection } from "../BasicSection";
import type { GeneratorSpec } from "../useGenerator";
import { useGenerator } from "../useGenerator";
import type { ServiceForm, ServicePort } from "./serviceManifest";
import {
  SERVICE_DEFAULTS,
  readService,
  serviceCommands,
  serviceManifest,
  targetPortOf,
} from "./serviceManifest";

const TYPES = ["ClusterIP", "NodePort", "LoadBalancer", "ExternalName"];
const POLICIES = ["Cluster", "Local"];
const PROTOCOLS = ["TCP", "UDP", "SCTP"];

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

const TOOL: GeneratorSpec<ServiceForm, ServiceForm> = {
  kind: "Service",
  yamlTitle: "Service Helper",
  nameField: "serviceName",
  nameLabel: "Service Name",
  toolKey: "k8s-service",
  defaults: SERVICE_DEFAULTS,
  build: serviceManifest,
  read: readService,
  parseDelay: 1000,
  examples: EXAMPLES,
  reset: SERVICE_DEFAULTS,
};

const newPort = (n: number): ServicePort => ({
  id: `port-${Date.now()}`,
  name: `port-${n}`,
  protocol: "TCP",
  port: 80,
  targetPort: 8080,
});

const optionalNumber = (text: string) =>
  text === "" ? undefined : Number(text);

export function ServiceGenerator() {
  const { f, set, frame, names } = useGenerator(TOOL);
  const setPort = (i: number, patch: Partial<ServicePort>) =>
    set("ports", patchAt(f.ports, i, patch));
  const shownPorts = f.multiPortMode ? f.ports : f.ports.slice(0, 1);
  const exposes =
    f.serviceType === "NodePort" || f.serviceType === "LoadBalancer";
  return (
    <GeneratorFrame {...frame} commands={serviceCommands(f)}>
      <BasicSection {...names}>
        <SelectField
          label="Service Type"
          value={f.serviceType}
          options={TYPES}
          onChange={(v) => set("serviceType", v)}
        />
      </BasicSection>
      <FormSection title="Traffic Policy Configuration">
        <SelectField
          label="Internal Traffic Policy"
          value={f.internalTrafficPolicy}
          options={POLICIES}
          onChange={(v) => set("internalTrafficPolicy", v)}
        />
        {f.showExternalTrafficPolicy ? (
          <SelectField
            label="External Traffic Policy"
            value={f.externalTrafficPolicy}
            options={POLICIES}
            onChange={(v) => set("externalTrafficPolicy", v)}
          />
        ) : null}
      </FormSection>
      <FormSection title="Pod Selectors">
        <PairRows
          rows={f.selectors}
          onChange={(rows) => set("selectors", rows)}
          keyName="key"
          valueName="value"
          placeholders={["Key (e.g. app)", "Value (e.g. nginx)"]}
          ariaLabels={(i) => [
            `Selector key ${i + 1}`,
            `Selector value ${i + 1}`,
          ]}
          keep="You must have at least one selector"
          rowKey={(s) => s.id}
        />
        <AddButton
          label="Add Selector"
          onClick={() =>
            set("selectors", [
              ...f.selectors,
              { id: `selector-${Date.now()}`, key: "", value: "" },
            ])
          }
        />
      </FormSection>
      <FormSection title="Port Configuration">
        <CheckField
          label="Multi-port mode"
          checked={f.multiPortMode}
          onChange={(on) => set("multiPortMode", on)}
        />
        {shownPorts.map((p, i) => (
          <div
            key={p.id}
            className="grid grid-cols-2 gap-2 rounded-md border border-border p-2"
          >
            <InputField
              label="Name"
              placeholder="http"
              value={p.name}
              parse={String}
              onChange={(name) => setPort(i, { name })}
            />
            <SelectField
              label="Protocol"
              value={p.protocol || "TCP"}
              options={PROTOCOLS}
              onChange={(protocol) => setPort(i, { protocol })}
            />
            <InputField
              label="Port"
              type="number"
              min={1}
              max={65535}
              value={p.port}
              parse={(t) => parseInt(t, 10) || 80}
              onChange={(port) => setPort(i, { port })}
            />
            <InputField
              label="Target Port"
              placeholder="8080"
              value={p.targetPort}
              parse={(t) => (t === "" ? undefined : targetPortOf(t))}
              onChange={(targetPort) => setPort(i, { targetPort })}
            />
            {exposes ? (
              <InputField
                label="Node Port (optional)"
                type="number"
                min={30000}
                max={32767}
                placeholder="30000-32767"
                value={p.nodePort}
                parse={optionalNumber}
                onChange={(nodePort) => setPort(i, { nodePort })}
              />
            ) : null}
            {f.multiPortMode ? (
              <RemoveButton
                list={f.ports}
                index={i}
                sentence="You must have at least one port"
                onRemove={(next) => set("ports", next)}
              />
            ) : null}
          </div>
        ))}
        {f.multiPortMode ? (
          <AddButton
            label="Add Port"
            onClick={() =>
              set("ports", [...f.ports, newPort(f.ports.length + 1)])
            }
          />
        ) : null}
      </FormSection>
    </GeneratorFrame>
  );
}
