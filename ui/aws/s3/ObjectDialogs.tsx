import { useQuery } from "@tanstack/react-query";
import { ChevronRight, Folder } from "lucide-react";
import { useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Input } from "../../lib/components/Input";
import { Spinner } from "../../lib/components/Spinner";
import { CopyButton } from "../../lib/CopyButton";
import { confirmDialog } from "../../lib/dialogs";
import { errorText } from "../../lib/ipc";
import { toast, toastError } from "../../lib/toast";
import { NO_AUTOFILL } from "../../shell/kit/filters";
import type { ObjectRow } from "./model";
import {
  cloneName,
  crumbsFor,
  displayName,
  folderNameProblem,
  folderOf,
  isFolderRow,
  keysToMove,
  lastSegment,
  minutesOf,
  normalizeFolder,
  renameFolderTarget,
} from "./model";
import type { DownloadResult, S3Calls } from "./service";
import type { ObjectActionsOptions } from "./useObjectActions";
import { changeErrorText, paragraphs } from "./actionText";
import { VersionsDialog } from "./VersionsDialog";

export type ActionDialog =
  | { kind: "createFolder" }
  | { kind: "delete"; row: ObjectRow }
  | { kind: "deleteMany"; keys: string[] }
  | { kind: "move"; rows: ObjectRow[] }
  | { kind: "clone"; row: ObjectRow }
  | { kind: "rename"; row: ObjectRow }
  | { kind: "presign"; row: ObjectRow }
  | { kind: "versions"; row: ObjectRow };

export type ObjectDialogsProps = {
  dialog: ActionDialog;
  onClose: () => void;
  options: ObjectActionsOptions;
  downloadTo: (
    key: string,
    path: string,
    size: number,
    versionId: string | null,
  ) => Promise<DownloadResult>;
};

type Ctx = Omit<ObjectDialogsProps, "dialog">;

export function ObjectDialogs(props: ObjectDialogsProps) {
  const { dialog, ...ctx } = props;
  switch (dialog.kind) {
    case "createFolder":
      return <CreateFolderDialog {...ctx} />;
    case "delete":
      return <DeleteDialog {...ctx} row={dialog.row} />;
    case "deleteMany":
      return <DeleteManyDialog {...ctx} keys={dialog.keys} />;
    case "move":
      return <MoveDialog {...ctx} rows={dialog.rows} />;
    case "clone":
      return <NameDialog {...ctx} row={dialog.row} mode="clone" />;
    case "rename":
      return isFolderRow(dialog.row) ? (
        <RenameFolderDialog {...ctx} row={dialog.row} />
      ) : (
        <NameDialog {...ctx} row={dialog.row} mode="rename" />
      );
    case "presign":
      return <PresignDialog {...ctx} row={dialog.row} />;
    case "versions":
      return (
        <VersionsDialog
          calls={ctx.options.calls}
          bucket={ctx.options.bucket}
          objectKey={dialog.row.Key}
          onClose={ctx.onClose}
          onChanged={ctx.options.onChanged}
          downloadTo={(key, path, versionId) =>
            ctx.downloadTo(key, path, 0, versionId)
          }
        />
      );
  }
}

function Frame(props: {
  title: string;
  description?: ReactNode;
  onClose: () => void;
  busy?: boolean;
  children?: ReactNode;
  footer: ReactNode;
}) {
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && !props.busy && props.onClose()}
      title={props.title}
      description={props.description}
      footer={props.footer}
    >
      {props.children}
    </Dialog>
  );
}

// The dialog's action, busy while it runs; a failure is a toast under `failTitle`.
function useBusyAction(failTitle: string) {
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (error) {
      toastError(failTitle, error);
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}

// Cancel plus the dialog's one action, which spins while it runs.
function CancelAnd(props: {
  onClose: () => void;
  onRun: () => void;
  busy: boolean;
  disabled?: boolean;
  destructive?: boolean;
  cancelDisabled?: boolean;
  children: ReactNode;
}) {
  return (
    <>
      <Button
        variant="outline"
        onClick={props.onClose}
        disabled={props.cancelDisabled ?? props.busy}
      >
        Cancel
      </Button>
      <Button
        variant={props.destructive ? "destructive" : undefined}
        onClick={props.onRun}
        disabled={props.disabled ?? props.busy}
      >
        {props.busy ? <Spinner size={12} /> : null} {props.children}
      </Button>
    </>
  );
}

function Field(props: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  onEnter?: () => void;
  problem?: string | null;
  type?: string;
  min?: number;
  max?: number;
}) {
  return (
    <label className="grid gap-1 text-sm">
      {props.label}
      <Input
        {...NO_AUTOFILL}
        autoFocus
        type={props.type}
        min={props.min}
        max={props.max}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && props.onEnter) {
            e.preventDefault();
            props.onEnter();
          }
        }}
      />
      {props.problem ? (
        <span className="text-xs text-destructive">{props.problem}</span>
      ) : null}
    </label>
  );
}

