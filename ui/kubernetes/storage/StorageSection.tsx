import { HardDrive } from "lucide-react";
import type { ResourceColumn } from "../../lib/resource-table";
import { Block, Facts, LabelsAndAnnotations, commonFacts } from "./DetailParts";
import { ObjectDetail } from "./ObjectDetail";
import { ObjectSection, ageColumn } from "./ObjectSection";
import type { DetailBase, KindDef } from "./sectionModel";
import { rowsOf, sortedPairs } from "./sectionModel";
import type { StorageRow, StorageRows } from "./storageKinds";
import { STORAGE_KINDS, storageStatusTone } from "./storageKinds";
import { TONE_TEXT } from "../formats";
import type { SectionProps } from "../sections";

interface StorageDetail extends DetailBase {
  parameters: Record<string, string>;
}

const dash = (text: string | undefined) => (text ? text : "\u2014");

function Status({ status }: { status: string }) {
  return <span className={TONE_TEXT[storageStatusTone(status)]}>{status}</span>;
}

function storageColumns(kind: KindDef): ResourceColumn<StorageRow>[] {
  const text = (
    key: string,
    header: string,
    width: number,
    get: (r: StorageRow) => string | undefined,
    opts: Partial<ResourceColumn<StorageRow>> = {},
  ): ResourceColumn<StorageRow> => ({
    key,
    header,
    width,
    value: (r) => get(r) ?? "",
    render: (r) => dash(get(r)),
    ...opts,
  });
  const status = (width: number): ResourceColumn<StorageRow> => ({
    key: "status",
    header: "Status",
    width,
    value: (r) => r.status ?? "",
    render: (r) => <Status status={r.status ?? ""} />,
  });
  switch (kind.id) {
    case "persistentVolume":
      return [
        status(110),
        ageColumn(),
        text("capacity", "Capacity", 100, (r) => r.capacity, {
          align: "right",
        }),
        text("accessModes", "Access Modes", 120, (r) => r.accessModes),
        text("reclaim", "Reclaim", 100, (r) => r.reclaimPolicy),
        text("claim", "Claim", 220, (r) => r.claim, {
          render: (r) => (
            <span className="text-muted-foreground">{dash(r.claim)}</span>
          ),
        }),
        text("storageClass", "Storage Class", 150, (r) => r.storageClass),
        {
          key: "type",
          header: "Type",
          width: 140,
          value: (r) => r.volumeType ?? "",
          render: (r) => (
            <span title={r.volumeSource || r.volumeType}>
              {r.volumeType}
              {r.volumeSource ? (
                <span className="text-muted-foreground">
                  {" "}
                  · {r.volumeSource}
                </span>
              ) : null}
            </span>
          ),
        },
      ];
    case "storageClass":
      return [
        text("provisioner", "Provisioner", 240, (r) => r.provisioner),
        text("reclaim", "Reclaim", 100, (r) => r.reclaimPolicy),
        text("binding", "Binding Mode", 180, (r) => r.volumeBindingMode),
        {
          key: "expand",
          header: "Expand",
          width: 90,
          value: (r) => (r.allowVolumeExpansion ? 1 : 0),
          render: (r) =>
            r.allowVolumeExpansion ? (
              <span className={TONE_TEXT.amber}>Yes</span>
            ) : (
              <span className="text-muted-foreground">No</span>
            ),
        },
        {
          key: "default",
          header: "Default",
          width: 90,
          value: (r) => (r.isDefault ? 1 : 0),
          render: (r) =>
            r.isDefault ? (
              <span className="rounded border border-emerald-500 px-1 text-xs text-emerald-700">
                default
              </span>
            ) : (
              <span className="text-muted-foreground">{"\u2014"}</span>
            ),
        },
        ageColumn(),
      ];
    default:
      return [
        status(100),
        ageColumn(),
        text("volume", "Volume", 220, (r) => r.volume, {
          render: (r) => (
            <span className="text-muted-foreground">{dash(r.volume)}</span>
          ),
        }),
        text("capacity", "Capacity", 100, (r) => r.capacity, {
          align: "right",
        }),
        text("accessModes", "Access Modes", 120, (r) => r.accessModes),
        text("storageClass", "Storage Class", 160, (r) => r.storageClass),
        text("volumeMode", "Volume Mode", 120, (r) => r.volumeMode),
      ];
  }
}

function StorageOverview({
  kind,
  detail,
}: {
  kind: KindDef;
  detail: StorageDetail;
}) {
  const params = sortedPairs(detail.parameters);
  return (
    <div className="flex flex-col gap-4">
      <Facts
        rows={[
          ...commonFacts(kind, detail),
          ...Object.entries(detail.extra).map(
            ([k, v]): [string, React.ReactNode] => [
              k,
              k === "Status" ? <Status status={v} /> : v,
            ],
          ),
        ]}
      />
      {params.length > 0 ? (
        <Block title={`Parameters (${params.length})`}>
          <ul className="flex flex-col gap-1 font-mono text-xs">
            {params.map(([k, v]) => (
              <li key={k}>
                {k}={v}
              </li>
            ))}
          </ul>
        </Block>
      ) : null}
      <LabelsAndAnnotations detail={detail} />
    </div>
  );
}

export function StorageSection({ item, target, onTargetDone }: SectionProps) {
  return (
    <ObjectSection<StorageRows, StorageRow>
      section="storage"
      family="storage"
      settingsNamespace="eks-storage"
      kinds={STORAGE_KINDS}
      item={item}
      target={target}
      onTargetDone={onTargetDone}
      icon={HardDrive}
      title="Storage"
      description="Select a cluster above to browse Persistent Volume Claims, Persistent Volumes and Storage Classes. Read-only."
      nameWidth={280}
      columns={storageColumns}
      useView={(kind, result) => ({ rows: rowsOf(result, kind.variant) })}
      detail={(kind, target, onBack) => (
        <ObjectDetail<StorageDetail>
          family="storage"
          kind={kind}
          target={target}
          icon={HardDrive}
          onBack={onBack}
          overview={(d) => <StorageOverview kind={kind} detail={d} />}
        />
      )}
    />
  );
}
