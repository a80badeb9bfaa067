// The cluster viewer alone, with the providers the shell gives it.
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AwsSharedCredentialsProvider } from "../../aws/credentials/AwsSharedCredentialsProvider";
import { ClusterViewer } from "../../kubernetes/ClusterViewer";
import { PathPromptHost } from "../../lib/components/PathPromptHost";
import { Toaster } from "../../lib/components/Toaster";
import { TooltipProvider } from "../../lib/components/Tooltip";
import { initIpc } from "../../lib/ipc";
import { createQueryClient } from "../../lib/network";
import "../../shell/index.css";

initIpc();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <AwsSharedCredentialsProvider>
          <div className="p-6">
            <ClusterViewer />
          </div>
          <Toaster />
          <PathPromptHost />
        </AwsSharedCredentialsProvider>
      </TooltipProvider>
    </QueryClientProvider>
  </StrictMode>,
);