function CreateFolderDialog({ options, onClose }: Ctx) {
  const { calls, bucket, prefix, onChanged } = options;
  const [name, setName] = useState("");
  const { busy, run } = useBusyAction("Failed to create folder");
  const problem = name === "" ? null : folderNameProblem(name);
  const valid = name !== "" && problem === null;
  const create = async () => {
    if (!valid || busy) return;
    const confirmed = await confirmDialog({
      title: "Create folder",
      okLabel: "Create",
      message: `Create the folder "${name}/" in s3://${bucket}/${prefix}?`,
    }).catch(() => false);
    if (!confirmed) return;
    await run(async () => {
      await calls.createFolder(bucket, `${prefix}${name}/`);
      onChanged();
      setName("");
      onClose();
      toast({
        title: "Folder created",
        description: "Folder created successfully",
      });
    });
  };
  return (
    <Frame
      title="Create Folder"
      description={`Create a new folder in ${prefix || "root"}`}
      onClose={onClose}
      busy={busy}
      footer={
        <CancelAnd
          onClose={onClose}
          onRun={() => void create()}
          busy={busy}
          disabled={!valid || busy}
        >
          Create
        </CancelAnd>
      }
    >
      <Field
        label="Folder name"
        value={name}
        onChange={setName}
        onEnter={() => void create()}
        problem={problem}
      />
    </Frame>
  );
}

function DeleteDialog({ options, onClose, row }: Ctx & { row: ObjectRow }) {
  const { calls, bucket, onChanged } = options;
  const folder = isFolderRow(row);
  const [progress, setProgress] = useState<{
    status: "idle" | "deleting" | "complete";
    current: number;
    total: number;
  }>({ status: "idle", current: 0, total: 0 });
  const busy = progress.status === "deleting";
  const run = async () => {
    setProgress({ status: "deleting", current: 0, total: 0 });
    try {
      let count = 1;
      if (folder) {
        count = (await calls.deleteFolder(bucket, row.Key)).deleted_count;
        setProgress({ status: "complete", current: count, total: count });
      } else {
        await calls.deleteObject(bucket, row.Key);
        options.forgetSelected([row.Key]);
      }
      onChanged();
      onClose();
      toast({
        title: "Deleted successfully",
        description: `Deleted ${count} item(s)`,
      });
    } catch (error) {
      setProgress({ status: "idle", current: 0, total: 0 });
      toastError("Delete failed", error);
    }
  };
  return (
    <Frame
      title={`Delete ${folder ? "Folder" : "File"}`}
      description={
        folder
          ? `This will delete the folder "${row.Key}" and ALL its contents. This action cannot be undone.`
          : `Are you sure you want to delete "${row.Key}"?`
      }
      onClose={onClose}
      busy={busy}
      footer={
        <CancelAnd
          onClose={onClose}
          onRun={() => void run()}
          busy={busy}
          destructive
        >
          Delete
        </CancelAnd>
      }
    >
      {folder && progress.status !== "idle" ? (
        <div className="grid gap-1 text-sm">
          <span>
            {progress.status === "complete"
              ? `Deleting... ${progress.current} / ${progress.total}`
              : "Deleting..."}
          </span>
          <span className="h-1.5 overflow-hidden rounded bg-muted">
            <span
              className={
                progress.status === "complete"
                  ? "block h-full w-full bg-primary"
                  : "block h-full w-1/3 animate-pulse bg-primary"
              }
            />
          </span>
        </div>
      ) : null}
    </Frame>
  );
}

function DeleteManyDialog({
  options,
  onClose,
  keys,
}: Ctx & { keys: string[] }) {
  const { calls, bucket, onChanged, clearSelection } = options;
  const { busy, run: runBusy } = useBusyAction("Delete failed");
  const run = () =>
    runBusy(async () => {
      await calls.deleteObjects(bucket, keys);
      clearSelection();
      onChanged();
      onClose();
      toast({
        title: "Deleted successfully",
        description: `Deleted ${keys.length} file(s)`,
      });
    });
  return (
    <Frame
      title={`Delete ${keys.length} Items`}
      description={`Are you sure you want to delete ${keys.length} selected items? This action cannot be undone.`}
      onClose={onClose}
      busy={busy}
      footer={
        <CancelAnd
          onClose={onClose}
          onRun={() => void run()}
          busy={busy}
          destructive
        >
          Delete All
        </CancelAnd>
      }
    />
  );
}

