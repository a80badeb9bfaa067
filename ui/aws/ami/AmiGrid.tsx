import { clsx } from "clsx";
import { CopyButton } from "../../lib/CopyButton";
import type { GridColumn } from "../../shell/kit";
import { GridHeader, ToneBadge, useGridColumns } from "../../shell/kit";
import type { ImageRecord } from "../services";
import { localDate, ownerName, rootText } from "./model";

const COLUMNS: GridColumn[] = [
  { key: "id", width: 210, min: 150 },
  { key: "name", width: 420, min: 120 },
  { key: "arch", width: 72 },
  { key: "platform", width: 96 },
  { key: "state", width: 84 },
  { key: "created", width: 96 },
  { key: "owner", width: 150 },
  { key: "root", width: 64 },
];

const HEADINGS = [
  "AMI ID",
  "Name",
  "Arch",
  "Platform",
  "State",
  "Created",
  "Owner",
  "Root",
  "",
];

export const stateTone = (state: string) =>
  state === "available" ? "emerald" : state === "pending" ? "amber" : "rose";

export type AmiGridProps = {
  images: readonly ImageRecord[];
  onOpen: (id: string) => void;
  onOwner: (owner: string) => void;
};

export function AmiGrid({ images, onOpen, onOwner }: AmiGridProps) {
  const grid = useGridColumns("ami-finder", COLUMNS);
  return (
    <div role="table" aria-label="AMIs" style={{ minWidth: grid.minWidth }}>
      <GridHeader grid={grid}>
        {HEADINGS.map((h, i) => (
          <span key={`${h}-${i}`} className="truncate">
            {h}
          </span>
        ))}
      </GridHeader>
      {images.map((image, index) => {
        const owner = ownerName(image.OwnerId);
        return (
          <div
            role="row"
            key={image.ImageId}
            style={grid.style}
            className={clsx(
              "h-[30px] items-center text-sm",
              index % 2 === 1 && "bg-muted/50",
            )}
          >
            <span
              role="cell"
              className="group flex min-w-0 items-center gap-1 px-2"
            >
              <button
                type="button"
                className="truncate font-mono text-xs text-primary hover:underline"
                onClick={() => onOpen(image.ImageId)}
              >
                {image.ImageId}
              </button>
              <span className="opacity-0 focus-within:opacity-100 group-hover:opacity-100">
                <CopyButton
                  text={image.ImageId}
                  title={`Copy ${image.ImageId}`}
                  iconSize={12}
                />
              </span>
            </span>
            <span
              role="cell"
              className="group flex min-w-0 items-center gap-1 px-2"
            >
              <span className="truncate" title={image.Name || undefined}>
                {image.Name || "—"}
              </span>
              {image.Name ? (
                <span className="opacity-0 focus-within:opacity-100 group-hover:opacity-100">
                  <CopyButton
                    text={image.Name}
                    title="Copy name"
                    iconSize={12}
                  />
                </span>
              ) : null}
            </span>
            <span role="cell" className="truncate px-2 text-xs">
              {image.Architecture}
            </span>
            <span
              role="cell"
              className="truncate px-2 text-xs"
              title={image.PlatformDetails || undefined}
            >
              {image.Platform === "windows" ? "Windows" : "Linux/Unix"}
            </span>
            <span role="cell" className="px-2">
              <ToneBadge tone={stateTone(image.State)}>{image.State}</ToneBadge>
            </span>
            <span
              role="cell"
              className="truncate px-2 text-xs"
              title={image.CreationDate || undefined}
            >
              {localDate(image.CreationDate)}
            </span>
            <span role="cell" className="min-w-0 px-2">
              <button
                type="button"
                className="max-w-full truncate text-xs hover:underline"
                title={`${image.OwnerId}: search this owner`}
                onClick={() => onOwner(image.OwnerId)}
              >
                {owner ?? image.OwnerId}
              </button>
            </span>
            <span role="cell" className="truncate px-2 text-right text-xs">
              {rootText(image)}
            </span>
            <span role="cell" />
          </div>
        );
      })}
    </div>
  );
}
