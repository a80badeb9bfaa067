import { useCallback, useRef, useState } from "react";
import { errorText } from "../../lib/ipc";
import { contentTypeOf } from "./model";
import type { S3Calls } from "./service";
import { UPLOAD_CANCELLED, uploadFile } from "./upload";

export type UploadStatus = "loading" | "success" | "error" | "cancelled";

export interface UploadRow {
  id: string;
  name: string;
  size: number;
  bucket: string;
  prefix: string;
  key: string;
  file: File;
  status: UploadStatus;
  progress: number;
  sent: number;
  total: number;
  error?: string;
}

export interface UploadTarget {
  bucket: string;
  prefix: string;
  onDone: () => void;
}

export interface PickedFile {
  file: File;
  // The path inside a chosen folder, or the file's name.
  path: string;
}

export type Uploads = ReturnType<typeof useUploads>;

// Upload rows live as long as the explorer; each batch uploads its files one at a time.
export function useUploads(calls: S3Calls) {
  const [rows, setRows] = useState<UploadRow[]>([]);
  const [panelOpen, setPanelOpen] = useState(false);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const cancels = useRef(new Map<string, { cancelled: boolean }>());
  const cancelAllFlag = useRef(false);

  const patch = (id: string, change: Partial<UploadRow>) =>
    setRows((all) => all.map((r) => (r.id === id ? { ...r, ...change } : r)));

  const runOne = useCallback(
    async (row: UploadRow) => {
      // A row cancelled while it waited for its turn never starts.
      const handle = cancels.current.get(row.id) ?? { cancelled: false };
      if (handle.cancelled) {
        cancels.current.delete(row.id);
        patch(row.id, { status: "cancelled" });
        return;
      }
      cancels.current.set(row.id, handle);
      patch(row.id, {
        status: "loading",
        progress: 0,
        sent: 0,
        error: undefined,
      });
      try {
        await uploadFile(calls, {
          bucket: row.bucket,
          key: row.key,
          contentType:
            row.file.type ||
            contentTypeOf(row.name) ||
            "application/octet-stream",
          file: row.file,
          cancelled: () => handle.cancelled,
          onProgress: (sent, total) =>
            patch(row.id, {
              sent,
              total,
              progress: total > 0 ? sent / total : 1,
            }),
        });
        patch(row.id, { status: "success", progress: 1 });
      } catch (error) {
        if (handle.cancelled || error === UPLOAD_CANCELLED)
          patch(row.id, { status: "cancelled" });
        else patch(row.id, { status: "error", error: errorText(error) });
      } finally {
        cancels.current.delete(row.id);
      }
    },
    [calls],
  );

  const start = useCallback(
    async (files: PickedFile[], target: UploadTarget) => {
      if (files.length === 0) return;
      setPanelOpen(true);
      setStartedAt(Date.now());
      cancelAllFlag.current = false;
      const batch: UploadRow[] = files.map(({ file, path }) => {
        const key = target.prefix + path;
        return {
          id: `${target.bucket}/${key}\u0000${Date.now()}\u0000${Math.random()}`,
          name: path,
          size: file.size,
          bucket: target.bucket,
          prefix: target.prefix,
          key,
          file,
          status: "loading",
          progress: 0,
          sent: 0,
          total: file.size,
        };
      });
      setRows((all) => [
        ...batch.slice().reverse(),
        ...all.filter(
          (r) =>
            !batch.some(
              (b) =>
                b.bucket === r.bucket &&
                b.key === r.key &&
                r.status !== "loading",
            ),
        ),
      ]);
      for (const row of batch)
        cancels.current.set(row.id, { cancelled: false });
      for (const row of batch) {
        if (cancelAllFlag.current) {
          cancels.current.delete(row.id);
          patch(row.id, { status: "cancelled" });
          continue;
        }
        await runOne(row);
      }
      target.onDone();
    },
    [runOne],
  );

  const retry = useCallback(
    async (row: UploadRow, onDone: () => void) => {
      setStartedAt(Date.now());
      await runOne(row);
      onDone();
    },
    [runOne],
  );

  const cancel = (id: string) => {
    const handle = cancels.current.get(id);
    if (handle) handle.cancelled = true;
  };

  const cancelAll = () => {
    cancelAllFlag.current = true;
    for (const handle of cancels.current.values()) handle.cancelled = true;
  };

  // Keeps running rows and the rows of other buckets.
  const clear = (bucket: string) =>
    setRows((all) =>
      all.filter((r) => r.status === "loading" || r.bucket !== bucket),
    );

  const running = rows.filter((r) => r.status === "loading").length;
  return {
    rows,
    start,
    retry,
    cancel,
    cancelAll,
    clear,
    panelOpen,
    setPanelOpen,
    startedAt,
    running,
  };
}
