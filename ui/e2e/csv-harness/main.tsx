import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { CsvViewerScreen } from "../../data/csv/CsvViewerScreen";
import { PathPromptHost } from "../../lib/components/PathPromptHost";
import { TooltipProvider } from "../../lib/components/Tooltip";
import { initIpc } from "../../lib/ipc";
import "../../shell/index.css";

initIpc();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <TooltipProvider>
      <div className="flex h-screen flex-col p-6">
        <CsvViewerScreen />
      </div>
      <PathPromptHost />
    </TooltipProvider>
  </StrictMode>,
);
