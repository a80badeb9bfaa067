import type { ResourceColumn } from "../../lib/resource-table";
import { TONE_TEXT, ageText, listText } from "../formats";
import type { NetworkKind, NetworkRow } from "./types";

type Col = ResourceColumn<NetworkRow>;

const str = (r: NetworkRow, k: string) =>
  typeof r[k] === "string" ? (r[k] as string) : null;
const list = (r: NetworkRow, k: string) =>
  Array.isArray(r[k]) ? (r[k] as string[]) : [];
const dash = (v: string | null) => v ?? "–";

function textCol(key: string, header: string, width: number, field = key): Col {
  return {
    key,
    header,
    width,
    value: (r) => str(r, field),
    render: (r) => dash(str(r, field)),
  };
}
function listCol(key: string, header: string, width: number): Col {
  return {
    key,
    header,
    width,
    value: (r) => list(r, key).join(", "),
    render: (r) => listText(list(r, key)),
  };
}
function rightCol(key: string, header: string, width: number): Col {
  return {
    key,
    header,
    width,
    align: "right",
    value: (r) => Number(r[key] ?? 0),
  };
}
function yesNo(key: string, header: string, width: number): Col {
  return {
    key,
    header,
    width,
    value: (r) => (r[key] === true ? 1 : r[key] === false ? 0 : -1),
    render: (r) =>
      r[key] === true ? (
        <span className={TONE_TEXT.green}>Yes</span>
      ) : r[key] === false ? (
        <span className={TONE_TEXT.amber}>No</span>
      ) : (
        <span title="Condition not reported yet">–</span>
      ),
  };
}

const TYPE_TONE: Record<string, string> = {
  LoadBalancer: "text-blue-600",
  ExternalName: "text-violet-600",
  NodePort: "text-teal-600",
};

function kindColumns(kind: NetworkKind): Col[] {
  switch (kind) {
    case "service":
      return [
        {
          key: "type",
          header: "Type",
          width: 120,
          value: (r) => str(r, "serviceType"),
          render: (r) => {
            const t = str(r, "serviceType") ?? "";
            return <span className={TYPE_TONE[t] ?? TONE_TEXT.muted}>{t}</span>;
          },
        },
        {
          key: "clusterIp",
          header: "Cluster IP",
          width: 140,
          value: (r) => str(r, "clusterIp"),
          render: (r) =>
            r.headless ? (
              <span className={TONE_TEXT.muted} title="Headless service">
                None
              </span>
            ) : (
              dash(str(r, "clusterIp"))
            ),
        },
        {
          key: "external",
          header: "External",
          width: 220,
          value: (r) => str(r, "externalAddress"),
          render: (r) =>
            r.pendingLoadBalancer ? (
              <span
                className="rounded bg-amber-100 px-1 text-xs text-amber-800"
                title="The load balancer has not been assigned an address yet"
              >
                pending
              </span>
            ) : (
              dash(str(r, "externalAddress"))
            ),
        },
        listCol("ports", "Ports", 260),
      ];
    case "ingress":
      return [
        textCol("class", "Class", 130, "ingressClass"),
        listCol("hosts", "Hosts", 260),
        rightCol("pathCount", "Paths", 75),
        listCol("backends", "Backends", 220),
        {
          key: "tls",
          header: "TLS",
          width: 70,
          value: (r) => (r.tls ? 1 : 0),
          render: (r) =>
            r.tls ? <span className={TONE_TEXT.green}>Yes</span> : "No",
        },
        textCol("address", "Address", 200),
      ];
    case "endpointSlice":
      return [
        textCol("service", "Service", 200),
        textCol("addressType", "Address Type", 110),
        {
          key: "ready",
          header: "Ready",
          width: 90,
          align: "right",
          value: (r) => Number(r.readyCount ?? 0),
          render: (r) => {
            const ready = Number(r.readyCount ?? 0);
            const total = Number(r.endpointCount ?? 0);
            const tone =
              total === 0
                ? TONE_TEXT.muted
                : ready < total
                  ? TONE_TEXT.amber
                  : TONE_TEXT.green;
            return <span className={tone}>{`${ready}/${total}`}</span>;
          },
        },
        listCol("addresses", "Addresses", 280),
        listCol("ports", "Ports", 180),
      ];
    case "networkPolicy":
      return [
        textCol("podSelector", "Applies To", 250),
        listCol("policyTypes", "Policy Types", 150),
        rightCol("ingressRules", "Ingress Rules", 110),
        rightCol("egressRules", "Egress Rules", 110),
        {
          key: "denyAll",
          header: "Denies All",
          width: 100,
          value: (r) => (r.denyAll ? 1 : 0),
          render: (r) =>
            r.denyAll ? (
              <span
                className="rounded bg-red-100 px-1 text-xs text-red-800"
                title="A declared policy type has no rules, so all traffic of that type is denied"
              >
                deny
              </span>
            ) : (
              "No"
            ),
        },
      ];
    case "gateway":
      return [
        textCol("gatewayClass", "Gateway Class", 160),
        listCol("listeners", "Listeners", 280),
        listCol("addresses", "Addresses", 200),
        yesNo("accepted", "Accepted", 95),
        yesNo("programmed", "Programmed", 110),
        rightCol("attachedRoutes", "Attached Routes", 130),
      ];
  }
}

export function networkColumns(
  kind: NetworkKind,
  oneNamespace: boolean,
): Col[] {
  const cols: Col[] = [
    {
      key: "name",
      header: "Name",
      width: 300,
      required: true,
      value: (r) => r.name,
    },
  ];
  if (!oneNamespace)
    cols.push({
      key: "namespace",
      header: "Namespace",
      width: 150,
      value: (r) => r.namespace,
    });
  return [
    ...cols,
    ...kindColumns(kind),
    {
      key: "age",
      header: "Age",
      width: 80,
      align: "right",
      value: (r) => r.ageSeconds,
      render: (r) => ageText(r.ageSeconds),
    },
  ];
}
