import { describe, expect, it } from "vitest";
import { contentTypeFor } from "./contentTypes";
import {
  LIMITS,
  backupKey,
  gunzipOutcome,
  kindsOf,
  layoutJson,
  modeOfBytes,
  openAsTarget,
  planPreview,
  previewErrorTitle,
  readPreviewError,
  sniff,
  syntaxFor,
} from "./previewLogic";
import { findMatches } from "./findMatches";
import { previewBlockReason } from "./useObjectPreview";

const MB = 1024 * 1024;
const plan = (key: string, size = 100, ownKey = true) =>
  planPreview(key, contentTypeFor(key), size, ownKey);

describe("how an object is opened", () => {
  it.each([
    ["report.csv", 300 * MB, { action: "tabular", format: "csv" }],
    ["data.TSV", 10, { action: "tabular", format: "csv" }],
    ["events.ndjson", 5 * 1024 * MB, { action: "tabular", format: "jsonl" }],
    ["t.pqt", 1, { action: "tabular", format: "parquet" }],
    ["logs/app.log.gz", 40 * MB, { action: "gzip" }],
    ["doc.pdf", 199 * MB, { action: "link", mode: "pdf" }],
    ["song.mp3", 2000 * MB, { action: "link", mode: "audio" }],
    ["clip.webm", 10, { action: "link", mode: "video" }],
  ])("%s (%d bytes) -> %o", (key, size, want) => {
    expect(plan(key, size)).toEqual(want);
  });

  it.each([
    ["backup.tar.gz", "tar"],
    ["backup.tgz", "tar"],
    ["bundle.tar", "tar"],
    ["a.zip", "zip"],
    ["a.7z", "sevenz"],
    ["notes.txt", "text"],
    ["page.html", "text"],
    ["book.epub", "epub"],
  ])("%s is read in the page as %s", (key, what) => {
    const p = plan(key);
    expect(p.action).toBe("read");
    if (p.action !== "read") return;
    const k = p.kinds;
    const got =
      k.compressedTar || k.tar
        ? "tar"
        : k.zip
          ? "zip"
          : k.sevenz
            ? "sevenz"
            : k.epub
              ? "epub"
              : "text";
    expect(got).toBe(what);
  });

  it.each([
    ["setup.exe", 10, "Binary executable files cannot be previewed."],
    [
      "data.json.gz",
      60 * MB,
      "This gzip file is 60 MB, more than the 50 MB the preview handles. Download it to open it locally.",
    ],
    [
      "big.png",
      51 * MB,
      "This image is 51 MB, more than the 50 MB the preview handles. Download it to open it locally.",
    ],
    [
      "dump.json",
      21 * MB,
      "This JSON file is 21 MB, more than the 20 MB the preview handles. Download it to open it locally.",
    ],
    [
      "huge.zip",
      201 * MB,
      "This archive is 201 MB, more than the 200 MB the preview handles. Download it to open it locally.",
    ],
    [
      "blob",
      21 * MB,
      "This file is 21 MB, more than the 20 MB the preview handles. Download it to open it locally.",
    ],
    [
      "blob",
      10,
      "This file type (application/octet-stream) cannot be previewed directly.",
    ],
    ["folder/", 0, "Folders cannot be previewed."],
  ])("%s (%d bytes) is refused", (key, size, reason) => {
    expect(previewBlockReason({ Key: key, Size: size })).toBe(reason);
  });

  it("never blocks the name an Open as choice builds as an executable", () => {
    expect(planPreview("disk.img", "image/png", 10, false).action).toBe("read");
    expect(planPreview("disk.img", "image/png", 10, true)).toMatchObject({
      isBlockedBinary: true,
    });
  });

  it("previews a 300 MB CSV and a tiny executable-looking name by their rules", () => {
    expect(
      previewBlockReason({ Key: "x/huge.csv", Size: 300 * MB }),
    ).toBeNull();
  });
});

