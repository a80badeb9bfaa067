import type { Tone } from "../formats";
import type { KindDef, RowHead } from "./sectionModel";

export const STORAGE_KINDS: readonly KindDef[] = [
  {
    id: "persistentVolumeClaim",
    singular: "Persistent Volume Claim",
    plural: "Persistent Volume Claims",
    apiKind: "PersistentVolumeClaim",
    variant: "persistentVolumeClaims",
    clusterScoped: false,
  },
  {
    id: "persistentVolume",
    singular: "Persistent Volume",
    plural: "Persistent Volumes",
    apiKind: "PersistentVolume",
    variant: "persistentVolumes",
    clusterScoped: true,
  },
  {
    id: "storageClass",
    singular: "Storage Class",
    plural: "Storage Classes",
    apiKind: "StorageClass",
    variant: "storageClasses",
    clusterScoped: true,
  },
];

export interface StorageRow extends RowHead {
  status?: string;
  volume?: string;
  capacity?: string;
  accessModes?: string;
  storageClass?: string;
  volumeMode?: string;
  reclaimPolicy?: string;
  claim?: string;
  volumeType?: string;
  volumeSource?: string;
  provisioner?: string;
  volumeBindingMode?: string;
  allowVolumeExpansion?: boolean;
  isDefault?: boolean;
}

export interface StorageRows {
  kind: string;
  items: StorageRow[];
}

// Bound and Available green; Pending and Released amber; anything else red.
export function storageStatusTone(status: string): Tone {
  if (status === "Bound" || status === "Available") return "green";
  if (status === "Pending" || status === "Released") return "amber";
  return "red";
}
