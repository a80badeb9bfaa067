import type { FileInfo } from "./types";
import { CSV_KIND } from "./csvKind";
import { CsvViewerBody } from "./CsvViewer";
import {
  OpeningView,
  RemoteSourceViewer,
  useLinkedTable,
} from "../frame/TableViewer";
import type { RemoteTableSource, UrlViewerProps } from "../frame/TableViewer";
import type { ViewerActions } from "../frame/types";

const asTable = (file: FileInfo) => file;

// The read-only viewer the object preview mounts for a CSV or TSV link.
export function CsvUrlViewer({ url, onActionsChange }: UrlViewerProps) {
  const { result, update, info, filter, dialogs } = useLinkedTable(
    CSV_KIND,
    url,
    onActionsChange,
    asTable,
  );
  if (!info) return <OpeningView result={result} />;
  return (
    <CsvViewerBody
      file={info}
      update={update}
      filter={filter}
      dialogs={dialogs}
    />
  );
}

// The file-viewer dispatcher's CSV branch.
export function CsvSourceViewer(props: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
}) {
  return <RemoteSourceViewer {...props} viewer={CsvUrlViewer} />;
}
