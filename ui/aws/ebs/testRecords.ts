// Records as the inventory command answers them, for the tests: empty or neutral in every
// field; each test names the values it relies on.
import type { EbsAmi, EbsVolume } from "./types";

export const volumeRecord = (over: Partial<EbsVolume> = {}): EbsVolume => ({
  volumeId: "vol-1",
  name: "",
  state: "available",
  volumeType: "gp2",
  sizeGib: 100,
  iops: null,
  throughput: null,
  encrypted: false,
  kmsKeyId: null,
  availabilityZone: null,
  createTime: null,
  snapshotId: null,
  multiAttach: false,
  attachments: [],
  tags: [],
  usage: "unattached",
  idleSince: null,
  snapshotCount: 0,
  lastSnapshotTime: null,
  ...over,
});

export const amiRecord = (over: Partial<EbsAmi> = {}): EbsAmi => ({
  imageId: "ami-1",
  name: "",
  description: "",
  state: "available",
  creationDate: null,
  lastLaunchedTime: null,
  deprecationTime: null,
  public: false,
  platform: "Linux/UNIX",
  architecture: null,
  rootDeviceName: null,
  sourceInstanceId: null,
  deregistrationProtection: null,
  blockDevices: [],
  tags: [],
  ...over,
});
