// Stands in for the S3 explorer until it exists: one account tab connects S3 and shows the
// insight views of a bucket and folder typed into the page.
import { QueryClientProvider, useQuery } from "@tanstack/react-query";
import { StrictMode, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { AwsSharedCredentialsProvider } from "../../aws/credentials/AwsSharedCredentialsProvider";
import {
  BucketCapacityView,
  BucketLifecycleView,
  HiddenStorageNotice,
  useBucketLifecycle,
} from "../../aws/s3/insights";
import { s3Service } from "../../aws/s3/service";
import type { S3Service } from "../../aws/s3/service";
import type { AwsKeys } from "../../aws/signer";
import { AccountTabsFrame } from "../../aws/tabs/AccountTabsFrame";
import type { AccountTab } from "../../aws/tabs/AccountTabsProvider";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Toaster } from "../../lib/components/Toaster";
import { TooltipProvider } from "../../lib/components/Tooltip";
import { errorText, initIpc } from "../../lib/ipc";
import { createQueryClient } from "../../lib/network";
import "../../shell/index.css";

type View = "overview" | "capacity" | "lifecycle";

function Bucket({
  keys,
  tab,
  bucket,
  prefix,
}: {
  keys: AwsKeys;
  tab: AccountTab;
  bucket: string;
  prefix: string;
}) {
  const service = useMemo(() => s3Service(tab.id), [tab.id]);
  const connected = useQuery({
    queryKey: ["s3_connect", tab.id],
    queryFn: () =>
      service.call("s3_connect", {
        credentials: {
          access_key_id: keys.accessKeyId,
          secret_access_key: keys.secretAccessKey,
          region: "us-east-1",
          ...(keys.sessionToken ? { session_token: keys.sessionToken } : {}),
        },
      }),
    staleTime: Infinity,
  });
  if (connected.error)
    return <p>Connect failed: {errorText(connected.error)}</p>;
  if (!connected.isSuccess) return <p>Connecting…</p>;
  return <Views service={service} bucket={bucket} prefix={prefix} />;
}

// The explorer's bucket tabs, rendered once the tab's connection exists.
function Views({
  service,
  bucket,
  prefix,
}: {
  service: S3Service;
  bucket: string;
  prefix: string;
}) {
  const [view, setView] = useState<View>("overview");
  const { rules } = useBucketLifecycle({ service, bucket });
  const tabs: [View, string][] = [
    ["overview", "Overview"],
    ["capacity", "Capacity"],
  ];
  if (rules && rules.length > 0)
    tabs.push(["lifecycle", `Lifecycle (${rules.length})`]);
  const shown = tabs.some(([v]) => v === view) ? view : "overview";
  const openLifecycle = () => setView("lifecycle");
  return (
    <div className="space-y-3">
      <div role="tablist" aria-label="Bucket views" className="flex gap-2">
        {tabs.map(([v, label]) => (
          <Button
            key={v}
            role="tab"
            aria-selected={shown === v}
            variant={shown === v ? "default" : "outline"}
            onClick={() => setView(v)}
          >
            {label}
          </Button>
        ))}
      </div>
      {shown === "overview" ? (
        <HiddenStorageNotice
          service={service}
          bucket={bucket}
          prefix={prefix}
          onOpenLifecycle={openLifecycle}
        />
      ) : shown === "capacity" ? (
        <BucketCapacityView
          service={service}
          bucket={bucket}
          region="us-east-1"
          onOpenLifecycle={openLifecycle}
        />
      ) : (
        <BucketLifecycleView service={service} bucket={bucket} />
      )}
    </div>
  );
}

function Explorer({ keys, tab }: { keys: AwsKeys; tab: AccountTab }) {
  const [draft, setDraft] = useState({ bucket: "", prefix: "" });
  const [open, setOpen] = useState<{ bucket: string; prefix: string } | null>(
    null,
  );
  return (
    <div className="space-y-4 p-4">
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          setOpen({ ...draft });
        }}
      >
        <Input
          aria-label="Bucket"
          value={draft.bucket}
          onChange={(e) => setDraft({ ...draft, bucket: e.target.value })}
        />
        <Input
          aria-label="Prefix"
          value={draft.prefix}
          onChange={(e) => setDraft({ ...draft, prefix: e.target.value })}
        />
        <Button type="submit">Open</Button>
      </form>
      {open ? (
        <Bucket
          key={`${open.bucket}/${open.prefix}`}
          keys={keys}
          tab={tab}
          {...open}
        />
      ) : null}
    </div>
  );
}

initIpc();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <AwsSharedCredentialsProvider>
          <div className="p-6">
            <AccountTabsFrame
              namespace="s3-insights-harness"
              toolName="S3 insights"
            >
              {(keys, tab) => <Explorer keys={keys} tab={tab} />}
            </AccountTabsFrame>
          </div>
          <Toaster />
        </AwsSharedCredentialsProvider>
      </TooltipProvider>
    </QueryClientProvider>
  </StrictMode>,
);