function useSubfolders(
  conn: string,
  calls: S3Calls,
  bucket: string,
  prefix: string,
) {
  return useQuery({
    queryKey: ["s3_list_objects", conn, bucket, "move", prefix],
    queryFn: async () => {
      const page = await calls.listObjects({
        bucket,
        ...(prefix ? { prefix } : {}),
        max_keys: 100,
      });
      return page.objects.filter((o) => o.is_folder || o.key.endsWith("/"));
    },
    staleTime: 10_000,
  });
}

function MoveDialog({ options, onClose, rows }: Ctx & { rows: ObjectRow[] }) {
  const { calls, bucket, onChanged, clearSelection } = options;
  const [browse, setBrowse] = useState(options.prefix);
  const [busy, setBusy] = useState(false);
  const folders = useSubfolders(options.service.conn, calls, bucket, browse);
  const what =
    rows.length === 1
      ? lastSegment(rows[0].Key)
      : `${rows.length} selected objects`;

  const move = async () => {
    const destination = normalizeFolder(browse);
    const keys = keysToMove(
      rows.map((r) => r.Key),
      destination,
    );
    if (keys.length === 0) {
      toast({
        title: "No change",
        description: "Everything selected is already in that folder.",
      });
      onClose();
      return;
    }
    const confirmed = await confirmDialog({
      title: "Move objects",
      okLabel: "Move",
      message: paragraphs(
        `Move ${keys.length === 1 ? `"${keys[0]}"` : `${keys.length} objects`} to s3://${bucket}/${destination}?`,
        "Each object is copied, then the original is deleted.",
      ),
    }).catch(() => false);
    if (!confirmed) return;
    setBusy(true);
    for (const key of keys) {
      const target = destination + lastSegment(key);
      try {
        if (target === key) throw "Source and destination are the same";
        await calls.moveObject(bucket, key, target);
        options.forgetSelected([key]);
        onChanged();
        onClose();
        toast({
          title: "File moved",
          description: `File moved from ${key} to ${target}`,
        });
      } catch (error) {
        toast({
          title: "Move failed",
          description: changeErrorText(error),
          variant: "destructive",
        });
      }
    }
    setBusy(false);
    clearSelection();
  };

  const crumbs = crumbsFor(browse);
  return (
    <Frame
      title="Move File"
      description={`Select a destination folder for ${what}`}
      onClose={onClose}
      busy={busy}
      footer={
        <CancelAnd onClose={onClose} onRun={() => void move()} busy={busy}>
          Move Here
        </CancelAnd>
      }
    >
      <nav
        aria-label="Destination path"
        className="mb-2 flex flex-wrap items-center gap-1 text-sm"
      >
        {crumbs.map((c, i) => (
          <span key={c.prefix} className="flex items-center gap-1">
            {i > 0 ? (
              <ChevronRight size={12} className="text-muted-foreground" />
            ) : null}
            <button
              type="button"
              className="rounded px-1 hover:bg-muted"
              onClick={() => setBrowse(c.prefix)}
            >
              {i === 0 ? bucket : c.name}
            </button>
          </span>
        ))}
      </nav>
      <ul
        aria-label="Subfolders"
        className="grid max-h-64 gap-0.5 overflow-auto rounded border border-border p-1 text-sm"
      >
        {folders.isPending ? (
          <li className="flex items-center gap-2 p-2 text-muted-foreground">
            <Spinner size={12} /> Loading…
          </li>
        ) : folders.isError ? (
          <li className="p-2 text-destructive">{errorText(folders.error)}</li>
        ) : folders.data.length === 0 ? (
          <li className="p-2 text-muted-foreground">No subfolders</li>
        ) : (
          folders.data.map((f) => (
            <li key={f.key}>
              <button
                type="button"
                className="flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-muted"
                onClick={() => setBrowse(f.key)}
              >
                <Folder size={14} className="text-amber-600" />
                {displayName(f.key, browse)}
              </button>
            </li>
          ))
        )}
      </ul>
    </Frame>
  );
}

