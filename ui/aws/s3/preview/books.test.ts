import { execFileSync } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  chapterDocument,
  currentTocItem,
  openEpub,
  resolvePath,
} from "./books";
import { openMobi, palmDocDecompress } from "./mobi";
import { zoomBy } from "./BookReader";

// A small EPUB 3 made with Debian's zip: mimetype stored first, the rest deflated.
function epubFixture(): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), "epub-"));
  const files: Record<string, string | Buffer> = {
    mimetype: "application/epub+zip",
    "META-INF/container.xml":
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
      '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    "OEBPS/content.opf":
      '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">' +
      '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Tide Tables</dc:title></metadata>' +
      "<manifest>" +
      '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
      '<item id="c1" href="text/one.xhtml" media-type="application/xhtml+xml"/>' +
      '<item id="c2" href="text/two%20b.xhtml" media-type="application/xhtml+xml"/>' +
      '<item id="css" href="style/book.css" media-type="text/css"/>' +
      '<item id="pic" href="images/dot.png" media-type="image/png"/>' +
      '</manifest><spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>',
    "OEBPS/nav.xhtml":
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body>' +
      '<nav epub:type="toc"><ol><li><a href="text/one.xhtml">Morning</a>' +
      '<ol><li><a href="text/two%20b.xhtml#noon">Noon</a></li></ol></li></ol></nav></body></html>',
    "OEBPS/text/one.xhtml":
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>' +
      '<link rel="stylesheet" href="../style/book.css"/></head><body><h1>High water</h1>' +
      '<img src="../images/dot.png" alt="dot"/><script>parent.ran = 1</script></body></html>',
    "OEBPS/text/two b.xhtml":
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><p id="noon">Low water</p></body></html>',
    "OEBPS/style/book.css": "h1 { color: teal }",
    "OEBPS/images/dot.png": Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]),
  };
  for (const [path, body] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), body);
  }
  const out = join(dir, "book.epub");
  execFileSync("zip", ["-q", "-X", "-0", out, "mimetype"], { cwd: dir });
  execFileSync("zip", ["-q", "-X", "-r", out, "META-INF", "OEBPS"], {
    cwd: dir,
  });
  try {
    return new Uint8Array(readFileSync(out));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("EPUB books", () => {
  it("reads the spine, title and nested table of contents", async () => {
    const book = await openEpub(epubFixture());
    expect(book.title).toBe("Tide Tables");
    expect(book.spine).toEqual([
      "OEBPS/text/one.xhtml",
      "OEBPS/text/two b.xhtml",
    ]);
    expect(book.toc).toEqual([
      {
        label: "Morning",
        href: "OEBPS/text/one.xhtml",
        children: [
          { label: "Noon", href: "OEBPS/text/two b.xhtml#noon", children: [] },
        ],
      },
    ]);
    expect(currentTocItem(book.toc, "OEBPS/text/two b.xhtml")?.label).toBe(
      "Noon",
    );
    expect(currentTocItem(book.toc, "elsewhere")).toBeNull();
  });

  it("draws a chapter self-contained, without its scripts and under a closed policy", async () => {
    const book = await openEpub(epubFixture());
    const html = await chapterDocument(book, book.spine[0], 130);
    expect(html).toContain("High water");
    expect(html).toContain("h1 { color: teal }");
    expect(html).toContain('src="data:image/png;base64,iVBORwECAw=="');
    expect(html).toContain("html{font-size:130%}");
    expect(html).toContain("default-src 'none'");
    expect(html).not.toContain("<script");
    expect(html).not.toContain("<link");
  });

  it.each([[new Uint8Array([1, 2, 3]), "Failed: this is not a ZIP container"]])(
    "refuses what is not a book",
    async (bytes, want) => {
      await expect(
        openEpub(bytes).catch((e: Error) => `Failed: ${e.message}`),
      ).resolves.toBe(want);
    },
  );

  it("resolves paths against the referring file", () => {
    expect(resolvePath("OEBPS/text/one.xhtml", "../images/a%20b.png")).toBe(
      "OEBPS/images/a b.png",
    );
    expect(resolvePath("OEBPS/nav.xhtml", "text/one.xhtml#x")).toBe(
      "OEBPS/text/one.xhtml#x",
    );
  });

  it("zooms in steps of 10 between 60 and 200", () => {
    expect(zoomBy(200, 1)).toBe(200);
    expect(zoomBy(60, -1)).toBe(60);
    expect(zoomBy(100, 1)).toBe(110);
  });
});

describe("MOBI books", () => {
  it.each([
    [[0x61, 0x62, 0x63, 0x80, 0x1b], "abcabcabc"],
    [[0xc1, 0x02, 0x42, 0x43], " ABC"],
    [[0x48, 0x69], "Hi"],
  ])("PalmDOC %j -> %j", (input, want) => {
    expect(
      new TextDecoder().decode(palmDocDecompress(Uint8Array.from(input))),
    ).toBe(want);
  });

  // A Palm database: header, record list, record 0 (PalmDOC + MOBI + EXTH title), one text record.
  function mobiFixture(text: string, compression = 1): Uint8Array {
    const body = new TextEncoder().encode(text);
    const name = new TextEncoder().encode("Short Name");
    const title = new TextEncoder().encode("The Long Title");
    const exth = new Uint8Array(12 + 8 + title.length);
    const dv = (b: Uint8Array) => new DataView(b.buffer);
    exth.set([0x45, 0x58, 0x54, 0x48]);
    dv(exth).setUint32(4, exth.length);
    dv(exth).setUint32(8, 1);
    dv(exth).setUint32(12, 503);
    dv(exth).setUint32(16, 8 + title.length);
    exth.set(title, 20);
    const mobiLength = 0xe8;
    const head = new Uint8Array(16 + mobiLength + exth.length + name.length);
    dv(head).setUint16(0, compression);
    dv(head).setUint32(4, body.length);
    dv(head).setUint16(8, 1);
    dv(head).setUint16(10, 4096);
    head.set([0x4d, 0x4f, 0x42, 0x49], 16);
    dv(head).setUint32(20, mobiLength);
    dv(head).setUint32(28, 65001);
    dv(head).setUint32(84, 16 + mobiLength + exth.length);
    dv(head).setUint32(88, name.length);
    dv(head).setUint32(16 + 0x5c, 0xffffffff);
    dv(head).setUint32(16 + 0x70, 0x40);
    head.set(exth, 16 + mobiLength);
    head.set(name, 16 + mobiLength + exth.length);
    const db = new Uint8Array(78 + 2 * 8 + 2 + head.length + body.length);
    dv(db).setUint16(76, 2);
    dv(db).setUint32(78, 78 + 16 + 2);
    dv(db).setUint32(86, 78 + 16 + 2 + head.length);
    db.set(head, 96);
    db.set(body, 96 + head.length);
    return db;
  }

  it("reads the EXTH title and one page per page break", async () => {
    const book = openMobi(
      mobiFixture("<p>First</p><mbp:pagebreak/><p>Second</p>"),
    );
    expect(book.title).toBe("The Long Title");
    expect(book.spine).toHaveLength(2);
    expect(await chapterDocument(book, book.spine[1], 100)).toContain(
      "<p>Second</p>",
    );
  });

  it.each([
    [
      mobiFixture("x", 17480),
      "This book's text compression (HUFF/CDIC) is not supported here.",
    ],
    [new Uint8Array(200), "Failed to render MOBI/KF8"],
  ])("refuses a book it cannot read (%#)", (bytes, want) => {
    expect(() => openMobi(bytes)).toThrow(want);
  });
});
