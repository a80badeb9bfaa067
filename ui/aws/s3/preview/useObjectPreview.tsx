import { useCallback, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { saveDialog } from "../../../lib/dialogs";
import { formatBytes } from "../../../lib/format";
import { Channel, errorText } from "../../../lib/ipc";
import { toast } from "../../../lib/toast";
import type { S3Service } from "../service";
import { s3Calls } from "../service";
import { uploadFile } from "../upload";
import { contentTypeFor } from "./contentTypes";
import { ObjectPreviewDialog } from "./ObjectPreviewDialog";
import {
  ARCHIVE_MAX_ENTRIES,
  LIMITS,
  MEDIA_LINK_SECS,
  SNIFF_BYTES,
  TABULAR_LINK_SECS,
  TAR_MAX_SIZE,
  ZIP_MAX_SIZE,
  backupKey,
  decodeUtf8,
  gunzipOutcome,
  modeOfBytes,
  openAsTarget,
  planPreview,
  previewErrorTitle,
  readPreviewError,
  sniff,
} from "./previewLogic";
import type { OpenAsKind } from "./previewLogic";
import type { ArchiveListing, PreviewFile } from "./types";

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
  // The explorer's own download flow; without it the preview asks for a path and downloads.
  onDownload?: (key: string) => void;
}

// Why an object cannot be previewed (the "Preview" action's disabled reason), or null.
export function previewBlockReason(object: PreviewableObject): string | null {
  if (object.Key.endsWith("/")) return "Folders cannot be previewed.";
  const plan = planPreview(object.Key, contentTypeFor(object.Key), object.Size);
  return plan.action === "blocked" ? plan.reason : null;
}

const bytesOf = (answer: ArrayBuffer) => new Uint8Array(answer);

// The explorer's upload driver, with the text as the one file.
function uploadText(
  service: S3Service,
  bucket: string,
  key: string,
  text: string,
) {
  return uploadFile(s3Calls(service), {
    bucket,
    key,
    contentType: contentTypeFor(key),
    file: new Blob([text], { type: "text/plain" }),
    onProgress: () => {},
    cancelled: () => false,
  });
}

