// CloudWatch's StorageType values of BucketSizeBytes: label, price usage type, order, colour.

export interface StorageTypeInfo {
  type: string;
  label: string;
  usageType: string | null;
  order: number;
  colour: string;
}

const TABLE: [string, string, string, string][] = [
  ["StandardStorage", "Standard", "TimedStorage-ByteHrs", "#3b82f6"],
  [
    "IntelligentTieringFAStorage",
    "Intelligent-Tiering · Frequent",
    "TimedStorage-INT-FA-ByteHrs",
    "#14b8a6",
  ],
  [
    "IntelligentTieringIAStorage",
    "Intelligent-Tiering · Infrequent",
    "TimedStorage-INT-IA-ByteHrs",
    "#0d9488",
  ],
  [
    "IntelligentTieringAIAStorage",
    "Intelligent-Tiering · Archive Instant",
    "TimedStorage-INT-AIA-ByteHrs",
    "#2dd4bf",
  ],
  [
    "IntelligentTieringAAStorage",
    "Intelligent-Tiering · Archive",
    "TimedStorage-INT-AA-ByteHrs",
    "#0f766e",
  ],
  [
    "IntelligentTieringDAAStorage",
    "Intelligent-Tiering · Deep Archive",
    "TimedStorage-INT-DAA-ByteHrs",
    "#5eead4",
  ],
  ["StandardIAStorage", "Standard-IA", "TimedStorage-SIA-ByteHrs", "#8b5cf6"],
  [
    "StandardIASizeOverhead",
    "Standard-IA · small-object overhead",
    "TimedStorage-SIA-ByteHrs",
    "#a78bfa",
  ],
  [
    "StandardIAObjectOverhead",
    "Standard-IA · object overhead",
    "TimedStorage-SIA-ByteHrs",
    "#c4b5fd",
  ],
  ["OneZoneIAStorage", "One Zone-IA", "TimedStorage-ZIA-ByteHrs", "#7c3aed"],
  [
    "OneZoneIASizeOverhead",
    "One Zone-IA · small-object overhead",
    "TimedStorage-ZIA-ByteHrs",
    "#ddd6fe",
  ],
  [
    "ReducedRedundancyStorage",
    "Reduced Redundancy",
    "TimedStorage-RRS-ByteHrs",
    "#94a3b8",
  ],
  [
    "GlacierInstantRetrievalStorage",
    "Glacier Instant Retrieval",
    "TimedStorage-GIR-ByteHrs",
    "#0ea5e9",
  ],
  [
    "GlacierIRSizeOverhead",
    "Glacier IR · small-object overhead",
    "TimedStorage-GIR-ByteHrs",
    "#7dd3fc",
  ],
  [
    "GlacierStorage",
    "Glacier Flexible Retrieval",
    "TimedStorage-GlacierByteHrs",
    "#6366f1",
  ],
  [
    "GlacierObjectOverhead",
    "Glacier · object overhead",
    "TimedStorage-GlacierByteHrs",
    "#a5b4fc",
  ],
  [
    "GlacierS3ObjectOverhead",
    "Glacier · S3 metadata (Standard rate)",
    "TimedStorage-ByteHrs",
    "#60a5fa",
  ],
  [
    "GlacierStagingStorage",
    "Glacier · staging (Standard rate)",
    "TimedStorage-ByteHrs",
    "#93c5fd",
  ],
  [
    "DeepArchiveStorage",
    "Glacier Deep Archive",
    "TimedStorage-GDA-ByteHrs",
    "#22c55e",
  ],
  [
    "DeepArchiveObjectOverhead",
    "Deep Archive · object overhead",
    "TimedStorage-GDA-ByteHrs",
    "#86efac",
  ],
  [
    "DeepArchiveS3ObjectOverhead",
    "Deep Archive · S3 metadata (Standard rate)",
    "TimedStorage-ByteHrs",
    "#4ade80",
  ],
  [
    "DeepArchiveStagingStorage",
    "Deep Archive · staging (Standard rate)",
    "TimedStorage-ByteHrs",
    "#bbf7d0",
  ],
];

const KNOWN = new Map<string, StorageTypeInfo>(
  TABLE.map(([type, label, usageType, colour], order) => [
    type,
    { type, label, usageType, order, colour },
  ]),
);

export const STANDARD_STORAGE = "StandardStorage";

// Any type outside the table shows under its own name, last, without a price.
export function storageTypeInfo(type: string): StorageTypeInfo {
  return (
    KNOWN.get(type) ?? {
      type,
      label: type,
      usageType: null,
      order: 99,
      colour: "#78716c",
    }
  );
}

// Table order first, then by name, so unknown types keep a stable place.
export function compareStorageTypes(a: string, b: string): number {
  const d = storageTypeInfo(a).order - storageTypeInfo(b).order;
  return d !== 0 ? d : a < b ? -1 : a > b ? 1 : 0;
}
