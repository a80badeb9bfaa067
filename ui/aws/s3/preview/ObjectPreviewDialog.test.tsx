import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { describe, expect, it, vi } from "vitest";
import { ArchiveEntryBrowser } from "./ArchiveEntryBrowser";
import { ObjectPreviewDialog, usesTextView } from "./ObjectPreviewDialog";
import type { PreviewFile } from "./types";

const MiB = 1024 * 1024;

// The editor's view behind its content element: jsdom cannot type into it.
const editor = (hidden = false) =>
  EditorView.findFromDOM(
    screen.getByRole("textbox", { name: "Editor", hidden }),
  )!;
const typeInEditor = (text: string) => {
  const view = editor();
  view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
  });
};
const record = (over: Partial<PreviewFile>): PreviewFile => ({
  key: "dir/thing",
  contentType: "application/octet-stream",
  size: 2048,
  ...over,
});

describe("the view a record is drawn in", () => {
  it.each([
    [{ previewMode: "text" }, true],
    [{ previewMode: "unsupported", canDisplayAsText: true }, true],
    [{ previewMode: "json", canDisplayAsText: true }, false],
    [{ previewMode: "zip", canDisplayAsText: true }, false],
    [{ previewMode: "unsupported" }, false],
  ] as const)("%o -> text view %s", (over, want) => {
    expect(usesTextView(record(over))).toBe(want);
  });
});

describe("an object that cannot be shown", () => {
  it("offers what the sniffer saw, and the menu", () => {
    const onOpenAs = vi.fn();
    render(
      <ObjectPreviewDialog
        isOpen
        onClose={() => {}}
        file={record({
          previewMode: "unsupported",
          sniffed: { kind: "parquet", label: "Parquet file" },
        })}
        onDownload={() => {}}
        onOpenAs={onOpenAs}
      />,
    );
    expect(screen.getByText("Preview not available")).toBeTruthy();
    expect(
      screen.getByText(
        "This file type (application/octet-stream) cannot be previewed directly.",
      ),
    ).toBeTruthy();
    expect(screen.getByText("Looks like Parquet file.")).toBeTruthy();
    expect(screen.getByText("application/octet-stream • 2.00 KB")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open as Parquet" }));
    expect(onOpenAs).toHaveBeenCalledWith("parquet");
    expect(screen.getByRole("button", { name: "Open as…" })).toBeTruthy();
  });

  it("offers nothing but the download for a blocked executable", () => {
    render(
      <ObjectPreviewDialog
        isOpen
        onClose={() => {}}
        file={record({
          key: "setup.exe",
          previewMode: "unsupported",
          isBlockedBinary: true,
          unavailableReason: "Binary executable files cannot be previewed.",
        })}
        onDownload={() => {}}
        onOpenAs={() => {}}
        onOpenAsText={() => {}}
      />,
    );
    expect(
      screen.getByText(
        "Binary executable files cannot be previewed. It appears to be a binary executable.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Open/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Download File" })).toBeTruthy();
  });

  it("offers Open Anyway within its limits to a host without Open as", () => {
    const onOpenAsText = vi.fn();
    render(
      <ObjectPreviewDialog
        isOpen
        onClose={() => {}}
        file={record({ previewMode: "unsupported", size: 30 * MiB })}
        onDownload={() => {}}
        onOpenAsText={onOpenAsText}
        onOpenAsJson={() => {}}
        openAsJsonMaxBytes={10 * MiB}
      />,
    );
    fireEvent.click(
      screen.getByRole("button", { name: "Open Anyway as Text" }),
    );
    expect(onOpenAsText).toHaveBeenCalled();
    expect(
      screen.queryByRole("button", { name: "Open Anyway as JSON" }),
    ).toBeNull();
    expect(screen.getByRole("button", { name: "Download File" })).toBeTruthy();
  });
});