// The explorer calls `open` when an object's name or "Preview" is clicked and renders `element`.
export function useObjectPreview(host: ObjectPreviewHost): {
  open: (object: PreviewableObject) => void;
  element: ReactNode;
} {
  const { service, bucket, onChanged, onDownload } = host;
  const [file, setFile] = useState<PreviewFile | null>(null);
  const [isOpen, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  // Each opening gets a number; answers for an older one are dropped.
  const seq = useRef(0);
  const shown = useRef<string | null>(null);

  const close = useCallback(() => {
    seq.current++;
    shown.current = null;
    setOpen(false);
    setLoading(false);
    setFile(null);
  }, []);

  const run = useCallback(
    async (
      key: string,
      name: string,
      contentType: string,
      size: number,
      ownKey: boolean,
    ) => {
      const mine = ++seq.current;
      const live = () => seq.current === mine;
      shown.current = key;
      const base: PreviewFile = { key, contentType, size };
      const show = (next: PreviewFile) => {
        if (!live()) return;
        setFile(next);
        setLoading(false);
      };
      const sniffInto = (record: PreviewFile, head: Uint8Array) => {
        const sniffed = sniff(head);
        show(sniffed ? { ...record, sniffed } : record);
      };
      setOpen(true);
      setLoading(true);
      setFile(base);
      const plan = planPreview(name, contentType, size, ownKey);
      const failed = (error: unknown) => {
        if (!live()) return;
        const text = errorText(error);
        const reading = readPreviewError(text);
        const title = previewErrorTitle(reading);
        if (title === null) {
          close();
          toast({
            title: "Preview failed",
            description: reading.message,
            variant: "destructive",
          });
          return;
        }
        show({
          ...base,
          previewMode: "unsupported",
          unavailableReason: reading.message,
        });
        toast({ title, description: reading.message, variant: "destructive" });
      };
      switch (plan.action) {
        case "blocked": {
          const record: PreviewFile = {
            ...base,
            previewMode: "unsupported",
            unavailableReason: plan.reason,
            ...(plan.isBlockedBinary ? { isBlockedBinary: true } : {}),
          };
          show(record);
          if (!ownKey || plan.isBlockedBinary) return;
          try {
            const head = await service.call<ArrayBuffer>(
              "s3_get_object_bytes",
              {
                bucket,
                key,
                versionId: null,
                maxBytes: SNIFF_BYTES,
              },
            );
            sniffInto(record, bytesOf(head));
          } catch {
            // Sniffing is a hint only.
          }
          return;
        }
        case "tabular":
          try {
            const url = await service.call<string>("s3_get_presigned_url", {
              options: { bucket, key, expires_in_secs: TABULAR_LINK_SECS },
            });
            show({
              ...base,
              previewMode: plan.format,
              tabularSource: { format: plan.format, url },
            });
          } catch (error) {
            show({
              ...base,
              previewMode: "unsupported",
              unavailableReason: errorText(error),
            });
          }
          return;
        case "gzip":
          try {
            const out = await service.call<ArrayBuffer>("s3_gunzip_object", {
              bucket,
              key,
              maxBytes: LIMITS.decompressed,
            });
            const g = gunzipOutcome(name, size, bytesOf(out));
            show({
              ...base,
              previewMode: g.mode,
              canDisplayAsText: true,
              textContent: g.textContent,
              syntaxName: g.syntaxName,
              notice: g.notice,
            });
          } catch (error) {
            show({
              ...base,
              previewMode: "unsupported",
              unavailableReason: `Could not decompress: ${errorText(error)}`,
            });
          }
          return;
        case "link":
          try {
            const url = await service.call<string>("s3_get_presigned_url", {
              options: { bucket, key, expires_in_secs: MEDIA_LINK_SECS },
            });
            show({ ...base, previewMode: plan.mode, previewUrl: url });
          } catch (error) {
            failed(error);
          }
          return;
        case "read": {
          const k = plan.kinds;
          const archive = k.zip
            ? "zip"
            : k.sevenz
              ? "sevenz"
              : k.tar || k.compressedTar
                ? "tar"
                : null;
          try {
            if (archive) {
              // The listing reads the object itself; the page needs none of its bytes.
              const command =
                archive === "zip"
                  ? "s3_list_zip_entries"
                  : archive === "sevenz"
                    ? "s3_list_7z_entries"
                    : "s3_list_tar_entries";
              const options = {
                bucket,
                key,
                max_entries: ARCHIVE_MAX_ENTRIES,
                max_bytes: Math.min(size, LIMITS.archive),
                max_size_bytes: archive === "tar" ? TAR_MAX_SIZE : ZIP_MAX_SIZE,
              };
              let listing: ArchiveListing | null = null;
              let listError: string | undefined;
              try {
                listing = await service.call<ArchiveListing>(command, {
                  options,
                });
              } catch (error) {
                listError =
                  errorText(error) ||
                  (archive === "zip"
                    ? "Failed to list zip entries"
                    : archive === "sevenz"
                      ? "Failed to list 7z entries"
                      : "Failed to list tar entries");
              }
              const entries = listing?.entries ?? [];
              show(
                archive === "zip"
                  ? {
                      ...base,
                      previewMode: "zip",
                      zipEntries: entries,
                      zipTruncated: listing?.truncated ?? false,
                      zipTotalEntries: listing?.total_entries ?? 0,
                      ...(listError ? { zipError: listError } : {}),
                    }
                  : {
                      ...base,
                      previewMode: archive,
                      archiveEntries: entries,
                      archiveTruncated: listing?.truncated ?? false,
                      archiveTotalEntries: listing?.total_entries ?? 0,
                      ...(listError ? { archiveError: listError } : {}),
                    },
              );
              return;
            }
            const answer = await service.call<ArrayBuffer>(
              "s3_get_object_bytes",
              {
                bucket,
                key,
                versionId: null,
                maxBytes: null,
              },
            );
            const data = bytesOf(answer);
            const outcome = modeOfBytes(k, data);
            const record: PreviewFile = {
              ...base,
              data,
              previewMode: outcome.mode,
              canDisplayAsText: outcome.canDisplayAsText,
              ...(outcome.textContent !== undefined
                ? { textContent: outcome.textContent }
                : {}),
              ...(outcome.mode === "unsupported"
                ? {
                    unavailableReason: `This file type (${contentType}) cannot be previewed directly.`,
                  }
                : {}),
            };
            if (outcome.mode === "unsupported" && ownKey) {
              sniffInto(record, data.subarray(0, SNIFF_BYTES));
            } else {
              show(record);
            }
          } catch (error) {
            failed(error);
          }
          return;
        }
      }
    },
    [bucket, service, close],
  );

  const open = useCallback(
    (object: PreviewableObject) => {
      if (object.Key.endsWith("/")) return;
      void run(
        object.Key,
        object.Key,
        contentTypeFor(object.Key),
        object.Size,
        true,
      );
    },
    [run],
  );

  const openAsText = useCallback(
    async (mode: "text" | "json") => {
      if (!file) return;
      const limit = mode === "json" ? LIMITS.json : LIMITS.text;
      if (file.size > limit) {
        toast({
          title: "File too large",
          description: `File is larger than ${formatBytes(limit)}. Download it instead.`,
          variant: "destructive",
        });
        return;
      }
      const mine = ++seq.current;
      setLoading(true);
      try {
        const answer = await service.call<ArrayBuffer>("s3_get_object_bytes", {
          bucket,
          key: file.key,
          versionId: null,
          maxBytes: null,
        });
        if (seq.current !== mine) return;
        const data = bytesOf(answer);
        setFile({
          key: file.key,
          contentType: file.contentType,
          size: file.size,
          data,
          previewMode: mode,
          canDisplayAsText: true,
          textContent: decodeUtf8(data),
        });
      } catch (error) {
        if (seq.current !== mine) return;
        toast({
          title: "Failed to open as text",
          description: errorText(error) || "Unknown error",
          variant: "destructive",
        });
      } finally {
        if (seq.current === mine) setLoading(false);
      }
    },
    [bucket, file, service],
  );

  const openAs = useCallback(
    (kind: OpenAsKind) => {
      if (!file) return;
      if (kind === "text" || kind === "json") {
        void openAsText(kind);
        return;
      }
      const target = openAsTarget(file.key, kind, file.sniffed);
      void run(file.key, target.key, target.contentType, file.size, false);
    },
    [file, openAsText, run],
  );

  const download = useCallback(async () => {
    if (!file) return;
    if (onDownload) {
      onDownload(file.key);
      return;
    }
    const name = file.key.slice(file.key.lastIndexOf("/") + 1);
    let path: string | null;
    try {
      path = await saveDialog({ title: "Download object", defaultPath: name });
    } catch (error) {
      toast({
        title: "Download failed",
        description: errorText(error),
        variant: "destructive",
      });
      return;
    }
    if (!path) return;
    const progress = new Channel<{
      receivedBytes: number;
      totalBytes: number | null;
    }>();
    const note = toast({
      title: "Downloading…",
      description: name,
      duration: 600_000,
    });
    progress.onmessage = (m) => {
      if (m.totalBytes) {
        note.update({
          description: `${name}: ${Math.floor((m.receivedBytes / m.totalBytes) * 100)}%`,
        });
      }
    };
    try {
      await service.call("s3_download_to_path", {
        bucket,
        key: file.key,
        path,
        onProgress: progress,
      });
      toast({ title: "Download complete", description: path });
    } catch (error) {
      toast({
        title: "Download failed",
        description: errorText(error),
        variant: "destructive",
      });
    } finally {
      progress.close();
    }
  }, [bucket, file, onDownload, service]);

  const save = useCallback(
    async (text: string, backup: boolean, backupAs?: string) => {
      if (!file) return;
      const key = file.key;
      try {
        if (backup) {
          const dest = backupAs ?? backupKey(key);
          await service.call("s3_copy_object", {
            options: { bucket, source_key: key, dest_key: dest },
          });
        }
        await uploadText(service, bucket, key, text);
      } catch (error) {
        toast({
          title: "Save failed",
          description: errorText(error),
          variant: "destructive",
        });
        throw error;
      }
      onChanged();
      toast({
        title: "File saved",
        description: backup ? "File saved and backup created" : "File saved",
      });
      if (shown.current === key) {
        void run(
          key,
          key,
          file.contentType,
          new TextEncoder().encode(text).length,
          true,
        );
      }
    },
    [bucket, file, onChanged, run, service],
  );

  const readZipEntry = useCallback(
    async (entry: string, password?: string) => {
      if (!file) throw new Error("No archive is open.");
      const answer = await service.call<ArrayBuffer>("s3_zip_entry", {
        bucket,
        key: file.key,
        entry,
        password: password ?? null,
        maxBytes: LIMITS.decompressed,
      });
      return bytesOf(answer);
    },
    [bucket, file, service],
  );

  const element = useMemo(
    () => (
      <ObjectPreviewDialog
        isOpen={isOpen}
        onClose={close}
        file={file}
        loading={loading}
        onDownload={() => void download()}
        onSave={save}
        onOpenAsText={() => void openAsText("text")}
        onOpenAsJson={() => void openAsText("json")}
        onOpenAs={openAs}
        openAnywayMaxBytes={LIMITS.text}
        openAsJsonMaxBytes={LIMITS.json}
        entryMaxBytes={LIMITS.decompressed}
        {...(file?.previewMode === "zip" ? { readZipEntry } : {})}
      />
    ),
    [
      isOpen,
      close,
      file,
      loading,
      download,
      save,
      openAsText,
      openAs,
      readZipEntry,
    ],
  );

  return { open, element };
}
