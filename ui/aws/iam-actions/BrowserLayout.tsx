// The actions browser's panels: three resizable columns (the right one split in two) in a wide
// window; stacked, without the preview and details, in a window up to 1023 px wide.
import type { ReactNode } from "react";
import { useStacked } from "../iam/IamSplit";
import { ResizablePanels } from "./ResizablePanels";

export function BrowserLayout({
  services,
  actions,
  preview,
  selected,
}: {
  services: ReactNode;
  actions: ReactNode;
  preview: ReactNode;
  selected: ReactNode;
}) {
  const stacked = useStacked();
  if (stacked)
    return (
      <div className="flex h-full min-h-0 flex-col gap-2" data-layout="stacked">
        <div className="flex h-48 shrink-0 flex-col [&>*]:min-h-0 [&>*]:flex-1">
          {services}
        </div>
        <div className="flex min-h-0 flex-1 flex-col [&>*]:min-h-0 [&>*]:flex-1">
          {actions}
        </div>
        <div className="flex h-48 shrink-0 flex-col [&>*]:min-h-0 [&>*]:flex-1">
          {selected}
        </div>
      </div>
    );
  const right = (
    <ResizablePanels
      id="iam-actions-browser-right"
      direction="column"
      panels={[
        { node: preview, size: 50, min: 20, label: "preview" },
        { node: selected, size: 50, min: 20, label: "selected actions" },
      ]}
    />
  );
  return (
    <ResizablePanels
      id="iam-actions-browser-v2"
      direction="row"
      panels={[
        { node: services, size: 16, min: 10, max: 30, label: "services" },
        { node: actions, size: 52, min: 30, label: "actions" },
        { node: right, size: 32, min: 20, label: "right column" },
      ]}
    />
  );
}
