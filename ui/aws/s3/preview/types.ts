import type { ArchiveEntry } from "./archiveLogic";
import type { PreviewMode, Sniffed, TabularFormat } from "./previewLogic";

// What the preview dialog is given to draw; fields not known are absent.
export interface PreviewFile {
  key: string;
  contentType: string;
  size: number;
  data?: Uint8Array;
  canDisplayAsText?: boolean;
  textContent?: string;
  previewMode?: PreviewMode;
  previewUrl?: string;
  tabularSource?: { format: TabularFormat; url: string };
  notice?: string;
  syntaxName?: string;
  unavailableReason?: string;
  isBlockedBinary?: boolean;
  zipEntries?: ArchiveEntry[];
  zipTruncated?: boolean;
  zipTotalEntries?: number;
  zipError?: string;
  archiveEntries?: ArchiveEntry[];
  archiveTruncated?: boolean;
  archiveTotalEntries?: number;
  archiveError?: string;
  sniffed?: Sniffed;
}

export interface ArchiveListing {
  entries: ArchiveEntry[];
  truncated: boolean;
  total_entries: number;
}

export type ReadEntry = (
  name: string,
  password?: string,
) => Promise<Uint8Array>;
