import { FileStatusFrame, SummaryTable } from "../frame/FileStatus";
import { formatCount, formatSize } from "../frame/format";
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
    <FileStatusFrame open={open} name={file.name} onClose={onClose}>
      <SummaryTable
        rows={fileStatusRows(file)}
        caption={false}
        className="w-full text-sm"
      />
    </FileStatusFrame>
  );
}
