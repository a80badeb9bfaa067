import { RotateCcw, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ChangeEvent } from "react";
import { Button } from "../../lib/components/Button";
import { formatBytes } from "../../lib/format";
import { elapsedText } from "./model";
import type { PickedFile, UploadRow, Uploads } from "./useUploads";

export type UploadPanelProps = {
  uploads: Uploads;
  bucket: string;
  prefix: string;
  onFiles: (files: PickedFile[]) => void;
  onRetry: (row: UploadRow) => void;
};

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <span className="tabular-nums">Elapsed {elapsedText(now - since)}</span>
  );
}

const picked = (list: FileList | null): PickedFile[] =>
  Array.from(list ?? []).map((file) => ({
    file,
    path: file.webkitRelativePath || file.name,
  }));

export function UploadPanel({
  uploads,
  bucket,
  prefix,
  onFiles,
  onRetry,
}: UploadPanelProps) {
  // The input is emptied so that picking the same files again still reports them.
  const takePicked = (e: ChangeEvent<HTMLInputElement>) => {
    onFiles(picked(e.target.files));
    e.target.value = "";
  };
  const filesInput = useRef<HTMLInputElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const rows = uploads.rows.filter((r) => r.bucket === bucket);
  const running = rows.filter((r) => r.status === "loading");
  const done = rows.filter((r) => r.status === "success").length;
  const cancelled = rows.filter((r) => r.status === "cancelled").length;
  const failed = rows.filter((r) => r.status === "error").length;
  const totalSize = rows.reduce((s, r) => s + r.size, 0);
  const sent = rows.reduce(
    (s, r) => s + (r.status === "success" ? r.size : r.sent),
    0,
  );
  const heading = `Upload to ${bucket}${prefix ? `/${prefix.replace(/\/$/, "")}` : ""}`;
  const summary =
    running.length > 0
      ? `· ${done} of ${rows.length} done · ${formatBytes(sent)} of ${formatBytes(totalSize)}`
      : `· ${done} uploaded${cancelled ? ` · ${cancelled} cancelled` : ""}${failed ? ` · ${failed} failed` : ""}`;

  useEffect(() => {
    folderInput.current?.setAttribute("webkitdirectory", "");
  }, []);

  return (
    <section
      aria-label="Uploads"
      className="grid gap-2 rounded-lg border border-border bg-card p-3 text-sm"
    >
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="font-semibold">{heading}</h3>
        {rows.length > 0 ? (
          <span className="text-muted-foreground">{summary}</span>
        ) : null}
        {running.length > 0 && uploads.startedAt ? (
          <Elapsed since={uploads.startedAt} />
        ) : null}
        <span className="flex-1" />
        <Button
          size="sm"
          variant="outline"
          onClick={() => filesInput.current?.click()}
        >
          Add file(s)
        </Button>
        <Button
          size="sm"
          variant="outline"
          title="Uploads the folder's contents, keeping its structure"
          onClick={() => folderInput.current?.click()}
        >
          Add folder
        </Button>
        {running.length > 0 ? (
          <Button size="sm" variant="destructive" onClick={uploads.cancelAll}>
            Cancel all
          </Button>
        ) : null}
        <Button
          size="sm"
          variant="ghost"
          title="Remove the finished rows from this list"
          onClick={() => uploads.clear(bucket)}
        >
          Clear
        </Button>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => uploads.setPanelOpen(false)}
        >
          Close
        </Button>
        <input
          ref={filesInput}
          type="file"
          multiple
          hidden
          aria-label="Files to upload"
          onChange={takePicked}
        />
        <input
          ref={folderInput}
          type="file"
          multiple
          hidden
          aria-label="Folder to upload"
          onChange={takePicked}
        />
      </div>
      {rows.length === 0 ? (
        <div className="rounded-md border-2 border-dashed border-border p-6 text-center text-muted-foreground">
          <div>Drop files or folders here</div>
          <div className="text-xs">or use the buttons on the right</div>
        </div>
      ) : (
        <ul className="grid max-h-64 gap-1 overflow-auto">
          {rows.map((row) => (
            <li
              key={row.id}
              aria-label={row.name}
              className="grid grid-cols-[1fr_auto] items-center gap-2 rounded px-2 py-1 hover:bg-muted/40"
            >
              <div className="min-w-0">
                <div className="truncate">{row.name}</div>
                {row.status === "loading" ? (
                  <div className="flex items-center gap-2 text-xs text-muted-foreground">
                    <span className="tabular-nums">
                      {Math.round(row.progress * 100)}%
                    </span>
                    <span className="h-1.5 w-32 overflow-hidden rounded bg-muted">
                      <span
                        className="block h-full bg-primary"
                        style={{ width: `${Math.round(row.progress * 100)}%` }}
                      />
                    </span>
                    <span>
                      {row.sent > 0
                        ? `${formatBytes(row.sent)} / ${formatBytes(row.total)}`
                        : "starting…"}
                    </span>
                  </div>
                ) : (
                  <div
                    className={
                      row.status === "error"
                        ? "text-xs text-destructive"
                        : "text-xs text-muted-foreground"
                    }
                  >
                    {row.status === "success"
                      ? formatBytes(row.size)
                      : row.status === "cancelled"
                        ? "cancelled"
                        : (row.error ?? "failed")}
                  </div>
                )}
              </div>
              {row.status === "loading" ? (
                <Button
                  size="icon"
                  variant="ghost"
                  title="Cancel this upload"
                  aria-label="Cancel this upload"
                  onClick={() => uploads.cancel(row.id)}
                >
                  <X size={14} />
                </Button>
              ) : row.status === "error" || row.status === "cancelled" ? (
                <Button
                  size="icon"
                  variant="ghost"
                  title="Upload this file again"
                  aria-label="Upload this file again"
                  onClick={() => onRetry(row)}
                >
                  <RotateCcw size={14} />
                </Button>
              ) : (
                <span />
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
