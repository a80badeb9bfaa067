import { useEffect, useMemo, useState } from "react";
import { CsvViewerBody, OpeningView } from "./CsvViewer";
import type { Source, ViewerActions } from "./types";
import { useCsvFile } from "./useCsvFile";
import { useCsvFilter } from "./useCsvFilter";

export type CsvUrlViewerProps = {
  url: string;
  onActionsChange?: (actions: ViewerActions | null) => void;
};

// The read-only viewer the object preview mounts for a CSV or TSV link.
export function CsvUrlViewer({ url, onActionsChange }: CsvUrlViewerProps) {
  const source = useMemo<Source>(() => ({ kind: "url", url }), [url]);
  const { result, update } = useCsvFile(source);
  const file = result.state === "open" ? result.file : null;
  const [notice, setNotice] = useState<string | null>(null);
  const filter = useCsvFilter(file, setNotice);
  const [exportOpen, setExportOpen] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);
  const hasFile = file !== null;
  // A new link: the old file's notice and open dialogs do not carry over to it.
  const [forUrl, setForUrl] = useState(url);
  if (forUrl !== url) {
    setForUrl(url);
    setNotice(null);
    setExportOpen(false);
    setStatusOpen(false);
  }

  useEffect(() => {
    if (!onActionsChange) return;
    onActionsChange(
      hasFile
        ? {
            openExport: () => setExportOpen(true),
            openFileStatus: () => setStatusOpen(true),
          }
        : null,
    );
    return () => onActionsChange(null);
  }, [hasFile, onActionsChange]);

  if (!file) return <OpeningView result={result} />;
  return (
    <CsvViewerBody
      file={file}
      update={update}
      filter={filter}
      notice={notice}
      onDismissNotice={() => setNotice(null)}
      exportOpen={exportOpen}
      setExportOpen={setExportOpen}
      statusOpen={statusOpen}
      setStatusOpen={setStatusOpen}
    />
  );
}

export type RemoteTableSource = { kind: string; url?: string };

// The file-viewer dispatcher's CSV branch: only links are previewed.
export function CsvSourceViewer({
  source,
  onActionsChange,
}: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
}) {
  if (source.kind !== "url" || !source.url) {
    return (
      <div
        role="alert"
        className="rounded-md border border-destructive/40 bg-destructive/10 p-4"
      >
        Only remote sources are previewed here.
      </div>
    );
  }
  return <CsvUrlViewer url={source.url} onActionsChange={onActionsChange} />;
}
