// The catalogue answers the pricing tool reads, as the back end sends them.
export interface CatalogInfo {
  generatedAt: string;
  source: string;
  regions: string[];
  typeCount?: number;
  classCount?: number;
}

export interface Ec2Row {
  name: string;
  family: string;
  size: string;
  category: string;
  currentGeneration: boolean;
  freeTier: boolean;
  burstable: boolean;
  bareMetal: boolean;
  hypervisor: string | null;
  architectures: string[];
  manufacturer: string | null;
  clockGhz: number | null;
  vcpus: number;
  cores: number | null;
  threadsPerCore: number | null;
  memoryMib: number;
  memoryGib: number;
  storageGb: number | null;
  storage: string;
  networkPerformance: string;
  networkGbps: number | null;
  maxEnis: number | null;
  ipv4PerEni: number | null;
  efa: boolean;
  ebsBaselineMbps: number | null;
  ebsMaxMbps: number | null;
  gpuCount: number;
  gpuMemoryMib: number;
  accelerators: string | null;
  spot: boolean;
  regionCount: number;
}

export interface Ec2Detail {
  row: Ec2Row;
  regions: string[];
  raw: Record<string, unknown>;
}

export interface FamilySummary {
  family: string;
  category: string;
  count: number;
}

export interface RdsRow {
  name: string;
  engine: string;
  family: string;
  category: string;
  ec2Type: string | null;
  variant: string | null;
  currentGeneration: boolean | null;
  vcpus: number | null;
  memoryGib: number | null;
  architectures: string[];
  manufacturer: string | null;
  clockGhz: number | null;
  networkPerformance: string | null;
  networkGbps: number | null;
  ebsMaxMbps: number | null;
  majorVersions: string[];
  storageTypes: string[];
  licenseModels: string[];
  multiAz: boolean;
  readReplica: boolean;
  regionCount: number;
}

export interface RdsDetail {
  row: RdsRow;
  regions: string[];
  ec2: Ec2Detail | null;
}

export interface RdsEngineSummary {
  engine: string;
  classCount: number;
  majorVersions: string[];
}

export interface ManagedType {
  name: string;
  category: string;
  currentGeneration: boolean | null;
  vcpus: number | null;
  memoryGib: number | null;
  network: string | null;
  storage: string | null;
  regions: string[];
  extra: Record<string, string>;
}

export interface ManagedServiceSummary {
  service: string;
  typeCount: number;
  categories: string[];
}

export interface SearchResult<T> {
  total: number;
  items: T[];
}
