import { useQuery } from "@tanstack/react-query";
import { Download, RotateCcw, Trash2 } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Spinner } from "../../lib/components/Spinner";
import { CopyButton } from "../../lib/CopyButton";
import { confirmDialog, saveDialog } from "../../lib/dialogs";
import { formatBytes } from "../../lib/format";
import { errorText } from "../../lib/ipc";
import { ToneBadge } from "../../shell/kit";
import { lastSegment, versionFileName } from "./model";
import type { DownloadResult, S3Calls, S3ObjectVersion } from "./service";
import { paragraphs } from "./actionText";

export type VersionsDialogProps = {
  calls: S3Calls;
  bucket: string;
  objectKey: string;
  onClose: () => void;
  onChanged: () => void;
  downloadTo: (
    key: string,
    path: string,
    versionId: string,
  ) => Promise<DownloadResult>;
};

type Notice = { tone: "ok" | "error"; text: string; copy?: string };

const dash = "—";

export function VersionsDialog({
  calls,
  bucket,
  objectKey,
  onClose,
  onChanged,
  downloadTo,
}: VersionsDialogProps) {
  const [busy, setBusy] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const history = useQuery({
    queryKey: ["s3_list_object_versions", bucket, objectKey],
    queryFn: () => calls.listObjectVersions(bucket, objectKey),
    staleTime: 0,
    gcTime: 0,
  });

  const act = async (version: S3ObjectVersion, work: () => Promise<void>) => {
    setBusy(version.version_id);
    setNotice(null);
    try {
      await work();
    } catch (error) {
      setNotice({ tone: "error", text: errorText(error) });
    } finally {
      setBusy(null);
    }
  };

  const download = (v: S3ObjectVersion) =>
    act(v, async () => {
      const path = await saveDialog({
        title: "Save this version",
        defaultPath: versionFileName(
          lastSegment(objectKey) || "download",
          v.version_id,
        ),
        filters: [{ name: "All Files", extensions: ["*"] }],
      });
      if (!path) return;
      const saved = await downloadTo(objectKey, path, v.version_id);
      setNotice({
        tone: "ok",
        text: `Saved to ${saved.path}`,
        copy: saved.path,
      });
    });

  const restore = (v: S3ObjectVersion) =>
    act(v, async () => {
      const ok = await confirmDialog({
        title: "Restore version",
        okLabel: "Restore",
        message: paragraphs(
          `Make version ${v.version_id} of "${objectKey}" current again?`,
          "It is copied over the current object as a new version; nothing is deleted.",
        ),
      });
      if (!ok) return;
      await calls.restoreObjectVersion(bucket, objectKey, v.version_id);
      setNotice({
        tone: "ok",
        text: "Restored — this version is current again, and the restore is itself a new version.",
      });
      onChanged();
      await history.refetch();
    });

  const remove = (v: S3ObjectVersion) =>
    act(v, async () => {
      const ok = await confirmDialog({
        title: "Delete version permanently",
        okLabel: "Delete",
        message: paragraphs(
          `Permanently delete version ${v.version_id} of "${objectKey}"?`,
          "This cannot be undone.",
        ),
      });
      if (!ok) return;
      await calls.deleteObjectVersion(bucket, objectKey, v.version_id);
      setNotice({ tone: "ok", text: "That version is gone for good." });
      onChanged();
      await history.refetch();
    });

  let body;
  if (history.isPending) {
    body = (
      <div className="flex items-center gap-2 p-4 text-sm text-muted-foreground">
        <Spinner size={12} /> Reading the history…
      </div>
    );
  } else if (history.isError) {
    body = (
      <div role="alert" className="p-4 text-sm text-destructive">
        {errorText(history.error)}
      </div>
    );
  } else if (history.data.length === 0) {
    body = (
      <p className="p-4 text-sm text-muted-foreground">
        No stored versions. The bucket may not have versioning enabled, or this
        object predates it.
      </p>
    );
  } else {
    body = (
      <table aria-label="Versions" className="w-full text-sm">
        <thead className="text-left text-xs uppercase text-muted-foreground">
          <tr>
            <th className="p-1">Version</th>
            <th className="p-1 text-right">Size</th>
            <th className="p-1">Modified</th>
            <th className="p-1">Storage</th>
            <th className="p-1" />
          </tr>
        </thead>
        <tbody>
          {history.data.map((v) => (
            <tr key={v.version_id} className="border-t border-border">
              <td className="p-1">
                <div className="flex flex-wrap items-center gap-1">
                  <code
                    className="max-w-72 truncate text-xs"
                    title={v.version_id}
                  >
                    {v.version_id}
                  </code>
                  <CopyButton
                    text={v.version_id}
                    title="Copy the version id"
                    iconSize={12}
                  />
                  {v.is_latest ? (
                    <ToneBadge tone="emerald">current</ToneBadge>
                  ) : null}
                  {v.is_delete_marker ? (
                    <ToneBadge tone="rose">delete marker</ToneBadge>
                  ) : null}
                </div>
              </td>
              <td className="p-1 text-right tabular-nums">
                {v.is_delete_marker ? dash : formatBytes(v.size ?? 0)}
              </td>
              <td className="p-1">
                {v.last_modified
                  ? new Date(v.last_modified).toLocaleString()
                  : dash}
              </td>
              <td className="p-1">{v.storage_class ?? dash}</td>
              <td className="p-1">
                <div className="flex justify-end gap-1">
                  {busy === v.version_id ? <Spinner size={12} /> : null}
                  {v.is_delete_marker ? null : (
                    <>
                      <Button
                        size="icon"
                        variant="ghost"
                        title="Download this version"
                        aria-label="Download this version"
                        disabled={busy !== null}
                        onClick={() => void download(v)}
                      >
                        <Download size={14} />
                      </Button>
                      <Button
                        size="icon"
                        variant="ghost"
                        title={
                          v.is_latest
                            ? "Already the current version"
                            : "Make this version current again"
                        }
                        aria-label={
                          v.is_latest
                            ? "Already the current version"
                            : "Make this version current again"
                        }
                        disabled={busy !== null || v.is_latest}
                        onClick={() => void restore(v)}
                      >
                        <RotateCcw size={14} />
                      </Button>
                    </>
                  )}
                  <Button
                    size="icon"
                    variant="ghost"
                    title={
                      v.is_delete_marker
                        ? "Remove this delete marker, bringing the object back"
                        : "Delete this version permanently"
                    }
                    aria-label={
                      v.is_delete_marker
                        ? "Remove this delete marker, bringing the object back"
                        : "Delete this version permanently"
                    }
                    disabled={busy !== null}
                    onClick={() => void remove(v)}
                  >
                    <Trash2 size={14} />
                  </Button>
                </div>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title="Versions"
      description={`${bucket}/${objectKey}`}
      className="w-[min(60rem,calc(100vw-2rem))]"
    >
      {notice ? (
        <div
          role={notice.tone === "error" ? "alert" : "status"}
          className={
            notice.tone === "error"
              ? "mb-2 rounded border border-red-300 bg-red-50 p-2 text-sm text-red-900 dark:bg-red-950/40 dark:text-red-200"
              : "mb-2 flex items-center gap-2 rounded border border-border bg-muted p-2 text-sm"
          }
        >
          {notice.text}
          {notice.copy ? <CopyButton text={notice.copy} title="Copy" /> : null}
        </div>
      ) : null}
      <div className="max-h-96 overflow-auto">{body}</div>
    </Dialog>
  );
}
