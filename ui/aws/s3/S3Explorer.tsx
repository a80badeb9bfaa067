import { FolderOpen } from "lucide-react";
import { useCallback, useMemo } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import type { AwsKeys } from "../signer";
import { useTabState } from "../tabs/AccountScope";
import { AccountTabsFrame } from "../tabs/AccountTabsFrame";
import { BucketBrowser } from "./BucketBrowser";
import { BucketList } from "./BucketList";
import type { Crumb } from "./model";
import { ROOT_CRUMB } from "./model";
import type { S3Calls, S3Service } from "./service";
import { s3Calls, s3Service } from "./service";
import { useS3Connection } from "./useS3Connection";
import type { Uploads } from "./useUploads";
import { useUploads } from "./useUploads";

function S3Workspace({
  service,
  calls,
  uploads,
  region,
  connectTo,
}: {
  service: S3Service;
  calls: S3Calls;
  uploads: Uploads;
  region: string;
  connectTo: (region: string) => Promise<void>;
}) {
  const [bucket, setBucket] = useTabState<string | null>(
    "s3-selected-bucket",
    null,
  );
  const [bucketView, setBucketView] = useTabState("s3-is-bucket-view", true);
  const [, setPrefix] = useTabState("s3-current-prefix", "");
  const [, setCrumbs] = useTabState<Crumb[]>("s3-breadcrumbs", [ROOT_CRUMB]);
  const [, setSearch] = useTabState("s3-prefix-search", "");
  const [, setTab] = useTabState("s3-bucket-tab", "overview");

  const resetPlace = useCallback(() => {
    setPrefix("");
    setSearch("");
    setCrumbs([ROOT_CRUMB]);
  }, [setPrefix, setSearch, setCrumbs]);

  if (bucketView || !bucket) {
    return (
      <BucketList
        service={service}
        calls={calls}
        onOpen={(name) => {
          setBucket(name);
          setBucketView(false);
          setTab("overview");
          resetPlace();
        }}
      />
    );
  }
  return (
    <BucketBrowser
      key={bucket}
      service={service}
      calls={calls}
      bucket={bucket}
      region={region}
      connectTo={connectTo}
      uploads={uploads}
      onBack={() => {
        setBucket(null);
        setBucketView(true);
        resetPlace();
      }}
    />
  );
}

function S3Tab({ keys, tabId }: { keys: AwsKeys; tabId: string }) {
  const service = useMemo(() => s3Service(tabId), [tabId]);
  const calls = useMemo(() => s3Calls(service), [service]);
  // Upload rows outlive a reconnect for another region, which replaces the workspace.
  const uploads = useUploads(calls);
  const connection = useS3Connection(service, keys);
  if (connection.state === "connecting") {
    return (
      <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
        <Spinner /> Connecting to S3...
      </div>
    );
  }
  if (connection.state === "failed") {
    if (!connection.error) return null;
    return (
      <div
        role="alert"
        className="m-3 grid gap-2 rounded-lg border border-red-300 bg-red-50 p-4 text-sm text-red-900 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200"
      >
        <div className="font-semibold">Could not connect to S3</div>
        <div className="break-words">{connection.error}</div>
        <div>
          <Button size="sm" variant="outline" onClick={connection.retry}>
            Retry
          </Button>
        </div>
      </div>
    );
  }
  if (connection.state !== "connected") {
    return (
      <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
        <Spinner /> Initializing connection...
      </div>
    );
  }
  return (
    <S3Workspace
      service={service}
      calls={calls}
      uploads={uploads}
      region={connection.region}
      connectTo={connection.connectTo}
    />
  );
}

// The S3 explorer: one S3 connection per account tab, named by the tab's id.
export function S3Explorer() {
  return (
    <AccountTabsFrame
      namespace="s3-file-manager"
      toolName="AWS S3 Explorer"
      icon={<FolderOpen size={32} />}
      onTabClosed={(id) =>
        void s3Service(id)
          .call("s3_disconnect")
          .catch(() => undefined)
      }
    >
      {(keys, tab) => <S3Tab keys={keys} tabId={tab.id} />}
    </AccountTabsFrame>
  );
}
