import type { DragEvent, ReactNode } from "react";
import { useCallback, useMemo, useRef, useState } from "react";
import { confirmDialog, pickFolder, saveDialog } from "../../lib/dialogs";
import { formatBytes } from "../../lib/format";
import { Channel, errorText } from "../../lib/ipc";
import { toast, toastError } from "../../lib/toast";
import { paragraphs } from "./actionText";
import { ObjectDialogs } from "./ObjectDialogs";
import type { ActionDialog } from "./ObjectDialogs";
import type { ObjectRow } from "./model";
import { bulkLocalPath, lastSegment } from "./model";
import type { DownloadState } from "./ObjectTable";
import type { DownloadProgress, S3Calls, S3Service } from "./service";
import { UploadPanel } from "./UploadPanel";
import type { PickedFile, UploadRow, Uploads } from "./useUploads";

export type ObjectActionsOptions = {
  service: S3Service;
  calls: S3Calls;
  bucket: string;
  prefix: string;
  rows: ObjectRow[];
  selected: ReadonlySet<string>;
  clearSelection: () => void;
  // Drops keys that no longer exist (deleted, moved or renamed) from the selection.
  forgetSelected: (keys: string[]) => void;
  onChanged: () => void;
  uploads: Uploads;
};

export function useObjectActions(options: ObjectActionsOptions) {
  const {
    calls,
    bucket,
    prefix,
    selected,
    clearSelection,
    onChanged,
    uploads,
  } = options;
  const [dialog, setDialog] = useState<ActionDialog | null>(null);
  const [downloads, setDownloads] = useState<Record<string, DownloadState>>({});
  const [dragging, setDragging] = useState(false);
  const dragDepth = useRef(0);

  const setDownload = (key: string, state: DownloadState) =>
    setDownloads((d) => ({ ...d, [key]: state }));

  const downloadTo = useCallback(
    async (
      key: string,
      path: string,
      size: number,
      versionId: string | null,
      onPercent?: (p: number) => void,
    ) => {
      const channel = new Channel<DownloadProgress>((m) => {
        const total = m.totalBytes ?? size;
        onPercent?.(
          total > 0 ? Math.round((m.receivedBytes / total) * 100) : 0,
        );
      });
      try {
        return await calls.downloadToPath(
          bucket,
          key,
          path,
          versionId,
          channel,
        );
      } finally {
        channel.close();
      }
    },
    [calls, bucket],
  );

  const download = useCallback(
    async (row: ObjectRow) => {
      let path: string | null;
      try {
        path = await saveDialog({
          title: "Save the object",
          defaultPath: lastSegment(row.Key) || "download",
          filters: [{ name: "All Files", extensions: ["*"] }],
        });
      } catch (error) {
        toastError("Download failed", error);
        return;
      }
      if (!path) {
        setDownload(row.Key, { status: "idle" });
        return;
      }
      setDownload(row.Key, { status: "loading", percent: 0 });
      try {
        await downloadTo(row.Key, path, row.Size, null, (percent) =>
          setDownload(row.Key, { status: "loading", percent }),
        );
        setDownload(row.Key, { status: "success" });
        toast({
          title: "Download successful",
          description: "File downloaded successfully",
        });
      } catch (error) {
        setDownload(row.Key, { status: "error", error: errorText(error) });
        toastError("Download failed", error);
      }
    },
    [downloadTo],
  );

  const bulkDownload = useCallback(async () => {
    const keys = [...selected];
    let folder: string | null;
    try {
      folder = await pickFolder("Choose the folder to download into");
    } catch (error) {
      toastError("Download failed", error);
      return;
    }
    if (!folder) return;
    const sizes = new Map(options.rows.map((r) => [r.Key, r.Size]));
    let saved = 0;
    const problems: string[] = [];
    for (const key of keys) {
      const local = bulkLocalPath(folder, key);
      if ("error" in local) {
        problems.push(local.error);
        continue;
      }
      setDownload(key, { status: "loading", percent: 0 });
      try {
        await downloadTo(
          key,
          local.path,
          sizes.get(key) ?? 0,
          null,
          (percent) => setDownload(key, { status: "loading", percent }),
        );
        setDownload(key, { status: "success" });
        saved += 1;
      } catch (error) {
        setDownload(key, { status: "error", error: errorText(error) });
        problems.push(`${key}: ${errorText(error)}`);
      }
    }
    if (problems.length === 0) {
      toast({
        title: "Download complete",
        description: `${saved} ${saved === 1 ? "object" : "objects"} saved to ${folder}`,
      });
    } else {
      toast({
        title: "Download finished with errors",
        description: (
          <>
            {`${saved} saved, ${problems.length} failed.`}
            {problems.slice(0, 3).map((p) => (
              <span key={p} className="block text-xs">
                {p}
              </span>
            ))}
          </>
        ),
        variant: "destructive",
        duration: 8000,
      });
    }
  }, [selected, options.rows, downloadTo]);

  const confirmUpload = useCallback(
    async (files: PickedFile[]) => {
      if (files.length === 0) return;
      const total = files.reduce((sum, f) => sum + f.file.size, 0);
      const what =
        files.length === 1
          ? `"${files[0].path}" (${formatBytes(files[0].file.size)})`
          : `${files.length} files (${formatBytes(total)})`;
      let ok: boolean;
      try {
        ok = await confirmDialog({
          title: "Upload to S3",
          okLabel: "Upload",
          message: paragraphs(
            `Upload ${what} to s3://${bucket}/${prefix}?`,
            "Objects with the same key are overwritten.",
          ),
        });
      } catch (error) {
        toastError("Upload failed", error);
        return;
      }
      if (ok) void uploads.start(files, { bucket, prefix, onDone: onChanged });
    },
    [bucket, prefix, uploads, onChanged],
  );

  const retryUpload = async (row: UploadRow) => {
    const ok = await confirmDialog({
      title: "Upload to S3",
      okLabel: "Upload",
      message: `Upload "${row.name}" (${formatBytes(row.size)}) to s3://${row.bucket}/${row.prefix} again?`,
    }).catch(() => false);
    if (ok) await uploads.retry(row, onChanged);
  };

  const dropZoneProps = useMemo(
    () => ({
      onDragEnter: (e: DragEvent) => {
        if (!e.dataTransfer.types.includes("Files")) return;
        dragDepth.current += 1;
        setDragging(true);
      },
      onDragOver: (e: DragEvent) => {
        if (e.dataTransfer.types.includes("Files")) e.preventDefault();
      },
      onDragLeave: () => {
        dragDepth.current = Math.max(0, dragDepth.current - 1);
        if (dragDepth.current === 0) setDragging(false);
      },
      onDrop: (e: DragEvent) => {
        if (!e.dataTransfer.types.includes("Files")) return;
        e.preventDefault();
        dragDepth.current = 0;
        setDragging(false);
        void filesOfDrop(e.dataTransfer).then(confirmUpload);
      },
    }),
    [confirmUpload],
  );

  const element: ReactNode = (
    <>
      {dragging && !uploads.panelOpen ? (
        <div className="pointer-events-none fixed inset-0 z-30 flex items-center justify-center bg-primary/10">
          <div className="rounded-lg border-2 border-dashed border-primary bg-card px-8 py-6 text-center">
            <div className="text-lg font-semibold">Drop files to upload</div>
            <div className="text-sm text-muted-foreground">
              to {prefix || "root"}
            </div>
          </div>
        </div>
      ) : null}
      {dialog ? (
        <ObjectDialogs
          dialog={dialog}
          onClose={() => setDialog(null)}
          options={options}
          downloadTo={downloadTo}
        />
      ) : null}
    </>
  );

  return {
    downloads,
    download: (row: ObjectRow) => void download(row),
    bulkDownload: () => void bulkDownload(),
    remove: (row: ObjectRow) => setDialog({ kind: "delete", row }),
    bulkDelete: () => setDialog({ kind: "deleteMany", keys: [...selected] }),
    newFolder: () => setDialog({ kind: "createFolder" }),
    move: (rows: ObjectRow[]) =>
      rows.length > 0 && setDialog({ kind: "move", rows }),
    clone: (row: ObjectRow) => setDialog({ kind: "clone", row }),
    rename: (row: ObjectRow) => setDialog({ kind: "rename", row }),
    presign: (row: ObjectRow) => setDialog({ kind: "presign", row }),
    versions: (row: ObjectRow) => setDialog({ kind: "versions", row }),
    openUploads: () => uploads.setPanelOpen(true),
    runningUploads: uploads.running,
    uploadPanel: uploads.panelOpen ? (
      <UploadPanel
        uploads={uploads}
        bucket={bucket}
        prefix={prefix}
        onFiles={(files) => void confirmUpload(files)}
        onRetry={(row) => void retryUpload(row)}
      />
    ) : null,
    dropZoneProps,
    element,
    clearSelection,
  };
}

