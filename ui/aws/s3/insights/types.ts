// The answers of the bucket insight commands, as the back end writes them.

export interface CapacityDay {
  date: string;
  storageBytes: number | null;
  objectCount: number | null;
  byType: Record<string, number>;
}

export interface BucketCapacity {
  bucket: string;
  region: string;
  days: CapacityDay[];
}

export interface BucketMetric {
  bucket: string;
  storageBytes: number | null;
  objectCount: number | null;
  asOf: string | null;
}

export interface BucketMetricsResult {
  metrics: BucketMetric[];
  notes: string[];
}

export interface LifecycleTransition {
  days: number | null;
  date: string | null;
  storageClass: string | null;
}

export interface NoncurrentTransition {
  noncurrentDays: number | null;
  newerNoncurrentVersions: number | null;
  storageClass: string | null;
}

export interface LifecycleRuleInfo {
  id: string | null;
  status: string;
  prefix: string | null;
  tags: [string, string][];
  objectSizeGreaterThan: number | null;
  objectSizeLessThan: number | null;
  transitions: LifecycleTransition[];
  expirationDays: number | null;
  expirationDate: string | null;
  expiredObjectDeleteMarker: boolean | null;
  noncurrentTransitions: NoncurrentTransition[];
  noncurrentExpirationDays: number | null;
  noncurrentNewerVersions: number | null;
  abortIncompleteUploadDays: number | null;
  raw: string;
}

export interface HiddenStorage {
  noncurrentVersions: number;
  noncurrentBytes: number;
  latestDeleteMarkers: number;
  deleteMarkers: number;
  versionsTruncated: boolean;
  incompleteUploads: number;
  uploadsTruncated: boolean;
}