describe("editing text", () => {
  const text = record({
    key: "notes/a.txt",
    contentType: "text/plain",
    previewMode: "text",
    canDisplayAsText: true,
    textContent: "one\ntwo\n",
  });

  it("keeps the draft and the confirmation when the save fails", async () => {
    const onSave = vi.fn().mockRejectedValue(new Error("denied"));
    render(
      <ObjectPreviewDialog
        isOpen
        onClose={() => {}}
        file={text}
        onDownload={() => {}}
        onSave={onSave}
      />,
    );
    for (const name of ["Edit", "Wrap", "Copy", "Download"]) {
      expect(
        screen.getByRole("button", { name: new RegExp(name) }),
      ).toBeTruthy();
    }
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(screen.queryByRole("button", { name: /Download/ })).toBeNull();
    typeInEditor("changed");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    fireEvent.click(screen.getByLabelText("Create backup copy"));
    fireEvent.click(screen.getByRole("button", { name: /Confirm Save/ }));
    await waitFor(() => expect(onSave).toHaveBeenCalledWith("changed", false));
    await waitFor(() =>
      expect(
        screen
          .getByRole("button", { name: /Confirm Save/ })
          .hasAttribute("disabled"),
      ).toBe(false),
    );
    expect(screen.getByRole("dialog", { name: "Save Changes" })).toBeTruthy();
    expect(editor(true).state.doc.toString()).toBe("changed");
  });

  it("saves the backup under the key on screen when confirmed, not the one it opened with", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    try {
      vi.setSystemTime(new Date(Date.UTC(2026, 11, 28, 0, 24, 46, 500)));
      let finish = () => {};
      const onSave = vi.fn(
        () => new Promise<void>((resolve) => (finish = resolve)),
      );
      render(
        <ObjectPreviewDialog
          isOpen
          onClose={() => {}}
          file={text}
          onSave={onSave}
        />,
      );
      fireEvent.click(screen.getByRole("button", { name: "Edit" }));
      typeInEditor("changed");
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      const shown = () => screen.getByLabelText("Backup key").textContent;
      expect(shown()).toBe("notes/a.bak-20261228T002446.txt");
      // Eight seconds pass while the confirmation is open.
      act(() => vi.advanceTimersByTime(8000));
      expect(shown()).toBe("notes/a.bak-20261228T002454.txt");
      fireEvent.click(screen.getByRole("button", { name: /Confirm Save/ }));
      expect(onSave).toHaveBeenCalledWith(
        "changed",
        true,
        "notes/a.bak-20261228T002454.txt",
      );
      // While the save runs the key on screen holds still.
      act(() => vi.advanceTimersByTime(3000));
      expect(shown()).toBe("notes/a.bak-20261228T002454.txt");
      await act(async () => finish());
      expect(screen.queryByRole("dialog", { name: "Save Changes" })).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("Cancel restores the loaded text", () => {
    render(
      <ObjectPreviewDialog
        isOpen
        onClose={() => {}}
        file={text}
        onSave={async () => {}}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    typeInEditor("changed");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(editor().state.doc.toString()).toBe("one\ntwo\n");
  });
});

describe("the archive entry browser", () => {
  it("lists a 7z archive's rows without opening them and says when it was cut", () => {
    render(
      <ArchiveEntryBrowser
        entries={[
          {
            name: "a/b/x.txt",
            size: 5,
            compressed_size: 0,
            modified: "",
            is_dir: false,
            encrypted: false,
          },
          {
            name: "a/y.txt",
            size: 2048,
            compressed_size: 1024,
            modified: "2024-01-01",
            is_dir: false,
            encrypted: false,
          },
        ]}
        truncated
        totalEntries={250}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /^a$/ }));
    const rows = screen.getAllByRole("row").map((r) => r.textContent);
    expect(rows.slice(2)).toEqual(["b——", "y.txt2 KB1 KB2024-01-01"]);
    expect(screen.queryByRole("button", { name: /y\.txt/ })).toBeNull();
    expect(
      screen.getByText(/^Showing the first 2 of 250 entries\.$/),
    ).toBeTruthy();
  });
});
