import * as RadixDialog from "@radix-ui/react-dialog";
import { clsx } from "clsx";
import { X } from "lucide-react";
import { useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import type { Field } from "../../shell/kit";
import { FieldCard, ToneBadge } from "../../shell/kit";
import { JsonBlock } from "../JsonBlock";
import type { ImageRecord } from "../services";
import { localDateTime, ownerName, rootText } from "./model";

function mono(text: string) {
  return <span className="font-mono text-xs">{text}</span>;
}

export function imageCards(image: ImageRecord) {
  const known = ownerName(image.OwnerId);
  const ami: Field[] = [
    { label: "AMI ID", value: mono(image.ImageId), copy: image.ImageId },
    { label: "Name", value: image.Name || "—", copy: image.Name },
    ...(image.Description
      ? [{ label: "Description", value: image.Description }]
      : []),
    {
      label: "Owner",
      value: known ? `${known} (${image.OwnerId})` : image.OwnerId,
    },
    { label: "Visibility", value: image.Public ? "Public" : "Private" },
    {
      label: "State",
      value: (
        <ToneBadge tone={image.State === "available" ? "emerald" : "amber"}>
          {image.State}
        </ToneBadge>
      ),
    },
    { label: "Created", value: localDateTime(image.CreationDate) },
  ];
  const technical: Field[] = [
    { label: "Architecture", value: image.Architecture },
    {
      label: "Platform",
      value:
        image.PlatformDetails ||
        (image.Platform === "windows" ? "Windows" : "Linux/UNIX"),
    },
    { label: "Virtualization", value: image.VirtualizationType },
    { label: "Root device", value: image.RootDeviceType },
    { label: "Hypervisor", value: image.Hypervisor || "—" },
    { label: "Root volume", value: rootText(image) },
  ];
  const devices = image.BlockDeviceMappings.map((m) => ({
    title: `Device ${m.DeviceName}`,
    fields: m.Ebs
      ? ([
          { label: "Size", value: `${m.Ebs.VolumeSize} GB` },
          { label: "Type", value: m.Ebs.VolumeType || "—" },
          { label: "Encrypted", value: m.Ebs.Encrypted ? "Yes" : "No" },
          ...(m.Ebs.SnapshotId
            ? [
                {
                  label: "Snapshot",
                  value: mono(m.Ebs.SnapshotId),
                  copy: m.Ebs.SnapshotId,
                },
              ]
            : []),
        ] as Field[])
      : [{ label: "Type", value: "Instance store / no EBS" }],
  }));
  const tags: Field[] = image.Tags.map((t) => ({
    label: t.Key,
    value: t.Value,
  }));
  return { ami, technical, devices, tags };
}

export type AmiDetailsSheetProps = {
  image: ImageRecord | null;
  onClose: () => void;
};

export function AmiDetailsSheet({ image, onClose }: AmiDetailsSheetProps) {
  const [tab, setTab] = useState<"spec" | "raw">("spec");
  return (
    <RadixDialog.Root
      open={image !== null}
      onOpenChange={(o) => !o && onClose()}
    >
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
        <RadixDialog.Content className="fixed inset-y-0 right-0 z-50 flex w-[min(760px,95vw)] flex-col border-l border-border bg-card p-4 text-foreground shadow-xl">
          {image ? <SheetBody image={image} tab={tab} setTab={setTab} /> : null}
          <RadixDialog.Close
            aria-label="Close"
            className="absolute right-3 top-3 rounded p-1 text-muted-foreground hover:bg-muted"
          >
            <X size={16} />
          </RadixDialog.Close>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

type SheetBodyProps = {
  image: ImageRecord;
  tab: "spec" | "raw";
  setTab: (tab: "spec" | "raw") => void;
};

function SheetBody({ image, tab, setTab }: SheetBodyProps) {
  const cards = imageCards(image);
  return (
    <>
      <div className="flex items-center gap-2 pr-8">
        <RadixDialog.Title className="font-mono text-lg font-semibold">
          {image.ImageId}
        </RadixDialog.Title>
        <CopyButton text={image.ImageId} title="Copy AMI ID" />
        <ToneBadge tone={image.State === "available" ? "emerald" : "amber"}>
          {image.State}
        </ToneBadge>
        <ToneBadge tone="sky">{image.Architecture}</ToneBadge>
      </div>
      <RadixDialog.Description
        className="mt-1 truncate text-sm text-muted-foreground"
        title={image.Name}
      >
        {image.Name}
      </RadixDialog.Description>
      <div role="tablist" className="mt-3 flex gap-1 border-b border-border">
        {(
          [
            ["spec", "Specifications"],
            ["raw", "Raw JSON"],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={clsx(
              "-mb-px border-b-2 px-3 py-1.5 text-sm",
              tab === id
                ? "border-primary font-medium"
                : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="mt-3 min-h-0 flex-1 overflow-auto">
        {tab === "spec" ? (
          <div className="grid gap-3">
            <FieldCard title="AMI" fields={cards.ami} />
            <FieldCard title="Technical" fields={cards.technical} />
            {cards.devices.map((d, i) => (
              <FieldCard
                key={`${d.title}-${i}`}
                title={d.title}
                fields={d.fields}
              />
            ))}
            <FieldCard
              title={`Tags (${cards.tags.length})`}
              fields={cards.tags}
            />
          </div>
        ) : (
          <JsonBlock value={image} ariaLabel="Image JSON" />
        )}
      </div>
    </>
  );
}