type Entry = {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?: (ok: (f: File) => void, fail: (e: unknown) => void) => void;
  createReader?: () => {
    readEntries: (
      ok: (entries: Entry[]) => void,
      fail: (e: unknown) => void,
    ) => void;
  };
};

async function walk(
  entry: Entry,
  path: string,
  out: { file: File; path: string }[],
): Promise<void> {
  if (entry.isFile && entry.file) {
    const file = await new Promise<File>((ok, fail) => entry.file!(ok, fail));
    out.push({ file, path: path + entry.name });
    return;
  }
  if (entry.isDirectory && entry.createReader) {
    const reader = entry.createReader();
    // readEntries answers in batches until it answers none.
    for (;;) {
      const batch = await new Promise<Entry[]>((ok, fail) =>
        reader.readEntries(ok, fail),
      );
      if (batch.length === 0) break;
      for (const child of batch)
        await walk(child, `${path}${entry.name}/`, out);
    }
  }
}

// Dropped files, and the contents of dropped folders with their relative paths.
async function filesOfDrop(
  data: DataTransfer,
): Promise<{ file: File; path: string }[]> {
  const entries = Array.from(data.items ?? [])
    .map((item) => (item.webkitGetAsEntry?.() ?? null) as Entry | null)
    .filter((e): e is Entry => e !== null);
  if (entries.length === 0)
    return Array.from(data.files).map((file) => ({ file, path: file.name }));
  const out: { file: File; path: string }[] = [];
  for (const entry of entries) await walk(entry, "", out);
  return out;
}