function NameDialog({
  options,
  onClose,
  row,
  mode,
}: Ctx & { row: ObjectRow; mode: "clone" | "rename" }) {
  const { calls, bucket, onChanged } = options;
  const name = lastSegment(row.Key);
  const [value, setValue] = useState(mode === "clone" ? cloneName(name) : name);
  const [busy, setBusy] = useState(false);
  const clone = mode === "clone";
  const run = async () => {
    const fresh = value.trim();
    if (fresh === "" || busy) return;
    const target = folderOf(row.Key) + fresh;
    const failTitle = clone ? "Clone failed" : "Rename failed";
    if (target === row.Key) {
      toast({
        title: failTitle,
        description: "Source and destination are the same",
        variant: "destructive",
      });
      return;
    }
    const confirmed = await confirmDialog(
      clone
        ? {
            title: "Clone object",
            okLabel: "Clone",
            message: paragraphs(
              `Copy "${row.Key}" to "${target}"?`,
              "An object already at that key is overwritten.",
            ),
          }
        : {
            title: "Rename object",
            okLabel: "Rename",
            message: paragraphs(
              `Rename "${row.Key}" to "${target}"?`,
              "S3 has no rename: the object is copied to the new key, then the original is deleted.",
            ),
          },
    ).catch(() => false);
    if (!confirmed) return;
    setBusy(true);
    try {
      if (clone) await calls.copyObject(bucket, row.Key, target);
      else {
        await calls.moveObject(bucket, row.Key, target);
        options.forgetSelected([row.Key]);
      }
      onChanged();
      onClose();
      toast(
        clone
          ? { title: "File cloned", description: "File cloned successfully" }
          : { title: "File renamed", description: "File renamed successfully" },
      );
    } catch (error) {
      toast({
        title: failTitle,
        description: changeErrorText(error),
        variant: "destructive",
      });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Frame
      title={clone ? "Clone File" : "Rename File"}
      description={clone ? `Create a copy of ${name}` : `Rename ${name}`}
      onClose={onClose}
      busy={busy}
      footer={
        <CancelAnd
          onClose={onClose}
          onRun={() => void run()}
          busy={busy}
          disabled={busy || value.trim() === ""}
        >
          {clone ? "Clone" : "Rename"}
        </CancelAnd>
      }
    >
      <Field
        label="New Filename"
        value={value}
        onChange={setValue}
        onEnter={() => void run()}
      />
    </Frame>
  );
}

type RenameStatus = "idle" | "listing" | "copying" | "deleting" | "complete";

// Every object key under `prefix`, folder by folder, depth first.
async function allKeysUnder(
  calls: S3Calls,
  bucket: string,
  prefix: string,
): Promise<string[]> {
  const keys: string[] = [];
  const stack = [prefix];
  while (stack.length > 0) {
    const current = stack.pop()!;
    let token: string | undefined;
    do {
      const page = await calls.listObjects({
        bucket,
        prefix: current,
        max_keys: 1000,
        ...(token ? { continuation_token: token } : {}),
      });
      for (const o of page.objects) {
        if (o.is_folder || o.key.endsWith("/")) {
          if (o.key !== current) stack.push(o.key);
        } else keys.push(o.key);
      }
      token = page.next_continuation_token ?? undefined;
    } while (token);
  }
  return keys;
}

function RenameFolderDialog({
  options,
  onClose,
  row,
}: Ctx & { row: ObjectRow }) {
  const { calls, bucket, onChanged } = options;
  const source = normalizeFolder(row.Key);
  const [name, setName] = useState(lastSegment(source));
  const [progress, setProgress] = useState<{
    status: RenameStatus;
    processed: number;
    total: number;
  }>({ status: "idle", processed: 0, total: 0 });
  const busy = progress.status !== "idle" && progress.status !== "complete";
  const target = renameFolderTarget(source, name.trim());
  const problem = "error" in target ? target.error : null;

  const run = async () => {
    if ("error" in target || busy) return;
    const prefix = target.prefix;
    const confirmed = await confirmDialog({
      title: "Rename folder",
      okLabel: "Rename",
      message: paragraphs(
        `Rename the folder "${source}" to "${name.trim()}"?`,
        "Every object under it is copied to the new prefix, then the originals are deleted.",
      ),
    }).catch(() => false);
    if (!confirmed) return;
    try {
      setProgress({ status: "listing", processed: 0, total: 0 });
      const keys = await allKeysUnder(calls, bucket, source);
      setProgress({ status: "copying", processed: 0, total: keys.length });
      for (let i = 0; i < keys.length; i += 10) {
        const group = keys.slice(i, i + 10);
        await Promise.all(
          group.map((key) =>
            calls.moveObject(bucket, key, prefix + key.slice(source.length)),
          ),
        );
        setProgress({
          status: "copying",
          processed: Math.min(keys.length, i + group.length),
          total: keys.length,
        });
      }
      setProgress({
        status: "deleting",
        processed: keys.length,
        total: keys.length,
      });
      await calls.deleteFolder(bucket, source);
      setProgress({
        status: "complete",
        processed: keys.length,
        total: keys.length,
      });
      onChanged();
      toast({
        title: "Folder Renamed",
        description: `Moved ${keys.length} files to "${prefix}"`,
      });
    } catch (error) {
      onChanged();
      setProgress({ status: "idle", processed: 0, total: 0 });
      toast({
        title: "Rename failed",
        description: changeErrorText(error),
        variant: "destructive",
      });
    }
  };

  const status =
    progress.status === "listing"
      ? "Listing files..."
      : progress.status === "copying"
        ? `Moving files... ${progress.processed} of ${progress.total}`
        : progress.status === "deleting"
          ? "Cleaning up..."
          : progress.status === "complete"
            ? `Renamed ${progress.total} files`
            : null;

  return (
    <Frame
      title="Rename Folder"
      description="Enter a new name for the folder. All files in this folder will be moved."
      onClose={onClose}
      busy={busy}
      footer={
        progress.status === "complete" ? (
          <Button onClick={onClose}>Close</Button>
        ) : (
          <CancelAnd
            onClose={onClose}
            onRun={() => void run()}
            busy={busy}
            disabled={busy || problem !== null}
          >
            Rename
          </CancelAnd>
        )
      }
    >
      <div className="grid gap-2">
        <Field
          label="New folder name"
          value={name}
          onChange={setName}
          onEnter={() => void run()}
          problem={name.trim() === lastSegment(source) ? null : problem}
        />
        {status ? (
          <div role="status" className="text-sm">
            {status}
          </div>
        ) : null}
      </div>
    </Frame>
  );
}

function PresignDialog({ options, onClose, row }: Ctx & { row: ObjectRow }) {
  const { calls, bucket } = options;
  const [text, setText] = useState("10");
  const [url, setUrl] = useState<{ link: string; minutes: number } | null>(
    null,
  );
  const { busy, run } = useBusyAction("Failed to generate URL");
  const minutes = minutesOf(text);
  const name = lastSegment(row.Key);
  const generate = async () => {
    if (minutes < 1) {
      toast({
        title: "Failed to generate URL",
        description: "The expiration must be at least 1 minute.",
        variant: "destructive",
      });
      return;
    }
    await run(async () => {
      const link = await calls.presignedUrl(
        bucket,
        row.Key,
        Math.round(minutes * 60),
      );
      setUrl({ link, minutes });
      toast({
        title: "URL Generated",
        description: "Presigned URL generated successfully",
      });
    });
  };
  const field = (
    <Field
      label="Expiration (minutes)"
      type="number"
      min={1}
      max={10080}
      value={text}
      onChange={setText}
      onEnter={() => void generate()}
    />
  );
  return (
    <Frame
      title="Generate Presigned URL"
      description={`Create a temporary access link for ${name}`}
      onClose={onClose}
      footer={
        url ? (
          <Button onClick={onClose}>Close</Button>
        ) : (
          <CancelAnd
            onClose={onClose}
            onRun={() => void generate()}
            busy={busy}
            cancelDisabled={false}
          >
            Generate URL
          </CancelAnd>
        )
      }
    >
      {url ? (
        <div className="grid gap-2 text-sm">
          <div className="flex items-center gap-2 font-medium">
            Presigned URL
            <CopyButton text={url.link} title="Copy presigned URL" />
          </div>
          <code
            aria-label="Presigned URL"
            className="block max-h-28 overflow-auto break-all rounded bg-muted p-2 text-xs"
          >
            {url.link}
          </code>
          <p className="text-muted-foreground">
            This URL is valid for {url.minutes} minutes.
          </p>
          {field}
          <div>
            <Button
              size="sm"
              variant="outline"
              onClick={() => void generate()}
              disabled={busy}
            >
              Regenerate URL
            </Button>
          </div>
        </div>
      ) : (
        <div className="grid gap-1 text-sm">
          {field}
          <p className="text-muted-foreground">
            Link will expire after {minutes} minutes.
          </p>
        </div>
      )}
    </Frame>
  );
}
