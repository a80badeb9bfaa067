import { Dialog } from "../../lib/components/Dialog";
import { formatCount, formatSize } from "../csv/format";
import type { FileInfo } from "./types";

export type ParquetFileStatusDialogProps = {
  open: boolean;
  file: FileInfo;
  onClose: () => void;
};

export function fileStatusRows(file: FileInfo): [string, string][] {
  return [
    ["source", file.sourceLabel],
    ["file size", formatSize(file.fileSize)],
    ["rows", formatCount(file.numRows)],
    ["columns", formatCount(file.numColumns)],
    ["row groups", formatCount(file.numRowGroups)],
    ["format version", String(file.version)],
    ["written by", file.createdBy ?? "not recorded"],
    ["compression", file.codecs.length ? file.codecs.join(", ") : "none"],
    [
      "page index",
      file.hasPageIndex
        ? "present — a page is the smallest read"
        : "absent — a whole row group is the smallest read",
    ],
    ["bloom filters", file.hasBloomFilters ? "present" : "absent"],
    ["opened in", `${file.elapsedMs} ms`],
  ];
}

export function ParquetFileStatusDialog({
  open,
  file,
  onClose,
}: ParquetFileStatusDialogProps) {
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={`File status — ${file.name}`}
      className="w-[min(44rem,calc(100vw-2rem))]"
    >
      <table aria-label="File summary" className="w-full text-sm">
        <tbody>
          {fileStatusRows(file).map(([label, value]) => (
            <tr key={label} className="border-b border-border/50">
              <th
                scope="row"
                className="py-1 pr-3 text-left font-normal text-muted-foreground"
              >
                {label}
              </th>
              <td className="whitespace-pre-wrap break-all py-1">{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}
