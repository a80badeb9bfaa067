import { Spinner } from "../../../lib/components/Spinner";
import { formatBytes } from "../../../lib/format";
import type { S3Service } from "../service";
import { hiddenStorageLines } from "./hiddenWords";
import {
  queryError,
  useBucketStoredBytes,
  useHiddenStorage,
  useLifecycleQuery,
} from "./queries";

export type HiddenStorageNoticeProps = {
  service: S3Service;
  bucket: string;
  // The open folder: empty at the root, else ending in "/".
  prefix: string;
  // Switches the explorer to the bucket's "Lifecycle" tab; without it the notice has no link.
  onOpenLifecycle?: () => void;
};

// Takes the place of the rows of an empty listing: what the bucket still stores out of sight.
export function HiddenStorageNotice({
  service,
  bucket,
  prefix,
  onOpenLifecycle,
}: HiddenStorageNoticeProps) {
  const atRoot = prefix === "";
  const hidden = useHiddenStorage(service, bucket, prefix);
  const stored = useBucketStoredBytes(service, bucket, atRoot);
  const lifecycle = useLifecycleQuery(service, bucket);
  const lines = hidden.data ? hiddenStorageLines(hidden.data) : [];
  const hasRules = (lifecycle.data?.length ?? 0) > 0;

  return (
    <div className="space-y-2 px-4 py-8 text-center text-sm" role="status">
      <p className="font-medium">
        {atRoot
          ? "This bucket has no current objects."
          : "This folder has no current objects."}
      </p>
      {atRoot && stored.data != null && stored.data > 0 ? (
        <p className="text-muted-foreground">
          {`CloudWatch reports ${formatBytes(stored.data)} stored. The listing shows current objects in every storage class; what it never shows is below.`}
        </p>
      ) : null}
      {hidden.error ? (
        <p role="alert" className="text-destructive">
          {queryError(hidden.error)}
        </p>
      ) : !hidden.data ? (
        <p className="flex items-center justify-center gap-2 text-muted-foreground">
          <Spinner /> Checking versions and uploads…
        </p>
      ) : lines.length > 0 ? (
        <>
          <ul className="mx-auto max-w-xl list-disc space-y-1 pl-5 text-left">
            {lines.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
          {hasRules && onOpenLifecycle ? (
            <button
              type="button"
              className="text-primary hover:underline"
              onClick={onOpenLifecycle}
            >
              See the bucket's lifecycle rules →
            </button>
          ) : null}
        </>
      ) : (
        <p className="text-muted-foreground">
          No noncurrent versions, delete markers or incomplete uploads here
          either.
        </p>
      )}
    </div>
  );
}
