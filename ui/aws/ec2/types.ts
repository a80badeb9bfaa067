// The records the EC2 commands answer, as the back end writes them.

export interface Tag {
  key: string;
  value: string;
}

export interface SecurityGroupRef {
  id: string;
  name: string;
}

export interface BlockDevice {
  deviceName: string;
  volumeId: string | null;
  status: string | null;
  deleteOnTermination: boolean | null;
  attachTime: string | null;
}

export interface NetworkInterface {
  id: string;
  description: string | null;
  subnetId: string | null;
  privateIp: string | null;
  privateIps: string[];
  publicIp: string | null;
  publicDns: string | null;
  ipv6: string[];
  mac: string | null;
  status: string | null;
  interfaceType: string | null;
  securityGroups: SecurityGroupRef[];
  deviceIndex: number | null;
}

export interface InstanceRow {
  instanceId: string;
  name: string;
  state: string;
  stateReason: string | null;
  stateTransitionReason: string | null;
  instanceType: string;
  availabilityZone: string | null;
  tenancy: string | null;
  privateIp: string | null;
  publicIp: string | null;
  privateDns: string | null;
  publicDns: string | null;
  ipv6: string | null;
  vpcId: string | null;
  subnetId: string | null;
  keyName: string | null;
  imageId: string | null;
  platform: string;
  architecture: string | null;
  launchTime: string | null;
  lifecycle: string;
  iamInstanceProfile: string | null;
  securityGroups: SecurityGroupRef[];
  tags: Tag[];
  rootDeviceName: string | null;
  rootDeviceType: string | null;
  blockDevices: BlockDevice[];
  networkInterfaces: NetworkInterface[];
  imdsTokens: string | null;
  imdsHopLimit: number | null;
  imdsEndpoint: string | null;
  imdsTags: string | null;
  monitoring: string | null;
  ebsOptimized: boolean | null;
  enaSupport: boolean | null;
  hypervisor: string | null;
  virtualizationType: string | null;
  bootMode: string | null;
  cpuCores: number | null;
  threadsPerCore: number | null;
  hibernation: boolean | null;
  nitroEnclave: boolean | null;
  sourceDestCheck: boolean | null;
  spotRequestId: string | null;
  capacityReservationId: string | null;
}

export interface StatusEvent {
  code: string;
  description: string | null;
  notBefore: string | null;
  notAfter: string | null;
}

export interface InstanceStatus {
  instanceId: string;
  systemStatus: string | null;
  instanceStatus: string | null;
  ebsStatus: string | null;
  events: StatusEvent[];
}

export interface Volume {
  volumeId: string;
  sizeGib: number | null;
  volumeType: string | null;
  iops: number | null;
  throughput: number | null;
  encrypted: boolean | null;
  kmsKeyId: string | null;
  state: string | null;
  snapshotId: string | null;
  createTime: string | null;
}

export interface Metric {
  name: string;
  statistic: string | null;
  value: number | null;
}

export interface RecommendationOption {
  rank: number;
  instanceType: string;
  performanceRisk: number | null;
  projectedMetrics: Metric[];
  monthlySavings: number | null;
  savingsCurrency: string | null;
  savingsPercent: number | null;
  migrationEffort: string | null;
  platformDifferences: string[];
}

export interface OptimizerRecommendation {
  instanceId: string;
  finding: string;
  reasons: string[];
  currentType: string | null;
  lookbackDays: number | null;
  metrics: Metric[];
  options: RecommendationOption[];
  lastRefresh: string | null;
  idle: string | null;
}

export type OptimizerMap = Record<string, OptimizerRecommendation>;

export type InstanceAction = "start" | "stop" | "hibernate" | "reboot";

export interface StateChange {
  instanceId: string;
  previous: string | null;
  current: string | null;
}
