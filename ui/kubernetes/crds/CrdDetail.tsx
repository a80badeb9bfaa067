import { Puzzle } from "lucide-react";
import { useState } from "react";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
import { DetailHeader, Tag } from "../DetailHeader";
import {
  useClusterQuery,
  useClusterVersion,
  useEksConnection,
} from "../ClusterContext";
import { TONE_TEXT, ageText } from "../formats";
import { CommandPanel, commandConnectionOf } from "../KubectlCommands";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import {
  Block,
  EventsList,
  Facts,
  Notice,
  PairsCard,
  RawView,
  TabBar,
} from "../workloads/DetailParts";
import { createdText } from "../storage/sectionModel";
import { Conditions, useObjectEvents, useRawObject } from "./CrdParts";
import type { ResourceTarget } from "./CrdSection";
import { CustomResourceList } from "./CustomResourceList";
import { SchemaTab } from "./SchemaTab";
import type { CrdDetail, CrdVersionView, OpenCrd } from "./crdModel";
import { CRD_KIND } from "./crdModel";

export type CrdTab =
  "resources" | "overview" | "schema" | "yaml" | "kyaml" | "events" | "cli";

function versionLabel(v: CrdVersionView, detail: CrdDetail): string {
  return (
    v.name +
    (v.name === detail.preferredVersion ? " · preferred" : "") +
    (v.storage ? " · storage" : "") +
    (v.deprecated ? " · deprecated" : "")
  );
}

export function CrdDetailView({
  crd,
  tab,
  onTab,
  onVersion,
  onBack,
  selected,
  onSelected,
  onOpenResource,
}: {
  crd: OpenCrd;
  tab: CrdTab;
  onTab: (tab: CrdTab) => void;
  onVersion: (version: string) => void;
  onBack: () => void;
  selected: string[];
  onSelected: (next: string[]) => void;
  onOpenResource: (target: ResourceTarget) => void;
}) {
  const { connection } = useEksConnection();
  const { supportsKyaml } = useClusterVersion();
  const query = useClusterQuery(["crds", "detail", crd.name], (c) =>
    invoke<CrdDetail>("k8s_crd_detail", { connection: c, name: crd.name }),
  );
  const detail = query.data;
  const events = useObjectEvents(
    connection,
    { apiKind: "CustomResourceDefinition", namespace: "", name: crd.name },
    detail?.uid,
  );
  const [count, setCount] = useState<number | null>(null);
  const [visit, setVisit] = useState(0);
  const showsRaw = tab === "yaml" || tab === "kyaml";
  const raw = useRawObject(
    "k8s_crd_raw",
    connection ? { connection, name: crd.name } : null,
    showsRaw,
    visit,
  );
  const served = detail
    ? detail.versions.filter((v) => v.served)
    : crd.versions.map((name) => ({ name }) as CrdVersionView);
  const version = detail?.versions.find((v) => v.name === crd.version);
  const tabs: [CrdTab, string][] = [
    ["resources", count === null ? crd.kind : `${crd.kind} (${count})`],
    ["overview", "Overview"],
    ["schema", "Schema"],
    ["yaml", "YAML"],
    ...(supportsKyaml ? ([["kyaml", "KYAML"]] as [CrdTab, string][]) : []),
    ["events", events ? `Events (${events.length})` : "Events"],
    ["cli", "CLI"],
  ];
  const selectTab = (next: CrdTab) => {
    const nextRaw = next === "yaml" || next === "kyaml";
    if (nextRaw && !showsRaw) setVisit((v) => v + 1);
    onTab(next);
  };
  return (
    <div className="flex flex-col gap-3">
      <DetailHeader
        backTitle="Back to Custom Resource Definitions"
        onBack={onBack}
        icon={Puzzle}
        name={crd.name}
        tags={
          <>
            <Tag>{crd.kind}</Tag>
            <Tag>{crd.namespaced ? "Namespaced" : "Cluster-scoped"}</Tag>
            {detail && detail.status !== "Established" ? (
              <Tag tone="red">{detail.status}</Tag>
            ) : null}
          </>
        }
        end={
          <>
            <LiveWatchBadge />
            <Select
              ariaLabel="Version"
              title="API version used for the list, the detail and the schema"
              value={crd.version}
              onValueChange={onVersion}
              options={served.map((v) => ({
                value: v.name,
                label: detail ? versionLabel(v, detail) : v.name,
              }))}
            />
          </>
        }
        loading={query.isFetching}
        onRefresh={() => void query.refetch()}
      />
      {version?.deprecated ? (
        <Notice>
          {version.deprecationWarning ??
            `${crd.group}/${crd.version} ${crd.kind} is deprecated.`}
        </Notice>
      ) : null}
      {query.error ? (
        <ClusterErrorBanner
          title="Could not load this Custom Resource Definition"
          error={errorText(query.error)}
        />
      ) : null}
      <TabBar tabs={tabs} current={tab} onChange={selectTab} />
      {tab === "resources" ? (
        <CustomResourceList
          crd={crd}
          selected={selected}
          onSelected={onSelected}
          onOpen={onOpenResource}
          onCount={setCount}
        />
      ) : tab === "overview" ? (
        detail ? (
          <CrdOverview detail={detail} />
        ) : (
          <Spinner />
        )
      ) : tab === "schema" ? (
        <SchemaTab crd={crd.name} version={crd.version} />
      ) : showsRaw ? (
        raw.error ? (
          <ClusterErrorBanner
            title="Could not load the manifest"
            error={raw.error}
          />
        ) : (
          <RawView raw={raw.raw} format={tab === "kyaml" ? "kyaml" : "yaml"} />
        )
      ) : tab === "events" ? (
        <EventsList events={events} />
      ) : (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={{
            kind: CRD_KIND,
            name: crd.name,
            namespace: "",
            apiVersion: `${crd.group}/${crd.version}`,
          }}
        />
      )}
    </div>
  );
}

