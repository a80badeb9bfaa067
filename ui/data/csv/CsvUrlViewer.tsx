import { useMemo } from "react";
import type { ComponentType, ReactNode } from "react";
import { CsvViewerBody, OpeningView } from "./CsvViewer";
import type { Source, ViewerActions } from "./types";
import { useCsvFile } from "./useCsvFile";
import { useCsvFilter } from "./useCsvFilter";
import { useViewerDialogs } from "./useViewerDialogs";

export type CsvUrlViewerProps = {
  url: string;
  onActionsChange?: (actions: ViewerActions | null) => void;
};

// The read-only viewer the object preview mounts for a CSV or TSV link.
export function CsvUrlViewer({ url, onActionsChange }: CsvUrlViewerProps) {
  const source = useMemo<Source>(() => ({ kind: "url", url }), [url]);
  const { result, update } = useCsvFile(source);
  const file = result.state === "open" ? result.file : null;
  const dialogs = useViewerDialogs(url, file !== null, onActionsChange);
  const filter = useCsvFilter(file, dialogs.setNotice);

  if (!file) return <OpeningView result={result} />;
  return (
    <CsvViewerBody
      file={file}
      update={update}
      filter={filter}
      notice={dialogs.notice}
      onDismissNotice={() => dialogs.setNotice(null)}
      exportOpen={dialogs.exportOpen}
      setExportOpen={dialogs.setExportOpen}
      statusOpen={dialogs.statusOpen}
      setStatusOpen={dialogs.setStatusOpen}
    />
  );
}

export type RemoteTableSource = { kind: string; url?: string };

// The tabular pane previews links only.
export function RemoteOnly({
  source,
  children,
}: {
  source: RemoteTableSource;
  children: (url: string) => ReactNode;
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
  return <>{children(source.url)}</>;
}

// A viewer of the file-viewer dispatcher for a tabular source: only links are previewed.
export function RemoteSourceViewer({
  source,
  onActionsChange,
  viewer: Viewer,
}: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
  viewer: ComponentType<CsvUrlViewerProps>;
}) {
  return (
    <RemoteOnly source={source}>
      {(url) => <Viewer url={url} onActionsChange={onActionsChange} />}
    </RemoteOnly>
  );
}

// The file-viewer dispatcher's CSV branch.
export function CsvSourceViewer(props: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
}) {
  return <RemoteSourceViewer {...props} viewer={CsvUrlViewer} />;
}
