import { describe, expect, it } from "vitest";
import {
  archiveRows,
  emptyText,
  entryContent,
  readFailure,
  truncatedText,
} from "./archiveLogic";
import type { ArchiveEntry } from "./archiveLogic";

const entry = (
  name: string,
  over: Partial<ArchiveEntry> = {},
): ArchiveEntry => ({
  name,
  size: 10,
  compressed_size: 0,
  modified: "",
  is_dir: false,
  encrypted: false,
  ...over,
});

const names = (rows: { name: string; folder: boolean }[]) =>
  rows.map((r) => (r.folder ? `${r.name}/` : r.name));

describe("archive rows", () => {
  const listing = [
    entry("a/b/deep.txt"),
    entry("a/top.txt"),
    entry("z.txt"),
    entry("docs/", { is_dir: true }),
    entry("B.md"),
  ];
  it.each([
    ["", ["a/", "docs/", "B.md", "z.txt"]],
    ["a/", ["b/", "top.txt"]],
    ["a/b/", ["deep.txt"]],
    ["docs/", []],
  ])("at %j: %j", (prefix, want) => {
    expect(names(archiveRows(listing, prefix, ""))).toEqual(want);
  });

  it("filters the whole archive by full path, in listing order", () => {
    const rows = archiveRows(listing, "a/b/", "  TXT ");
    expect(rows.map((r) => r.path)).toEqual([
      "a/b/deep.txt",
      "a/top.txt",
      "z.txt",
    ]);
    expect(archiveRows(listing, "", "nothing")).toEqual([]);
  });

  it("words the empty and truncated states", () => {
    expect(emptyText("x", 5)).toBe("No entries match that filter.");
    expect(emptyText("", 0)).toBe("No entries found or archive is empty.");
    expect(emptyText("", 5)).toBe("This folder is empty.");
    expect(truncatedText(200, 250)).toBe(
      "Showing the first 200 of 250 entries.",
    );
    expect(truncatedText(1200, undefined)).toBe(
      `Showing the first ${(1200).toLocaleString()} of ${(1200).toLocaleString()} entries.`,
    );
  });
});

describe("an entry's bytes", () => {
  const MB = 1024 * 1024;
  it("shows text, cut text, pictures and binaries", () => {
    const text = new TextEncoder().encode("hello\n");
    expect(entryContent(entry("a.txt", { size: 6 }), text, 20 * MB)).toEqual({
      kind: "text",
      text: "hello\n",
      cutNote: null,
    });
    const cut = new Uint8Array(20 * MB).fill(0x61);
    expect(
      entryContent(entry("big.log", { size: 30 * MB }), cut, 20 * MB),
    ).toMatchObject({
      cutNote:
        "Showing the first 20 MB of 30 MB. Download the archive for the rest.",
    });
    expect(entryContent(entry("Logo.SVG"), text, 20 * MB)).toEqual({
      kind: "image",
      mediaType: "image/svg+xml",
    });
    expect(
      entryContent(entry("x.bin"), new Uint8Array(100).fill(1), 20 * MB),
    ).toEqual({
      kind: "binary",
      message:
        "Binary entry (100 Bytes); there is nothing readable to show. Download the archive to open it.",
    });
  });

  it.each([
    ["PASSWORD_REQUIRED", { kind: "password", wrong: false }],
    [new Error("INVALID_PASSWORD"), { kind: "password", wrong: true }],
    [
      "Failed to read x: specified file not found in archive",
      {
        kind: "error",
        message: "Failed to read x: specified file not found in archive",
      },
    ],
  ])("a read failure %s", (error, want) => {
    expect(readFailure(error)).toEqual(want);
  });
});
