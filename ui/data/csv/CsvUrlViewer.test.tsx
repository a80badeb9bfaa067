import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FileInfo } from "./types";

const calls: { name: string; args: Record<string, unknown> }[] = [];
let pendingOpen: ((info: FileInfo) => void) | null = null;
let openFailure: string | null = null;
const channels: ((m: unknown) => void)[] = [];

vi.mock("../../lib/ipc", () => ({
  invoke: (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === "csv_open") {
      if (openFailure) return Promise.reject(openFailure);
      return new Promise((resolve) => (pendingOpen = resolve));
    }
    // Reading the rest runs until the test ends.
    if (name === "csv_prefetch" || name === "csv_prefetch_status")
      return new Promise(() => undefined);
    return Promise.resolve(null);
  },
  errorText: (e: unknown) => String(e),
  Channel: class {
    constructor(handler: (m: unknown) => void) {
      channels.push(handler);
    }
    close() {}
  },
}));

const { CsvSourceViewer, CsvUrlViewer } = await import("./CsvUrlViewer");

const info = (id: string): FileInfo => ({
  id,
  name: "data.csv",
  sourceLabel: "https://h/data.csv",
  fileSize: 100,
  numRows: 2,
  numRecords: 3,
  numBlocks: 1,
  columns: Array.from({ length: 45 }, (_, i) => ({
    index: i,
    name: `c${i}`,
    dataType: "string",
    family: "string",
  })),
  delimiter: ",",
  quote: '"',
  hasHeader: true,
  avgRecordBytes: 33,
  maxRecordBytes: 40,
  suggestedPageRows: 512,
  readOnly: true,
  preview: true,
  remoteTotalBytes: 5000,
  rangeIgnored: false,
  indexMs: 3,
  indexCached: false,
  elapsedMs: 9,
});

const closes = () =>
  calls.filter((c) => c.name === "csv_close").map((c) => c.args.id);

describe("CSV link viewer", () => {
  beforeEach(() => {
    calls.length = 0;
    pendingOpen = null;
    openFailure = null;
    channels.length = 0;
  });

  it("closes a file whose open lands after the viewer went away", async () => {
    const { unmount } = render(<CsvUrlViewer url="https://h/data.csv" />);
    expect(screen.getByText("Opening…")).toBeTruthy();
    unmount();
    await act(async () => pendingOpen!(info("late")));
    expect(closes()).toEqual(["late"]);
  });

  it("reports its actions while open, closes the old file when the link changes", async () => {
    const onActions = vi.fn();
    const { rerender } = render(
      <CsvUrlViewer url="https://h/a.csv" onActionsChange={onActions} />,
    );
    await act(async () => pendingOpen!(info("first")));
    expect(onActions).toHaveBeenLastCalledWith({
      openExport: expect.any(Function),
      openFileStatus: expect.any(Function),
    });
    expect(screen.getByLabelText("Summary").textContent).toContain(
      "2+ rows·45 columns (first 30 shown)·4.9 KB·read-only",
    );
    rerender(
      <CsvUrlViewer url="https://h/b.csv" onActionsChange={onActions} />,
    );
    expect(closes()).toEqual(["first"]);
    expect(onActions).toHaveBeenLastCalledWith(null);
    expect(calls.filter((c) => c.name === "csv_open").at(-1)?.args).toEqual({
      source: { kind: "url", url: "https://h/b.csv" },
    });
  });

  it("shows why a file could not be opened, and refuses a source that is not a link", async () => {
    openFailure = "That file does not exist.";
    render(<CsvUrlViewer url="https://h/missing.csv" />);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "This file could not be openedThat file does not exist.",
    );
    render(<CsvSourceViewer source={{ kind: "local" }} />);
    expect(
      screen.getByText("Only remote sources are previewed here."),
    ).toBeTruthy();
  });

  it("starts one filter run at a time, even when Enter is pressed again meanwhile", async () => {
    render(<CsvUrlViewer url="https://h/data.csv" />);
    await act(async () => pendingOpen!(info("f")));
    const box = screen.getByLabelText("Quick search");
    fireEvent.change(box, { target: { value: "x" } });
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
      fireEvent.keyDown(box, { key: "Enter" });
    });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(calls.filter((c) => c.name === "csv_filter_start")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
  });

  it("a new link starts on the whole file, not the old file's filter", async () => {
    const { rerender } = render(<CsvUrlViewer url="https://h/a.csv" />);
    await act(async () => pendingOpen!(info("first")));
    const box = screen.getByLabelText("Quick search");
    fireEvent.change(box, { target: { value: "x" } });
    await act(async () => fireEvent.keyDown(box, { key: "Enter" }));
    const done = {
      type: "done",
      matches: 1,
      rowsScanned: 2,
      rowsParsed: 2,
      rowsSkippedByPrefilter: 0,
      typeMismatches: 0,
      elapsedMs: 1,
    };
    act(() => channels[0](done));
    expect(screen.getByLabelText("Summary").textContent).toMatch(/^1\+ rows/);

    rerender(<CsvUrlViewer url="https://h/b.csv" />);
    // A late message from the closed file's run changes nothing for the new one.
    act(() => channels[0](done));
    await act(async () => pendingOpen!(info("second")));
    expect(screen.getByLabelText("Summary").textContent).toMatch(/^2\+ rows/);
    expect(
      (screen.getByLabelText("Quick search") as HTMLInputElement).value,
    ).toBe("");
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
  });

  it("the file status says the rest of a preview is read only once asked for (Issue69)", async () => {
    const onActions = vi.fn();
    render(
      <CsvUrlViewer url="https://h/data.csv" onActionsChange={onActions} />,
    );
    await act(async () => pendingOpen!(info("p")));
    const actions = onActions.mock.lastCall![0] as {
      openFileStatus: () => void;
    };
    const status = () => screen.getByRole("dialog").textContent ?? "";
    act(() => actions.openFileStatus());
    expect(status()).toContain(
      "Only the head is here — The rest is read when “Read the rest” is pressed.",
    );
    expect(status()).not.toContain("downloading");
    expect(calls.some((c) => c.name === "csv_prefetch")).toBe(false);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Read the rest" }));
    expect(calls.some((c) => c.name === "csv_prefetch")).toBe(true);
    act(() => actions.openFileStatus());
    expect(status()).toContain(
      "Still arriving — The rest is downloading in the background.",
    );
  });
});
