// The actions browser's panels: three resizable columns (the right one split in two) in a wide
// window; stacked, without the preview and details, in a window up to 1023 px wide or where the
// browser's own box is narrower than `LEAST_COLUMNS` (the sidebar open in a 1024 px window
// leaves the services about 95 px, too narrow for their names).
import type { ReactNode } from "react";
import { useRef } from "react";
import { useNarrow, useStacked } from "../iam/IamSplit";
import { ResizablePanels } from "./ResizablePanels";

const LEAST_COLUMNS = 900;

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
  const box = useRef<HTMLDivElement>(null);
  const narrow = useNarrow(box, LEAST_COLUMNS);
  const stacked = useStacked() || narrow;
  return (
    <div ref={box} className="h-full min-h-0">
      {stacked ? (
        <Stacked services={services} actions={actions} selected={selected} />
      ) : (
        <Columns
          services={services}
          actions={actions}
          preview={preview}
          selected={selected}
        />
      )}
    </div>
  );
}

// The services take five whole rows (less in a window too short for them), the collected
// actions what they hold up to an eighth of the window (only the header while empty), and the
// actions between them the rest, so that both lists keep five whole rows at 1024x700.
function Stacked({
  services,
  actions,
  selected,
}: {
  services: ReactNode;
  actions: ReactNode;
  selected: ReactNode;
}) {
  return (
    <div className="flex h-full min-h-0 flex-col gap-1" data-layout="stacked">
      <div className="flex h-[min(12.75rem,30vh)] shrink-0 flex-col [&>*]:min-h-0 [&>*]:flex-1">
        {services}
      </div>
      <div className="flex min-h-0 flex-1 flex-col [&>*]:min-h-0 [&>*]:flex-1">
        {actions}
      </div>
      <div className="flex max-h-[min(12rem,12vh)] shrink-0 flex-col [&>*]:min-h-0">
        {selected}
      </div>
    </div>
  );
}

function Columns({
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
