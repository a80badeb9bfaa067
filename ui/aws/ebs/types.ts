// The records the back end's EBS commands answer, as the page receives them.

export interface Tag {
  key: string;
  value: string;
}

export interface Attachment {
  instanceId: string;
  instanceName: string;
  instanceState: string | null;
  device: string | null;
  state: string | null;
  attachTime: string | null;
  deleteOnTermination: boolean | null;
}

export type VolumeUsage =
  "in-use" | "stopped-instance" | "unattached" | "other";
export type SnapshotUsage = "ami" | "live-volume" | "orphaned";
export type ImageUsage =
  "in-use" | "other-accounts" | "never-launched" | "unused" | "unknown";
export type CheckState = "not-checked" | "checking" | "failed" | "checked";

export interface EbsVolume {
  volumeId: string;
  name: string;
  state: string;
  volumeType: string;
  sizeGib: number;
  iops: number | null;
  throughput: number | null;
  encrypted: boolean;
  kmsKeyId: string | null;
  availabilityZone: string | null;
  createTime: string | null;
  snapshotId: string | null;
  multiAttach: boolean;
  attachments: Attachment[];
  tags: Tag[];
  usage: VolumeUsage | string;
  idleSince: string | null;
  snapshotCount: number;
  lastSnapshotTime: string | null;
}

export interface AmiRef {
  imageId: string;
  name: string;
}

export interface EbsSnapshot {
  snapshotId: string;
  name: string;
  description: string;
  state: string;
  progress: string | null;
  volumeId: string | null;
  volumeSizeGib: number;
  dataSizeBytes: number | null;
  startTime: string | null;
  encrypted: boolean;
  kmsKeyId: string | null;
  storageTier: string;
  volumeExists: boolean;
  volumeName: string | null;
  managedBy: string | null;
  amis: AmiRef[];
  tags: Tag[];
  usage: SnapshotUsage | string;
}

export interface AmiBlockDevice {
  deviceName: string;
  snapshotId: string | null;
  sizeGib: number | null;
  volumeType: string | null;
  encrypted: boolean | null;
}

export interface EbsAmi {
  imageId: string;
  name: string;
  description: string;
  state: string;
  creationDate: string | null;
  lastLaunchedTime: string | null;
  deprecationTime: string | null;
  public: boolean;
  platform: string;
  architecture: string | null;
  rootDeviceName: string | null;
  sourceInstanceId: string | null;
  deregistrationProtection: string | null;
  blockDevices: AmiBlockDevice[];
  tags: Tag[];
}

export interface EbsInventory {
  volumes: EbsVolume[];
  snapshots: EbsSnapshot[];
  amis: EbsAmi[];
  warnings: string[];
}

export interface ImageRef {
  resourceType: string;
  arn: string;
}

export interface ReportStart {
  imageId: string;
  references: ImageRef[] | null;
  referencesError: string | null;
  sharedWith: string[];
  reportId: string | null;
  error: string | null;
}

export interface UsageReportEntry {
  accountId: string;
  resourceType: string;
  usageCount: number;
}

export interface UsageReport {
  imageId: string;
  reportId: string;
  state: string;
  stateReason: string | null;
  creationTime: string | null;
  expirationTime: string | null;
  entries: UsageReportEntry[];
}

export type RunState = "pending" | "available" | "error" | "not-shared";

export interface RunRecord {
  imageId: string;
  references?: ImageRef[] | null;
  referencesError: string | null;
  sharedWith: string[];
  reportId: string | null;
  state: RunState;
  stateReason: string | null;
  entries: UsageReportEntry[];
  checkedAt: string;
}

// The page's record of the last image usage check, per account and region.
export interface AmiUsageRun {
  startedAt: string;
  finishedAt: string | null;
  records: Record<string, RunRecord>;
}

export interface ActionResult {
  id: string;
  ok: boolean;
  error: string | null;
  created: string | null;
}

export type ViewKind = "volumes" | "snapshots" | "amis";

export interface PriceTable {
  storage: Record<string, number>;
  iops: {
    gp3?: number;
    io1?: number;
    io2?: number;
    io2Tier2?: number;
    io2Tier3?: number;
  };
  gp3Throughput?: number;
  snapshotStandard?: number;
  snapshotArchive?: number;
}
