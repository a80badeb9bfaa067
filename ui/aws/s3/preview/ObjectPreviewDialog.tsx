import * as RadixDialog from "@radix-ui/react-dialog";
import { clsx } from "clsx";
import { Copy, Download, Maximize2, Minimize2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { CsvSourceViewer } from "../../../data/csv/CsvUrlViewer";
import type { ViewerActions } from "../../../data/frame/types";
import { JsonInspector } from "../../../data/jsonl/JsonInspector";
import { JsonlSourceViewer } from "../../../data/jsonl/JsonlUrlViewer";
import { ParquetSourceViewer } from "../../../data/parquet/ParquetUrlViewer";
import { Button } from "../../../lib/components/Button";
import { Menu, MenuItem } from "../../../lib/components/Menu";
import { Spinner } from "../../../lib/components/Spinner";
import { toast } from "../../../lib/toast";
import { ArchiveEntryBrowser } from "./ArchiveEntryBrowser";
import { BookReader } from "./BookReader";
import { openEpub } from "./books";
import { openMobi } from "./mobi";
import { OPEN_AS_KINDS, layoutJson, syntaxFor } from "./previewLogic";
import type { OpenAsKind, PreviewMode } from "./previewLogic";
import { CodeEditor } from "./CodeEditor";
import { SaveConfirmDialog } from "./SaveConfirmDialog";
import type { CodeEditorProps } from "./CodeEditor";
import { FindInFileBar, useFind } from "./TextView";
import type { PreviewFile, ReadEntry } from "./types";

export type ObjectPreviewDialogProps = {
  isOpen: boolean;
  onClose: () => void;
  file: PreviewFile | null;
  loading?: boolean;
  onDownload?: () => void;
  // `backupKey`: where the backup goes, as the confirmation showed it.
  onSave?: (text: string, backup: boolean, backupKey?: string) => Promise<void>;
  onOpenAsText?: () => void;
  onOpenAsJson?: () => void;
  onOpenAs?: (kind: OpenAsKind) => void;
  openAnywayMaxBytes?: number;
  openAsJsonMaxBytes?: number;
  readZipEntry?: ReadEntry;
  entryMaxBytes?: number;
};

const NOT_TEXT_VIEW: ReadonlySet<PreviewMode> = new Set([
  "image",
  "pdf",
  "audio",
  "video",
  "epub",
  "zip",
  "sevenz",
  "tar",
  "mobi",
  "parquet",
  "csv",
  "jsonl",
  "json",
]);

// Whether the dialog draws the object in its text view.
export function usesTextView(file: PreviewFile): boolean {
  if (file.previewMode === "text") return true;
  return (
    !!file.canDisplayAsText &&
    (file.previewMode === undefined || !NOT_TEXT_VIEW.has(file.previewMode))
  );
}

const baseName = (key: string) => key.slice(key.lastIndexOf("/") + 1);
const kib = (size: number) => `${(size / 1024).toFixed(2)} KB`;

export function ObjectPreviewDialog(props: ObjectPreviewDialogProps) {
  const { isOpen, onClose, file, loading, onDownload, onSave } = props;
  const [expanded, setExpanded] = useState(false);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [wrap, setWrap] = useState(true);
  const [confirming, setConfirming] = useState(false);
  const [backup, setBackup] = useState(true);
  const [saving, setSaving] = useState(false);
  const [actions, setActions] = useState<ViewerActions | null>(null);

  // A new record starts the dialog over.
  useEffect(() => {
    setEditing(false);
    setDraft(file?.textContent ?? "");
    setBackup(true);
    setConfirming(false);
    setActions(null);
  }, [file]);

  if (!file) return null;
  const name = baseName(file.key);
  const textView = !loading && usesTextView(file);
  const text = file.textContent ?? "";
  // Entering or leaving the editor starts the draft over from the object's text.
  const restartDraft = (edit: boolean) => {
    setDraft(text);
    setEditing(edit);
  };

  const confirmSave = async (backupAs: string | null) => {
    if (!onSave) return;
    setSaving(true);
    try {
      await (backupAs === null
        ? onSave(draft, false)
        : onSave(draft, true, backupAs));
      setEditing(false);
      setConfirming(false);
    } catch {
      // The host reports the failure; the draft and the confirmation stay.
    } finally {
      setSaving(false);
    }
  };

  return (
    <RadixDialog.Root open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <RadixDialog.Content
          aria-describedby={undefined}
          onEscapeKeyDown={(event) => {
            // Escape in a field that uses it (a filled find field clears, a cell editor
            // cancels) does not close the preview; in any other field it does, as everywhere.
            const active = document.activeElement;
            if (
              active instanceof HTMLElement &&
              active.closest("[data-preview-body] [data-own-escape]")
            ) {
              event.preventDefault();
            }
          }}
          className={clsx(
            "fixed z-50 flex flex-col rounded-lg border border-border bg-card text-foreground shadow-xl",
            expanded
              ? "inset-0 rounded-none"
              : "left-1/2 top-1/2 h-[85vh] w-[min(72rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2",
          )}
        >
          <div className="flex items-start gap-3 border-b border-border px-4 py-3">
            <div className="min-w-0 flex-1">
              <RadixDialog.Title className="truncate text-base font-semibold">
                {name}
              </RadixDialog.Title>
              <p className="text-xs text-muted-foreground">
                {file.contentType} • {kib(file.size)}
              </p>
            </div>
            <div className="flex flex-wrap items-center justify-end gap-1.5">
              {textView && !editing ? (
                <>
                  {onSave ? (
                    <Button
                      size="sm"
                      variant="outline"
                      onClick={() => restartDraft(true)}
                    >
                      Edit
                    </Button>
                  ) : null}
                  <Button
                    size="sm"
                    variant={wrap ? "default" : "outline"}
                    aria-pressed={wrap}
                    title={
                      wrap ? "Disable line wrapping" : "Enable line wrapping"
                    }
                    onClick={() => setWrap((w) => !w)}
                  >
                    Wrap
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    onClick={() =>
                      void navigator.clipboard.writeText(text).then(
                        () => toast({ title: "Copied" }),
                        () =>
                          toast({
                            title: "Copy failed",
                            variant: "destructive",
                          }),
                      )
                    }
                  >
                    <Copy size={12} /> Copy
                  </Button>
                </>
              ) : null}
              {editing ? (
                <>
                  <Button size="sm" onClick={() => setConfirming(true)}>
                    Save
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    onClick={() => restartDraft(false)}
                  >
                    Cancel
                  </Button>
                </>
              ) : null}
              {actions && !editing ? (
                <>
                  <Button
                    size="sm"
                    variant="outline"
                    title="What this file is — size, rows, columns, and how it is stored"
                    onClick={actions.openFileStatus}
                  >
                    File status
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    title="Write these rows out as CSV, JSON, JSONL or Parquet"
                    onClick={actions.openExport}
                  >
                    Export
                  </Button>
                </>
              ) : null}
              {!editing && onDownload ? (
                <Button size="sm" variant="outline" onClick={onDownload}>
                  <Download size={12} /> Download
                </Button>
              ) : null}
              <button
                type="button"
                title={
                  expanded
                    ? "Back to the normal size"
                    : "Expand to the whole window"
                }
                aria-label={
                  expanded
                    ? "Back to the normal size"
                    : "Expand to the whole window"
                }
                onClick={() => setExpanded((e) => !e)}
                className="rounded p-1.5 text-muted-foreground hover:bg-muted"
              >
                {expanded ? <Minimize2 size={16} /> : <Maximize2 size={16} />}
              </button>
              <RadixDialog.Close
                aria-label="Close preview"
                title="Close preview"
                className="rounded p-1.5 text-muted-foreground hover:bg-muted"
              >
                <X size={16} />
              </RadixDialog.Close>
            </div>
          </div>
          <div
            data-preview-body
            className="flex min-h-0 flex-1 flex-col overflow-hidden"
          >
            {loading ? (
              <div
                role="status"
                className="flex flex-1 items-center justify-center gap-2 text-sm text-muted-foreground"
              >
                <Spinner /> Loading preview...
              </div>
            ) : textView ? (
              <TextBody
                file={file}
                text={text}
                editing={editing}
                draft={draft}
                onDraft={setDraft}
                wrap={wrap}
              />
            ) : (
              <ModeBody {...props} file={file} onActions={setActions} />
            )}
          </div>
          <SaveConfirmDialog
            open={confirming}
            fileName={name}
            objectKey={file.key}
            backup={backup}
            onBackup={setBackup}
            saving={saving}
            onCancel={() => setConfirming(false)}
            onConfirm={(key) => void confirmSave(key)}
          />
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

type TextBodyProps = {
  file: PreviewFile;
  text: string;
  editing: boolean;
  draft: string;
  onDraft: (text: string) => void;
  wrap: boolean;
};

function TextBody({
  file,
  text,
  editing,
  draft,
  onDraft,
  wrap,
}: TextBodyProps) {
  const syntax = syntaxFor(file.syntaxName ?? file.key, file.contentType);
  return (
    <FindableEditor
      notice={file.notice}
      value={editing ? draft : text}
      onChange={editing ? onDraft : undefined}
      editable={editing}
      wrap={wrap}
      syntax={syntax}
      label="File content"
    />
  );
}

// The editor under its find bar; the find runs over what the editor shows.
function FindableEditor({
  notice,
  ...editor
}: Omit<CodeEditorProps, "matches" | "current" | "query"> & {
  notice?: string;
}) {
  const find = useFind(editor.value);
  return (
    <>
      <FindInFileBar
        query={find.query}
        onQuery={find.setQuery}
        current={find.current}
        total={find.total}
        onStep={find.step}
        notice={notice}
      />
      <CodeEditor
        {...editor}
        matches={find.matches}
        current={find.current}
        query={find.query}
      />
    </>
  );
}

// JSON laid out two spaces deep; text that does not parse is shown as it stands.
function JsonBody({ file }: { file: PreviewFile }) {
  const raw = file.textContent ?? "";
  const [layout, problem] = useMemo((): [string, string | null] => {
    const laid = layoutJson(raw);
    return "text" in laid ? [laid.text, null] : [raw, laid.problem];
  }, [raw]);
  const fileName = baseName(file.syntaxName ?? file.key);
  // The laid-out text and the inspector both keep every number as written.
  const [inspect, setInspect] = useState(false);
  return (
    <>
      {file.notice ? (
        <p
          role="note"
          className="border-b border-border px-3 py-1.5 text-xs text-muted-foreground"
        >
          {file.notice}
        </p>
      ) : null}
      {problem ? (
        <p
          role="alert"
          className="border-b border-border px-3 py-1.5 text-xs text-destructive"
        >
          {fileName} is not valid JSON ({problem}); showing it as text.
        </p>
      ) : null}
      {problem ? null : (
        <div className="flex justify-end border-b border-border px-3 py-1">
          <Button
            size="sm"
            variant="outline"
            onClick={() => setInspect(!inspect)}
          >
            {inspect ? "Show as text" : "Inspect values"}
          </Button>
        </div>
      )}
      {inspect && !problem ? (
        <div className="min-h-0 flex-1 overflow-auto p-2">
          <JsonInspector text={raw} fileName={fileName} />
        </div>
      ) : (
        <FindableEditor value={layout} wrap syntax="JSON" label="JSON" />
      )}
    </>
  );
}

type ModeBodyProps = ObjectPreviewDialogProps & {
  file: PreviewFile;
  onActions: (actions: ViewerActions | null) => void;
};

function ImageBody({ file }: { file: PreviewFile }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!file.data) return;
    // Only ever as a picture: an SVG shown by <img> runs none of its scripts.
    const made = URL.createObjectURL(
      new Blob([file.data as BlobPart], { type: file.contentType }),
    );
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [file]);
  return (
    <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-4">
      {url ? (
        <img
          src={url}
          alt={baseName(file.key)}
          className="max-h-full max-w-full object-contain"
        />
      ) : null}
    </div>
  );
}

function EpubBody({
  file,
  arrowKeys,
}: {
  file: PreviewFile;
  arrowKeys: boolean;
}) {
  const data = file.data;
  const load = useCallback(
    () =>
      data
        ? openEpub(data)
        : Promise.reject(new Error("the book was not read")),
    [data],
  );
  return (
    <BookReader
      key={file.key}
      load={load}
      fileName={baseName(file.key)}
      failurePrefix="Failed to load EPUB: "
      arrowKeys={arrowKeys}
    />
  );
}

function MobiBody({
  file,
  onDownload,
}: {
  file: PreviewFile;
  onDownload?: () => void;
}) {
  const data = file.data;
  const load = useCallback(async () => {
    if (!data)
      throw new Error("No MOBI data available. Try downloading the file.");
    return openMobi(data);
  }, [data]);
  return (
    <BookReader
      key={file.key}
      load={load}
      fileName={baseName(file.key)}
      failurePrefix=""
      failureFallback="Failed to render MOBI/KF8"
      showTitle
      arrowKeys={false}
      downloadLabel="Download MOBI"
      onDownload={onDownload}
    />
  );
}

function OpenAsMenu({
  onOpenAs,
  suggested,
}: {
  onOpenAs: (kind: OpenAsKind) => void;
  suggested?: OpenAsKind;
}) {
  return (
    <Menu
      label="Choose how to read this file"
      trigger={<Button variant="outline">Open as…</Button>}
    >
      {OPEN_AS_KINDS.map((k) => (
        <MenuItem key={k.kind} onSelect={() => onOpenAs(k.kind)}>
          <span className="flex flex-col">
            <span>
              {k.label}
              {k.kind === suggested ? (
                <span className="ml-2 text-xs text-primary">suggested</span>
              ) : null}
            </span>
            <span className="text-xs text-muted-foreground">{k.hint}</span>
          </span>
        </MenuItem>
      ))}
    </Menu>
  );
}

function UnsupportedBody(props: ModeBodyProps) {
  const { file, onDownload, onOpenAs, onOpenAsText, onOpenAsJson } = props;
  const anyway = props.openAnywayMaxBytes ?? 104_857_600;
  const jsonMax = props.openAsJsonMaxBytes ?? anyway;
  const reason =
    (file.unavailableReason ??
      `This file type (${file.contentType}) cannot be previewed directly.`) +
    (file.isBlockedBinary ? " It appears to be a binary executable." : "");
  const sniffedKind: OpenAsKind | undefined = file.sniffed?.kind;
  const sniffedLabel = OPEN_AS_KINDS.find((k) => k.kind === sniffedKind)?.label;
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
      <p className="text-lg font-medium">Preview not available</p>
      <p className="max-w-lg text-sm text-muted-foreground">{reason}</p>
      {onOpenAs && !file.isBlockedBinary && file.sniffed ? (
        <p className="text-sm">Looks like {file.sniffed.label}.</p>
      ) : null}
      <div className="flex flex-wrap justify-center gap-2">
        {onDownload ? (
          <Button onClick={onDownload}>Download File</Button>
        ) : null}
        {!file.isBlockedBinary && onOpenAs ? (
          <>
            {sniffedKind && sniffedLabel ? (
              <Button variant="outline" onClick={() => onOpenAs(sniffedKind)}>
                Open as {sniffedLabel}
              </Button>
            ) : null}
            <OpenAsMenu onOpenAs={onOpenAs} suggested={sniffedKind} />
          </>
        ) : null}
        {!file.isBlockedBinary && !onOpenAs ? (
          <>
            {onOpenAsText && file.size <= anyway ? (
              <Button variant="outline" onClick={onOpenAsText}>
                Open Anyway as Text
              </Button>
            ) : null}
            {onOpenAsJson && file.size <= jsonMax ? (
              <Button variant="outline" onClick={onOpenAsJson}>
                Open Anyway as JSON
              </Button>
            ) : null}
          </>
        ) : null}
      </div>
    </div>
  );
}

