import { fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { describe, expect, it } from "vitest";
import { CSV_KIND } from "../csv/csvKind";
import type { FileInfo } from "../csv/types";
import { JSONL_KIND } from "../jsonl/types";
import { asTable, PARQUET_KIND } from "../parquet/parquetKind";
import type { FileInfo as ParquetFileInfo } from "../parquet/types";
import { ExportDialog } from "./ExportDialog";

const table = {
  id: "f1",
  numRows: 10,
  columns: [{ name: "a" }, { name: "b" }],
  hasHeader: true,
  preview: false,
} as unknown as FileInfo;

const parquet = {
  id: "p1",
  numRows: 10,
  gridColumns: [{ name: "a" }],
} as unknown as ParquetFileInfo;

const noop = () => undefined;

// [dialog, the two boxes' names, their visible labels, whether "to" joins them]
const DIALOGS: [string, () => ReactElement, string[], string[], boolean][] = [
  [
    "CSV",
    () => (
      <ExportDialog
        open
        file={table}
        shownColumns={[0, 1]}
        matches={null}
        onClose={noop}
        kind={CSV_KIND}
      />
    ),
    ["From row", "To row"],
    ["From row", "To row"],
    true,
  ],
  [
    "JSON Lines",
    () => (
      <ExportDialog
        open
        file={table}
        shownColumns={[0, 1]}
        matches={null}
        onClose={noop}
        kind={JSONL_KIND}
      />
    ),
    ["From row", "To row"],
    ["From row", "To row"],
    true,
  ],
  // The Parquet dialog names the boxes "From" and "To (blank = last)".
  [
    "Parquet",
    () => (
      <ExportDialog
        open
        file={asTable(parquet)}
        shownColumns={[0]}
        matches={null}
        onClose={noop}
        kind={PARQUET_KIND}
      />
    ),
    ["From", "To"],
    ["From", "To (blank = last)"],
    false,
  ],
];

describe.each(DIALOGS)(
  "the %s export dialog's row range",
  (_, dialog, names, labels, joined) => {
    it("labels its boxes and joins them", () => {
      render(dialog());
      const range = screen.getByRole("group", {
        name: "Row range (inclusive, 0-based)",
      });
      for (const [i, name] of names.entries()) {
        const box = screen.getByRole("textbox", { name });
        expect(box.closest("label")?.textContent).toBe(labels[i]);
      }
      expect(screen.getByRole("textbox", { name: names[0] })).toHaveProperty(
        "placeholder",
        "0",
      );
      expect(screen.getByRole("textbox", { name: names[1] })).toHaveProperty(
        "placeholder",
        "9",
      );
      expect(
        [...range.querySelectorAll("span")].some((s) => s.textContent === "to"),
      ).toBe(joined);
    });

    it("clears each box with a button titled after it", () => {
      render(dialog());
      for (const name of names) {
        const box = screen.getByRole("textbox", { name });
        const title = `Clear ${name.toLowerCase()}`;
        fireEvent.change(box, { target: { value: "3" } });
        const clear = screen.getByRole("button", { name: title });
        expect(clear.getAttribute("title")).toBe(title);
        fireEvent.click(clear);
        expect(box).toHaveProperty("value", "");
        expect(screen.queryByTitle(title)).toBeNull();
      }
    });
  },
);
