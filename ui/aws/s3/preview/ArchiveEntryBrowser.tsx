import { ArrowLeft, File, Folder, Lock, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Input } from "../../../lib/components/Input";
import { formatBytes } from "../../../lib/format";
import {
  archiveRows,
  emptyText,
  entryContent,
  parentPrefix,
  readFailure,
  truncatedText,
} from "./archiveLogic";
import type { ArchiveEntry, EntryContent } from "./archiveLogic";
import { CodeEditor } from "./CodeEditor";
import type { ReadEntry } from "./types";

const EncryptedMark = () => (
  <Lock
    size={12}
    aria-label="Encrypted"
    role="img"
    className="inline text-amber-600"
  />
);

export type ArchiveEntryBrowserProps = {
  entries: ArchiveEntry[];
  error?: string;
  truncated?: boolean;
  totalEntries?: number;
  readEntry?: ReadEntry;
  entryMaxBytes?: number;
  syntaxFor?: (name: string) => string;
};

export function ArchiveEntryBrowser({
  entries,
  error,
  truncated,
  totalEntries,
  readEntry,
  entryMaxBytes,
  syntaxFor = () => "Plain text",
}: ArchiveEntryBrowserProps) {
  const [prefix, setPrefix] = useState("");
  const [filter, setFilter] = useState("");
  const [openEntry, setOpenEntry] = useState<ArchiveEntry | null>(null);
  const [password, setPassword] = useState<string | undefined>(undefined);
  // A new listing starts over: the password belongs to the archive it was typed for.
  useEffect(() => {
    setPrefix("");
    setFilter("");
    setOpenEntry(null);
    setPassword(undefined);
  }, [entries]);
  const rows = useMemo(
    () => archiveRows(entries, prefix, filter),
    [entries, prefix, filter],
  );
  const filtering = filter.trim() !== "";

  if (openEntry && readEntry) {
    return (
      <ArchiveEntryViewer
        entry={openEntry}
        password={password}
        onPassword={setPassword}
        readEntry={readEntry}
        entryMaxBytes={entryMaxBytes}
        syntax={syntaxFor(openEntry.name)}
        onBack={() => setOpenEntry(null)}
      />
    );
  }

  const segments = prefix.split("/").filter(Boolean);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      {error ? (
        <div
          role="alert"
          className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm"
        >
          {error}
        </div>
      ) : null}
      <div className="flex items-center gap-2">
        <div className="relative w-80">
          <Input
            aria-label="Find in the whole archive"
            placeholder="Find in the whole archive…"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          {filter !== "" ? (
            <button
              type="button"
              aria-label="Clear the filter"
              title="Clear the filter"
              onClick={() => setFilter("")}
              className="absolute right-1 top-1/2 -translate-y-1/2 rounded p-1 hover:bg-muted"
            >
              <X size={14} />
            </button>
          ) : null}
        </div>
        {filtering ? (
          <span role="status" className="text-sm text-muted-foreground">
            {rows.length} {rows.length === 1 ? "match" : "matches"}
          </span>
        ) : (
          <nav
            aria-label="Archive folder"
            className="flex items-center gap-0.5 text-sm"
          >
            <button
              type="button"
              className="rounded px-1 hover:bg-muted"
              onClick={() => setPrefix("")}
            >
              /
            </button>
            {segments.map((s, i) => (
              <span key={i} className="flex items-center gap-0.5">
                <button
                  type="button"
                  className={
                    i === segments.length - 1
                      ? "rounded px-1 font-bold hover:bg-muted"
                      : "rounded px-1 hover:bg-muted"
                  }
                  onClick={() =>
                    setPrefix(segments.slice(0, i + 1).join("/") + "/")
                  }
                >
                  {s}
                </button>
                /
              </span>
            ))}
          </nav>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto rounded-md border border-border">
        <table className="w-full text-sm">
          <thead className="sticky top-0 bg-card text-left text-xs text-muted-foreground">
            <tr>
              <th className="px-3 py-1.5">Name</th>
              <th className="px-3 py-1.5">Size</th>
              <th className="px-3 py-1.5">Compressed</th>
              <th className="px-3 py-1.5">Modified</th>
            </tr>
          </thead>
          <tbody>
            {prefix !== "" && !filtering ? (
              <tr
                className="cursor-pointer hover:bg-muted"
                onClick={() => setPrefix(parentPrefix(prefix))}
              >
                <td className="px-3 py-1" colSpan={4}>
                  <button type="button" className="flex items-center gap-1.5">
                    <ArrowLeft size={14} /> ..
                  </button>
                </td>
              </tr>
            ) : null}
            {rows.map((row) => {
              const e = row.entry;
              const action = row.folder
                ? () => setPrefix(row.path)
                : readEntry && e
                  ? () => setOpenEntry(e)
                  : undefined;
              return (
                <tr
                  key={row.path}
                  className={
                    action ? "cursor-pointer hover:bg-muted" : undefined
                  }
                  onClick={action}
                >
                  <td className="px-3 py-1">
                    {action ? (
                      <button
                        type="button"
                        title={row.folder ? undefined : "Open this entry"}
                        className="flex items-center gap-1.5 text-left"
                      >
                        {row.folder ? <Folder size={14} /> : <File size={14} />}
                        {row.name}
                        {e?.encrypted ? <EncryptedMark /> : null}
                      </button>
                    ) : (
                      <span
                        title={row.path}
                        className="flex items-center gap-1.5"
                      >
                        <File size={14} />
                        {row.name}
                        {e?.encrypted ? <EncryptedMark /> : null}
                      </span>
                    )}
                  </td>
                  <td className="px-3 py-1 tabular-nums">
                    {row.folder ? "—" : formatBytes(e?.size ?? 0)}
                  </td>
                  <td className="px-3 py-1 tabular-nums">
                    {row.folder || !e?.compressed_size
                      ? "—"
                      : formatBytes(e.compressed_size)}
                  </td>
                  <td className="px-3 py-1">
                    {row.folder ? "" : e?.modified || "—"}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {rows.length === 0 ? (
          <p className="p-4 text-center text-sm text-muted-foreground">
            {emptyText(filter, entries.length)}
          </p>
        ) : null}
      </div>
      {truncated ? (
        <p className="text-xs text-muted-foreground">
          {truncatedText(entries.length, totalEntries)}
        </p>
      ) : null}
    </div>
  );
}

export type ArchiveEntryViewerProps = {
  entry: ArchiveEntry;
  password?: string;
  onPassword: (password: string) => void;
  readEntry: ReadEntry;
  entryMaxBytes?: number;
  syntax: string;
  onBack: () => void;
};

type ViewState =
  | { state: "reading" }
  | { state: "shown"; content: EntryContent; url?: string }
  | { state: "password"; wrong: boolean }
  | { state: "error"; message: string };

export function ArchiveEntryViewer({
  entry,
  password,
  onPassword,
  readEntry,
  entryMaxBytes,
  syntax,
  onBack,
}: ArchiveEntryViewerProps) {
  const [view, setView] = useState<ViewState>({ state: "reading" });
  const [typed, setTyped] = useState("");
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    let url: string | undefined;
    setView({ state: "reading" });
    readEntry(entry.name, password).then(
      (bytes) => {
        if (!live) return;
        const content = entryContent(entry, bytes, entryMaxBytes);
        if (content.kind === "image") {
          url = URL.createObjectURL(
            new Blob([bytes as BlobPart], { type: content.mediaType }),
          );
        }
        setView({ state: "shown", content, url });
      },
      (error: unknown) => {
        if (!live) return;
        const failure = readFailure(error);
        setView(
          failure.kind === "password"
            ? { state: "password", wrong: failure.wrong }
            : { state: "error", message: failure.message },
        );
      },
    );
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [entry, password, attempt, readEntry, entryMaxBytes]);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex items-center gap-2 text-sm">
        <Button variant="outline" size="sm" onClick={onBack}>
          <ArrowLeft size={14} /> Entries
        </Button>
        <span className="font-medium">{entry.name}</span>
        <span className="text-muted-foreground">{formatBytes(entry.size)}</span>
        {entry.encrypted ? <EncryptedMark /> : null}
      </div>
      {view.state === "reading" ? (
        <p className="text-sm text-muted-foreground">Extracting…</p>
      ) : null}
      {view.state === "error" ? (
        <div
          role="alert"
          className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm"
        >
          {view.message}
        </div>
      ) : null}
      {view.state === "password" ? (
        <form
          className="max-w-md space-y-2 rounded-md border border-border p-4"
          onSubmit={(e) => {
            e.preventDefault();
            if (typed === "") return;
            onPassword(typed);
            // The same password typed again must still read again.
            setAttempt((a) => a + 1);
          }}
        >
          <p className="font-medium">This entry is encrypted</p>
          <p className="text-sm text-muted-foreground">
            Enter the archive's password to preview it. It is kept for the other
            entries of this archive and never stored.
          </p>
          {view.wrong ? (
            <p role="alert" className="text-sm text-destructive">
              That password is not right for this entry.
            </p>
          ) : null}
          <Input
            type="password"
            aria-label="Password"
            placeholder="Password"
            autoComplete="off"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
          />
          <Button type="submit" disabled={typed === ""}>
            Unlock
          </Button>
        </form>
      ) : null}
      {view.state === "shown" && view.content.kind === "image" ? (
        <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto">
          <img
            src={view.url}
            alt={entry.name}
            className="max-h-full max-w-full object-contain"
          />
        </div>
      ) : null}
      {view.state === "shown" && view.content.kind === "text" ? (
        <>
          {view.content.cutNote ? (
            <p className="text-xs text-muted-foreground">
              {view.content.cutNote}
            </p>
          ) : null}
          <CodeEditor
            value={view.content.text}
            wrap
            syntax={syntax}
            label="Entry content"
          />
        </>
      ) : null}
      {view.state === "shown" && view.content.kind === "binary" ? (
        <p className="text-sm text-muted-foreground">{view.content.message}</p>
      ) : null}
    </div>
  );
}
