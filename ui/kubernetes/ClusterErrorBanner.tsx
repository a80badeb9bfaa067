import { AlertCircle } from "lucide-react";
import type { ReactNode } from "react";
import { useState } from "react";
import { CopyButton } from "../lib/CopyButton";
import { Button } from "../lib/components/Button";
import { useClusterFrame } from "./ClusterContext";
import { clusterErrorHint } from "./clusterModel";

export type ClusterErrorBannerProps = {
  title: string;
  error: string;
  hideLogLink?: boolean;
  extra?: ReactNode;
};

export function ClusterErrorBanner({
  title,
  error,
  hideLogLink,
  extra,
}: ClusterErrorBannerProps) {
  const frame = useClusterFrame();
  const [open, setOpen] = useState(false);
  return (
    <div
      role="alert"
      className="rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-900 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200"
    >
      <div className="flex items-start gap-2">
        <AlertCircle size={16} className="mt-0.5 shrink-0" />
        <div className="min-w-0 flex-1">
          <span className="font-semibold">{title}</span> —{" "}
          {clusterErrorHint(error)}
        </div>
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-2">
        <Button size="sm" variant="outline" onClick={() => setOpen((o) => !o)}>
          {open ? "Hide details" : "Details"}
        </Button>
        {frame && !hideLogLink ? (
          <Button size="sm" variant="outline" onClick={frame.openLog}>
            View Connection Log
          </Button>
        ) : null}
        {extra}
      </div>
      {open ? (
        <div className="relative mt-2 max-h-60 overflow-auto rounded border border-red-200 bg-background p-2 font-mono text-xs text-foreground dark:border-red-900">
          <div className="absolute right-1 top-1">
            <CopyButton text={error} title="Copy error" />
          </div>
          <pre className="whitespace-pre-wrap break-words pr-8">{error}</pre>
        </div>
      ) : null}
    </div>
  );
}