function ModeBody(props: ModeBodyProps) {
  const { file, onActions } = props;
  switch (file.previewMode) {
    case "image":
      return <ImageBody file={file} />;
    case "json":
      return <JsonBody file={file} />;
    case "pdf":
      return (
        <iframe
          title="PDF Preview"
          src={`${file.previewUrl}#toolbar=1&view=FitH&pagemode=bookmarks`}
          referrerPolicy="no-referrer"
          className="min-h-0 w-full flex-1 border-0"
        />
      );
    case "audio":
      return (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6">
          <audio controls src={file.previewUrl} className="w-full max-w-xl" />
          <p className="text-sm text-muted-foreground">{baseName(file.key)}</p>
        </div>
      );
    case "video":
      return (
        <div className="flex min-h-0 flex-1 items-center justify-center bg-black p-2">
          <video
            controls
            src={file.previewUrl}
            className="max-h-full max-w-full"
          />
        </div>
      );
    case "csv":
      return (
        <div className="flex min-h-0 flex-1 flex-col overflow-auto p-2">
          <CsvSourceViewer
            source={
              file.tabularSource
                ? { kind: "url", url: file.tabularSource.url }
                : { kind: "none" }
            }
            onActionsChange={onActions}
          />
        </div>
      );
    case "parquet":
      return (
        <div className="flex min-h-0 flex-1 flex-col overflow-auto p-2">
          <ParquetSourceViewer
            source={
              file.tabularSource
                ? { kind: "url", url: file.tabularSource.url }
                : { kind: "none" }
            }
            onActionsChange={onActions}
          />
        </div>
      );
    case "jsonl":
      return (
        <div className="flex min-h-0 flex-1 flex-col overflow-auto p-2">
          <JsonlSourceViewer
            source={
              file.tabularSource
                ? { kind: "url", url: file.tabularSource.url }
                : { kind: "none" }
            }
            onActionsChange={onActions}
          />
        </div>
      );
    case "epub":
      return <EpubBody file={file} arrowKeys={props.isOpen} />;
    case "mobi":
      return <MobiBody file={file} onDownload={props.onDownload} />;
    case "zip":
    case "sevenz":
    case "tar": {
      const zip = file.previewMode === "zip";
      const heading = zip
        ? "ZIP Archive"
        : file.previewMode === "sevenz"
          ? "7-Zip Archive"
          : "Tar Archive";
      return (
        <div className="flex min-h-0 flex-1 flex-col gap-2 p-3">
          <h3 className="text-sm font-semibold">
            Archive Preview{" "}
            <span className="font-normal text-muted-foreground">{heading}</span>
          </h3>
          <ArchiveEntryBrowser
            entries={(zip ? file.zipEntries : file.archiveEntries) ?? []}
            error={zip ? file.zipError : file.archiveError}
            truncated={zip ? file.zipTruncated : file.archiveTruncated}
            totalEntries={zip ? file.zipTotalEntries : file.archiveTotalEntries}
            readEntry={zip ? props.readZipEntry : undefined}
            entryMaxBytes={props.entryMaxBytes}
            syntaxFor={(entryName) => syntaxFor(entryName, "")}
          />
        </div>
      );
    }
    default:
      return <UnsupportedBody {...props} />;
  }
}
