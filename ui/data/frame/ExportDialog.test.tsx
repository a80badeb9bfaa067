import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: string[] = [];
let finish: (() => void) | null = null;

vi.mock("../../lib/dialogs", () => ({
  saveDialog: vi.fn(async () => "/tmp/out"),
}));
vi.mock("../../lib/ipc", () => ({
  Channel: class {
    close() {}
  },
  errorText: (e: unknown) => String(e),
  invoke: vi.fn(async (name: string) => {
    calls.push(name);
    if (name.endsWith("_suggest_filename")) return "out";
    if (name.endsWith("_export"))
      return new Promise<null>((resolve) => (finish = () => resolve(null)));
    return null;
  }),
}));

import { CSV_KIND } from "../csv/csvKind";
import { JSONL_KIND } from "../jsonl/types";
import { PARQUET_KIND } from "../parquet/parquetKind";
import { ExportDialog } from "./ExportDialog";
import type { TableKind } from "./tableKind";
import type { TableFile } from "./types";

const file = {
  id: "f1",
  name: "f",
  numRows: 10,
  columns: [{ name: "a" }, { name: "b" }],
  suggestedPageRows: 50,
  avgRecordBytes: 10,
  hasHeader: true,
  preview: false,
} as unknown as TableFile;

beforeEach(() => {
  calls.length = 0;
  finish = null;
});

// [case, kind, a step before Export, the Stop button's label or null for a copy that cannot stop]
const CASES: [
  string,
  TableKind<{ matches: number }, unknown>,
  (() => void) | null,
  string | null,
][] = [
  ["a whole CSV file as CSV is a direct copy", CSV_KIND as never, null, null],
  [
    "a whole JSON Lines file as JSON Lines is a direct copy",
    JSONL_KIND as never,
    null,
    null,
  ],
  [
    "CSV without its header row is written row by row",
    CSV_KIND as never,
    () => fireEvent.click(screen.getByLabelText("Include a header row")),
    "Stop",
  ],
  [
    "JSON Lines as CSV is written row by row",
    JSONL_KIND as never,
    () =>
      fireEvent.change(screen.getByLabelText("Format"), {
        target: { value: "csv" },
      }),
    "Stop",
  ],
  ["Parquet is written row by row", PARQUET_KIND as never, null, "Cancel"],
];

describe("stopping a running export (Issue64)", () => {
  it.each(CASES)("%s", async (_name, kind, before, stop) => {
    render(
      <ExportDialog
        open
        file={file}
        shownColumns={[0, 1]}
        matches={null}
        onClose={() => undefined}
        kind={kind}
      />,
    );
    before?.();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await screen.findByLabelText("Export progress");
    if (stop === null) {
      expect(
        screen.getByText("The copy runs to its end; it cannot be stopped."),
      ).toBeTruthy();
      expect(screen.queryByRole("button", { name: /Stop|Cancel/ })).toBeNull();
    } else {
      expect(screen.queryByText(/cannot be stopped/)).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: stop }));
      expect(calls.at(-1)).toMatch(/_export_cancel$/);
    }
    await act(async () => finish?.());
    // Once it has ended, the dialog's own buttons are back.
    expect(screen.getByRole("button", { name: "Export" })).toBeTruthy();
  });
});

describe("an export of a file with unsaved edits (Issue69)", () => {
  it.each([
    ["CSV as CSV", CSV_KIND as never],
    ["JSON Lines as JSON Lines", JSONL_KIND as never],
  ] as [string, TableKind<{ matches: number }, unknown>][])(
    "%s: streamed with Stop, and the file on disk is said to be unchanged",
    async (_name, kind) => {
      const shown = (edits: boolean) => (
        <ExportDialog
          open
          file={{ ...file, unsavedEdits: edits }}
          shownColumns={[0, 1]}
          matches={null}
          onClose={() => undefined}
          kind={kind}
        />
      );
      const { rerender } = render(shown(false));
      // The format is kept between openings: start from the file's own.
      fireEvent.change(screen.getByLabelText("Format"), {
        target: { value: kind.export.firstFormat },
      });
      // The same export without edits is the direct copy.
      expect(screen.getByText(/^Exported as a direct copy/)).toBeTruthy();
      expect(screen.queryByText(/still unchanged/)).toBeNull();
      rerender(shown(true));
      expect(
        screen.getByText("The file on disk is still unchanged."),
      ).toBeTruthy();
      expect(screen.queryByText(/direct copy/)).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      await screen.findByLabelText("Export progress");
      expect(screen.queryByText(/cannot be stopped/)).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Stop" }));
      expect(calls.at(-1)).toMatch(/_export_cancel$/);
      await act(async () => finish?.());
    },
  );
});
