// The explorer's bucket insight views: capacity, lifecycle rules and the hidden-storage notice.
import type { S3Service } from "../service";
import { queryError, useLifecycleQuery } from "./queries";
import type { LifecycleRuleInfo } from "./types";

export { BucketCapacityView } from "./BucketCapacityView";
export type { BucketCapacityViewProps } from "./BucketCapacityView";
export { BucketLifecycleView } from "./BucketLifecycleView";
export type { BucketLifecycleViewProps } from "./BucketLifecycleView";
export { HiddenStorageNotice } from "./HiddenStorageNotice";
export type { HiddenStorageNoticeProps } from "./HiddenStorageNotice";
export type { LifecycleRuleInfo } from "./types";

export interface BucketViewProps {
  service: S3Service;
  bucket: string;
}

// The bucket's lifecycle rules (one cached query shared by the tab label and the views). A bucket
// without a lifecycle configuration has an empty list.
export function useBucketLifecycle({ service, bucket }: BucketViewProps): {
  rules: LifecycleRuleInfo[] | undefined;
  isLoading: boolean;
  error: string | null;
} {
  const query = useLifecycleQuery(service, bucket);
  return {
    rules: query.data,
    isLoading: query.isLoading,
    error: queryError(query.error),
  };
}
