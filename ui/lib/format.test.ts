import { describe, expect, it } from "vitest";
import {
  backupName,
  exportFileName,
  formatBytes,
  isTextMime,
  localStamp,
  toCsv,
} from "./format";

const when = new Date(2025, 2, 2, 14, 5, 9);

describe("file names", () => {
  it("exportFileName sanitizes the tool word and the label", () => {
    expect(exportFileName("vpc", "123456789012-eu west 1", "csv", when)).toBe(
      "vpc-123456789012-eu-west-1-20250302-140509.csv",
    );
    expect(exportFileName("iam actions", " -a//b- ", "json", when)).toBe(
      "iam-actions-a-b-20250302-140509.json",
    );
    expect(exportFileName("acm-certificates", "zürich", "csv", when)).toBe(
      "acm-certificates-z-rich-20250302-140509.csv",
    );
  });

  it("localStamp pads every part", () => {
    expect(localStamp(new Date(2024, 0, 5, 3, 4, 5))).toBe("20240105-030405");
  });

  it.each([
    ["report.csv", "report.bak-20250302T140509.csv"],
    ["a.tar.gz", "a.tar.bak-20250302T140509.gz"],
    ["README", "README.bak-20250302T140509"],
  ])("backupName(%s)", (name, expected) => {
    expect(
      backupName(name, ".bak-", new Date(Date.UTC(2025, 2, 2, 14, 5, 9, 123))),
    ).toBe(expected);
  });
});

describe("toCsv", () => {
  it("quotes only quotes, commas and line feeds", () => {
    expect(
      toCsv([
        ["a", 'say "hi"', "x,y"],
        ["multi\nline", " edge ", "cr\r"],
        [null, undefined, 0],
      ]),
    ).toBe('a,"say ""hi""","x,y"\n"multi\nline", edge ,cr\r\n,,0\n');
  });
});

describe("formatting", () => {
  it.each([
    [0, "0 Bytes"],
    [1, "1 Byte"],
    [512, "512 Bytes"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 * 1.256, "1.26 MB"],
    [1024 ** 4 * 3, "3 TB"],
  ])("formatBytes(%d) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    ["text/plain", true],
    ["application/json; charset=utf-8", true],
    ["application/x-sh", true],
    ["application/octet-stream", false],
    ["image/png", false],
  ])("isTextMime(%s)", (mime, expected) =>
    expect(isTextMime(mime)).toBe(expected),
  );
});
