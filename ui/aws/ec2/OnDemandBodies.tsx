// The two detail bodies that read AWS when shown: volumes and console output.
import { RefreshCw } from "lucide-react";
import { AwsErrorCard } from "../../lib/AwsErrorCard";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { FieldCard, ToneBadge } from "../../shell/kit";
import type { AwsKeys } from "../signer";
import { useConsoleOutput, useVolumes } from "./api";
import { DASH, formatTime, ioText, yesNo } from "./model";
import type { InstanceRow } from "./types";

type BodyProps = { row: InstanceRow; region: string; keys: AwsKeys };

export function StorageBody({ row, region, keys }: BodyProps) {
  const volumeIds = row.blockDevices
    .map((d) => d.volumeId)
    .filter((id): id is string => !!id);
  const volumes = useVolumes(keys, region, volumeIds);
  if (row.blockDevices.length === 0)
    return (
      <p className="p-6 text-sm text-muted-foreground">No block devices.</p>
    );
  const byId = new Map((volumes.data ?? []).map((v) => [v.volumeId, v]));
  const loading = volumeIds.length > 0 && volumes.isLoading;
  return (
    <div className="grid gap-3 p-3">
      {volumes.error ? <AwsErrorCard error={volumes.error} /> : null}
      <div className="grid grid-cols-1 gap-3 xl:grid-cols-2">
        {row.blockDevices.map((d, index) => {
          const v = d.volumeId ? byId.get(d.volumeId) : undefined;
          return (
            <FieldCard
              key={`${d.deviceName}-${index}`}
              title={
                d.deviceName +
                (d.deviceName === row.rootDeviceName ? " · root" : "")
              }
              action={loading ? <Spinner size={12} /> : undefined}
              fields={[
                {
                  label: "Volume",
                  value: d.volumeId ?? DASH,
                  copy: d.volumeId ?? "",
                  mono: true,
                },
                {
                  label: "Size",
                  value:
                    v?.sizeGib !== undefined && v.sizeGib !== null
                      ? `${v.sizeGib} GiB`
                      : DASH,
                },
                { label: "Type", value: v?.volumeType ?? DASH },
                { label: "IOPS / throughput", value: v ? ioText(v) : DASH },
                {
                  label: "Encrypted",
                  value: v ? (
                    v.encrypted === true ? (
                      <ToneBadge tone="emerald">encrypted</ToneBadge>
                    ) : (
                      <ToneBadge tone="rose">not encrypted</ToneBadge>
                    )
                  ) : (
                    DASH
                  ),
                },
                {
                  label: "Delete on termination",
                  value: yesNo(d.deleteOnTermination),
                },
                { label: "Attached", value: formatTime(d.attachTime) },
                ...(v?.snapshotId
                  ? [
                      {
                        label: "From snapshot",
                        value: v.snapshotId,
                        copy: v.snapshotId,
                        mono: true,
                      },
                    ]
                  : []),
              ]}
            />
          );
        })}
      </div>
    </div>
  );
}

export function ConsoleBody({ row, region, keys }: BodyProps) {
  const output = useConsoleOutput(keys, region, row.instanceId);
  const body = output.error ? (
    <AwsErrorCard error={output.error} />
  ) : output.isLoading ? (
    <p className="text-sm text-muted-foreground">Loading…</p>
  ) : output.data ? (
    <pre className="whitespace-pre-wrap break-words rounded-md border border-border bg-muted/40 p-3 font-mono text-xs">
      {output.data}
    </pre>
  ) : (
    <p className="text-sm text-muted-foreground">
      No console output (the instance may be stopped, or output is not available
      yet).
    </p>
  );
  return (
    <div className="grid gap-2 p-3">
      <div className="flex items-center gap-2">
        <span className="text-sm font-semibold">
          Serial console output (latest)
        </span>
        <Button
          size="sm"
          variant="outline"
          onClick={() => void output.refetch()}
          disabled={output.isFetching}
        >
          {output.isFetching ? <Spinner size={12} /> : <RefreshCw size={12} />}{" "}
          Refresh
        </Button>
        {output.data ? (
          <CopyButton text={output.data} title="Copy console output" />
        ) : null}
      </div>
      {body}
    </div>
  );
}
