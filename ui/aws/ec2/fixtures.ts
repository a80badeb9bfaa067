// A complete instance row for tests, with overrides.
import type {
  InstanceRow,
  InstanceStatus,
  OptimizerRecommendation,
} from "./types";

export function instanceRow(over: Partial<InstanceRow> = {}): InstanceRow {
  return {
    instanceId: "i-0000000000000000a",
    name: "",
    state: "running",
    stateReason: null,
    stateTransitionReason: null,
    instanceType: "t3.micro",
    availabilityZone: "us-east-1a",
    tenancy: "default",
    privateIp: null,
    publicIp: null,
    privateDns: null,
    publicDns: null,
    ipv6: null,
    vpcId: "vpc-1",
    subnetId: "subnet-1",
    keyName: null,
    imageId: "ami-1",
    platform: "Linux/UNIX",
    architecture: "x86_64",
    launchTime: "2026-01-02T03:04:05Z",
    lifecycle: "on-demand",
    iamInstanceProfile: null,
    securityGroups: [],
    tags: [],
    rootDeviceName: "/dev/xvda",
    rootDeviceType: "ebs",
    blockDevices: [],
    networkInterfaces: [],
    imdsTokens: "required",
    imdsHopLimit: 2,
    imdsEndpoint: "enabled",
    imdsTags: "disabled",
    monitoring: "disabled",
    ebsOptimized: false,
    enaSupport: true,
    hypervisor: "xen",
    virtualizationType: "hvm",
    bootMode: null,
    cpuCores: 1,
    threadsPerCore: 2,
    hibernation: false,
    nitroEnclave: false,
    sourceDestCheck: true,
    spotRequestId: null,
    capacityReservationId: null,
    ...over,
  };
}

export function instanceStatus(
  over: Partial<InstanceStatus> = {},
): InstanceStatus {
  return {
    instanceId: "i-0000000000000000a",
    systemStatus: "ok",
    instanceStatus: "ok",
    ebsStatus: "ok",
    events: [],
    ...over,
  };
}

export function recommendation(
  over: Partial<OptimizerRecommendation> = {},
): OptimizerRecommendation {
  return {
    instanceId: "i-0000000000000000a",
    finding: "Overprovisioned",
    reasons: [],
    currentType: "t3.large",
    lookbackDays: 14,
    metrics: [],
    options: [],
    lastRefresh: null,
    idle: null,
    ...over,
  };
}