function CrdOverview({ detail: d }: { detail: CrdDetail }) {
  const list = (items: string[]) => items.join(", ");
  return (
    <div className="flex flex-col gap-4">
      <Facts
        rows={[
          ["Kind", d.kind],
          ["Group", d.group],
          ["Plural", d.plural],
          ["Singular", d.singular ?? ""],
          ["List Kind", d.listKind ?? ""],
          ["Short Names", list(d.shortNames)],
          ["Categories", list(d.categories)],
          ["Scope", d.scope],
          ["Preferred Version", d.preferredVersion ?? ""],
          ["Storage Version", d.storageVersion ?? ""],
          [
            "Stored Versions",
            d.storedVersions.length ? (
              <span title="Versions objects may still be stored as in etcd. More than one means a storage migration has not finished.">
                {list(d.storedVersions)}
              </span>
            ) : (
              ""
            ),
          ],
          ["Conversion", d.conversionStrategy],
          ["Status", d.status],
          ["Age", ageText(d.ageSeconds)],
          ["Created", d.createdAt ? createdText(d.createdAt) : ""],
        ]}
      />
      <Block title={`Versions (${d.versions.length})`}>
        <ul className="flex flex-col gap-2 text-sm">
          {d.versions.map((v) => (
            <li key={v.name} className="rounded-md border border-border p-2">
              <div className="flex flex-wrap items-center gap-1">
                <span className="font-semibold">{v.name}</span>
                {v.name === d.preferredVersion ? <Tag>preferred</Tag> : null}
                {v.storage ? <Tag>storage</Tag> : null}
                <Tag>{v.served ? "served" : "not served"}</Tag>
                {v.deprecated ? <Tag>deprecated</Tag> : null}
                {v.subresources.map((s) => (
                  <Tag key={s}>{`/${s}`}</Tag>
                ))}
                {v.hasSchema ? null : <Tag>no schema</Tag>}
              </div>
              {v.deprecationWarning ? (
                <p className={TONE_TEXT.amber}>{v.deprecationWarning}</p>
              ) : null}
              {v.columns.length ? (
                <p className="text-xs text-muted-foreground">
                  Printer columns:{" "}
                  {v.columns.map((c, i) => (
                    <span key={c.name} title={c.description ?? undefined}>
                      {i > 0 ? ", " : ""}
                      {c.name} <span className="font-mono">{c.jsonPath}</span>
                      {c.priority > 0 ? " (wide)" : ""}
                    </span>
                  ))}
                </p>
              ) : null}
            </li>
          ))}
        </ul>
      </Block>
      <Conditions conditions={d.conditions} />
      <PairsCard title="Labels" pairs={d.labels} />
      <PairsCard title="Annotations" pairs={d.annotations} />
    </div>
  );
}