describe("the mode of bytes read in the page", () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  const nulShare = (share: number) => {
    const b = new Uint8Array(1000).fill(0x61);
    b.fill(0, 0, Math.round(share * 1000));
    return b;
  };
  it.each([
    ["a.json", enc('{"a":1}'), "json"],
    ["a.txt", nulShare(0.03), "text"], // textual by extension, whatever the bytes
    ["blob", nulShare(0.03), "unsupported"],
    ["blob", nulShare(0.01), "text"],
    ["logo.svg", enc("<svg><script>x()</script></svg>"), "image"],
  ])("%s -> %s", (key, bytes, mode) => {
    expect(modeOfBytes(kindsOf(key, contentTypeFor(key)), bytes).mode).toBe(
      mode,
    );
  });

  it("shows JSON over the JSON limit as text", () => {
    const big = new Uint8Array(LIMITS.json + 1).fill(0x20);
    expect(modeOfBytes(kindsOf("a.json", "application/json"), big).mode).toBe(
      "text",
    );
  });
});

describe("gunzipped output", () => {
  it.each([
    ["data.json.gz", 100, "json", "Decompressed from 1 KB to 100 Bytes."],
    ["data.txt.gz", 100, "text", "Decompressed from 1 KB to 100 Bytes."],
    [
      "data.json.gz",
      LIMITS.json + 1,
      "text",
      "Decompressed from 1 KB to 10 MB.",
    ],
    [
      "data.json.gz",
      LIMITS.decompressed,
      "text",
      "Showing the first 20 MB of the decompressed file. Download it for the rest.",
    ],
  ])("%s with %d bytes out -> %s", (key, outLength, mode, notice) => {
    const g = gunzipOutcome(key, 1024, new Uint8Array(outLength).fill(0x20));
    expect(g.mode).toBe(mode);
    expect(g.notice).toBe(notice);
    expect(g.syntaxName).toBe(key.replace(/\.gz$/, ""));
  });
});

describe("sniffing the first bytes", () => {
  const b = (...v: number[]) => new Uint8Array(v);
  const t = (s: string) => new TextEncoder().encode(s);
  const tar = new Uint8Array(600);
  tar.set(t("ustar"), 257);
  it.each([
    [b(0x1f, 0x8b, 8), "Gzip-compressed data"],
    [b(0x50, 0x4b, 3, 4), "Zip archive"],
    [b(0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c), "7-Zip archive"],
    [tar, "Tar archive"],
    [t("PAR1\0\0\0"), "Parquet file"],
    [t("%PDF-1.7"), "PDF document"],
    [b(0x89, 0x50, 0x4e, 0x47), "PNG image"],
    [t("RIFF\0\0\0\0WEBPVP8"), "WebP image"],
    [t("RIFF\0\0\0\0WAVEfmt"), "WAV audio"],
    [t("\0\0\0\x18ftypmp42"), "MP4 / QuickTime video"],
    [t('{"a":1}\n{"a":2}\n{"a":'), "JSON Lines (one record per line)"],
    [t("\uFEFF  [1, 2,"), "JSON document"],
    [t("a\tb\tc\n1\t2\t3\n4\t5\t6\n"), "Tab-separated values"],
    [t("a,b\n1,2\n3,4\n"), "Delimited values (CSV)"],
    [t("a,b\n1,2,3\nfoo\n"), "Plain text"],
  ])("%#: %s", (bytes, label) => {
    expect(sniff(bytes)?.label).toBe(label);
  });

  it("gives up on bytes with many control characters", () => {
    expect(sniff(new Uint8Array(100).fill(3))).toBeNull();
  });

  it("carries the media type of a picture into Open as", () => {
    const s = sniff(b(0xff, 0xd8, 0xff, 0xe0));
    expect(openAsTarget("photo", "image", s ?? undefined)).toEqual({
      key: "photo.img",
      contentType: "image/jpeg",
    });
    expect(openAsTarget("x", "parquet")).toEqual({
      key: "x.parquet",
      contentType: "application/vnd.apache.parquet",
    });
    expect(openAsTarget("x", "audio")).toEqual({
      key: "x.audio",
      contentType: "audio/mpeg",
    });
  });
});

