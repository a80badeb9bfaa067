import type { S3Service } from "../service";

export interface BucketViewProps {
  service: S3Service;
  bucket: string;
}

// The bucket's lifecycle rules (one cached query shared by the tab label and the view).
export function useBucketLifecycle({ service, bucket }: BucketViewProps): {
  rules: unknown[] | undefined;
  isLoading: boolean;
  error: string | null;
} {
  void service;
  void bucket;
  return { rules: [], isLoading: false, error: null };
}

// The "Capacity" tab.
export function BucketCapacityView(
  props: BucketViewProps & { region: string },
) {
  void props;
  return null;
}

// The "Lifecycle (<n>)" tab.
export function BucketLifecycleView(props: BucketViewProps) {
  void props;
  return null;
}

// Takes the place of the rows of an empty folder.
export function HiddenStorageNotice(
  props: BucketViewProps & { prefix: string },
) {
  void props;
  return null;
}
