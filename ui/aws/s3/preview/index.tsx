import type { ReactNode } from "react";
import type { S3Service } from "../service";

// What the explorer knows of an object it asks to preview.
export interface PreviewableObject {
  Key: string;
  Size: number;
  LastModified?: string | null;
  StorageClass?: string | null;
}

export interface ObjectPreviewHost {
  service: S3Service;
  bucket: string;
  // Drops the explorer's cached listings of the bucket (after a save back to S3).
  onChanged: () => void;
}

// Why an object cannot be previewed (the "Preview" action's disabled reason), or null.
export function previewBlockReason(object: PreviewableObject): string | null {
  void object;
  return null;
}

// The explorer calls `open` when an object's name or "Preview" is clicked and renders `element`.
export function useObjectPreview(host: ObjectPreviewHost): {
  open: (object: PreviewableObject) => void;
  element: ReactNode;
} {
  void host;
  return { open: () => {}, element: null };
}
