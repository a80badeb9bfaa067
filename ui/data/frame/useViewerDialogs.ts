import { useEffect, useState } from "react";
import type { ViewerActions } from "./types";

// A viewer's notice and whether its export and file status dialogs are open.
export interface ViewerDialogs {
  notice: string | null;
  setNotice: (text: string | null) => void;
  exportOpen: boolean;
  setExportOpen: (open: boolean) => void;
  statusOpen: boolean;
  setStatusOpen: (open: boolean) => void;
}

// A URL viewer's notice and its two dialogs, and the actions it hands to the host's toolbar
// while a file is open (null otherwise, and when it goes away).
export function useViewerDialogs(
  url: string,
  hasFile: boolean,
  onActionsChange?: (actions: ViewerActions | null) => void,
): ViewerDialogs {
  const [notice, setNotice] = useState<string | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);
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

  return {
    notice,
    setNotice,
    exportOpen,
    setExportOpen,
    statusOpen,
    setStatusOpen,
  };
}