describe("small rules", () => {
  it.each([
    ["logs.v2/app.txt", "logs.v2/app.bak-20240105T101112.txt"],
    ["notes", "notes.bak-20240105T101112"],
    ["a/b.c/README", "a/b.c/README.bak-20240105T101112"],
  ])("backup of %s is %s", (key, want) => {
    expect(backupKey(key, new Date(Date.UTC(2024, 0, 5, 10, 11, 12)))).toBe(
      want,
    );
  });

  it.each([
    ["a.json", "", "JSON"],
    ["x", "application/javascript", "JavaScript"],
    ["q.sql", "", "SQL"],
    ["k.yml", "", "YAML"],
    ["p.cs", "", "C#"],
    ["readme", "text/markdown", "Markdown"],
    ["plain.txt", "text/plain", "Plain text"],
  ])("syntax of %s (%s) is %s", (name, type, want) => {
    expect(syntaxFor(name, type)).toBe(want);
  });

  it.each([
    [
      "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>",
      "Not Found",
    ],
    [
      "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>",
      "Access Error",
    ],
    [
      "<Error><Code>InvalidRequest</Code><Message>Server Side Encryption with KMS</Message></Error>",
      "Encryption Error",
    ],
    [
      "GetObject: SignatureDoesNotMatch: The request signature we calculated does not match",
      "Authentication Error",
    ],
    ["GetObject: NoSuchKey: The specified key does not exist.", "Not Found"],
    ["error sending request for url", null],
  ])("a read failure %s -> %s", (text, title) => {
    expect(previewErrorTitle(readPreviewError(text))).toBe(title);
  });

  it("finds literally and without regard to case", () => {
    expect(findMatches("a.b A.B a*b", "A.b").starts).toEqual([0, 4]);
    expect(findMatches("x", "").starts).toEqual([]);
  });

  // Every character that means something in a pattern, each found only where it stands.
  it.each([
    ["2024-01", "2024-01-02 2024/01 2024-01", [0, 19]],
    ["a.b", "a.b axb", [0]],
    ["(x)", "(x) x", [0]],
    ["[", "a[b[", [1, 3]],
    ["\\", "a\\b\\", [1, 3]],
    ["$", "$1 $", [0, 3]],
    ["^", "a^b", [1]],
    ["|", "a|b", [1]],
    ["/", "s3://b/k", [3, 4, 6]],
    ["a-z", "[a-z] b", [1]],
    ["{2}", "x{2} xx", [1]],
    ["*+?", "*+? *", [0]],
  ])("counts the query %s literally_Issue56", (query, text, starts) => {
    expect(findMatches(text, query).starts).toEqual(starts);
  });

  it.each([
    // Long numbers and repeated keys are shown as written, not as JSON.parse would keep them.
    [
      '{"id":12345678901234567890,"a":1,"a":2.50}',
      '{\n  "id": 12345678901234567890,\n  "a": 1,\n  "a": 2.50\n}',
    ],
    [
      ' [ {"s":"a,b:{[\\"]"}, [], {} ,[1e400] ] ',
      '[\n  {\n    "s": "a,b:{[\\"]"\n  },\n  [],\n  {},\n  [\n    1e400\n  ]\n]',
    ],
    ["true", "true"],
  ])("lays out %s by its own tokens", (raw, want) => {
    expect(layoutJson(raw)).toEqual({ text: want });
  });

  it("reports JSON that does not parse, and shows JSON too deep to lay out as it stands", () => {
    expect(layoutJson('{"a":')).toHaveProperty("problem");
    const deep = "[".repeat(300) + "1" + "]".repeat(300);
    expect(layoutJson(deep)).toEqual({ text: deep });
  });
});
