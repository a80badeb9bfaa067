import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PathPromptHost } from "../../lib/components/PathPromptHost";
import { Toaster } from "../../lib/components/Toaster";
import { TooltipProvider } from "../../lib/components/Tooltip";
import { initIpc } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import "../../shell/index.css";

type Pod = { name: string; namespace: string; restarts: number; note: string };

const rows: Pod[] = [
  { name: "pod-9", namespace: "prod", restarts: 9, note: "plain" },
  { name: "pod-10", namespace: "dev", restarts: 10, note: "has, comma" },
  { name: "pod-1", namespace: "prod", restarts: -1, note: "unknown restarts" },
  { name: "api", namespace: "kube-system", restarts: 0, note: 'say "hi"' },
];

const columns: ResourceColumn<Pod>[] = [
  {
    key: "name",
    header: "Name",
    width: 180,
    value: (r) => r.name,
    required: true,
  },
  {
    key: "namespace",
    header: "Namespace",
    width: 140,
    value: (r) => r.namespace,
  },
  {
    key: "restarts",
    header: "Restarts",
    width: 100,
    value: (r) => r.restarts,
    align: "right",
  },
  {
    key: "note",
    header: "Note",
    width: 180,
    value: (r) => r.note,
    defaultHidden: true,
  },
];

initIpc();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <TooltipProvider>
      <div className="p-6">
        <ResourceTable
          layoutKey="pods"
          layoutNamespace="harness"
          label="Pods"
          columns={columns}
          rows={rows}
          namespaces={["dev", "kube-system", "prod"]}
          fillRemaining={false}
        />
      </div>
      <Toaster />
      <PathPromptHost />
    </TooltipProvider>
  </StrictMode>,
);
