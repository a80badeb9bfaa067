export { previewBlockReason, useObjectPreview } from "./useObjectPreview";
export type { ObjectPreviewHost, PreviewableObject } from "./useObjectPreview";
export { ObjectPreviewDialog } from "./ObjectPreviewDialog";
export type { ObjectPreviewDialogProps } from "./ObjectPreviewDialog";
export { ArchiveEntryBrowser, ArchiveEntryViewer } from "./ArchiveEntryBrowser";
export type { PreviewFile } from "./types";
