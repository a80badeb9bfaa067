// MOBI books read in the page: a Palm database whose first record holds the headers, followed
// by PalmDOC-compressed text records (HTML-like markup) and image records. HUFF/CDIC-compressed
// and DRM-protected books are refused with a reason.
import type { Book } from "./books";

const be16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const be32 = (b: Uint8Array, at: number) =>
  ((be16(b, at) << 16) | be16(b, at + 2)) >>> 0;

export function palmDocDecompress(input: Uint8Array): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < input.length;) {
    const c = input[i++];
    if (c >= 1 && c <= 8) {
      for (let n = 0; n < c && i < input.length; n++) out.push(input[i++]);
    } else if (c < 0x80) {
      out.push(c);
    } else if (c < 0xc0) {
      if (i >= input.length) break;
      const pair = (c << 8) | input[i++];
      const distance = (pair >> 3) & 0x7ff;
      const length = (pair & 7) + 3;
      if (distance === 0 || distance > out.length)
        throw new Error("the text is damaged");
      for (let n = 0; n < length; n++) out.push(out[out.length - distance]);
    } else {
      out.push(0x20, c ^ 0x80);
    }
  }
  return Uint8Array.from(out);
}

// The size of the trailing entries a text record carries (flags from the MOBI header).
function trailingSize(record: Uint8Array, flags: number): number {
  let end = record.length;
  for (let bit = 1; bit <= 15; bit++) {
    if (!(flags & (1 << bit))) continue;
    // A backward-encoded length: 7 bits per byte, the first byte of the number has bit 7 set.
    let size = 0;
    let shift = 0;
    for (let at = end - 1; at >= 0 && shift < 28; at--) {
      const v = record[at];
      size |= (v & 0x7f) << shift;
      shift += 7;
      if (v & 0x80) break;
    }
    end -= size;
  }
  if (flags & 1 && end > 0) end -= (record[end - 1] & 3) + 1;
  return record.length - Math.max(0, end);
}

function imageType(b: Uint8Array): string {
  if (b[0] === 0xff && b[1] === 0xd8) return "image/jpeg";
  if (b[0] === 0x89 && b[1] === 0x50) return "image/png";
  if (b[0] === 0x47 && b[1] === 0x49) return "image/gif";
  if (b[0] === 0x42 && b[1] === 0x4d) return "image/bmp";
  return "application/octet-stream";
}

export function openMobi(bytes: Uint8Array): Book {
  if (bytes.length < 78 + 8) throw new Error("Failed to render MOBI/KF8");
  const count = be16(bytes, 76);
  const offsets: number[] = [];
  for (let i = 0; i < count; i++) offsets.push(be32(bytes, 78 + i * 8));
  offsets.push(bytes.length);
  const record = (i: number) => bytes.subarray(offsets[i], offsets[i + 1]);
  const head = record(0);
  if (
    head.length < 16 + 24 ||
    String.fromCharCode(...head.subarray(16, 20)) !== "MOBI"
  ) {
    throw new Error("Failed to render MOBI/KF8");
  }
  const compression = be16(head, 0);
  const textRecords = be16(head, 8);
  if (be16(head, 12) !== 0)
    throw new Error("This book is protected (DRM) and cannot be shown.");
  if (compression !== 1 && compression !== 2) {
    throw new Error(
      "This book's text compression (HUFF/CDIC) is not supported here.",
    );
  }
  const headerLength = be32(head, 20);
  const encoding = be32(head, 28);
  const nameOffset = be32(head, 84);
  const nameLength = be32(head, 88);
  const firstImage = headerLength >= 0x60 ? be32(head, 16 + 0x5c) : 0xffffffff;
  const extraFlags = headerLength >= 0xf4 ? be16(head, 16 + 0xf2) : 0;
  const decoder = new TextDecoder(
    encoding === 65001 ? "utf-8" : "windows-1252",
  );
  let title = decoder.decode(
    head.subarray(nameOffset, nameOffset + nameLength),
  );
  if (be32(head, 16 + 0x70) & 0x40) {
    const exth = 16 + headerLength;
    if (String.fromCharCode(...head.subarray(exth, exth + 4)) === "EXTH") {
      const entries = be32(head, exth + 8);
      for (
        let i = 0, at = exth + 12;
        i < entries && at + 8 <= head.length;
        i++
      ) {
        const type = be32(head, at);
        const length = be32(head, at + 4);
        if (type === 503)
          title = decoder.decode(head.subarray(at + 8, at + length));
        at += Math.max(8, length);
      }
    }
  }
  const parts: Uint8Array[] = [];
  for (let i = 1; i <= textRecords && i < count; i++) {
    const raw = record(i);
    const body = raw.subarray(0, raw.length - trailingSize(raw, extraFlags));
    parts.push(compression === 2 ? palmDocDecompress(body) : body);
  }
  const text = decoder.decode(concat(parts));
  // One page per explicit page break; pictures point at their records.
  const pages = text
    .split(/<mbp:pagebreak\s*\/?>/i)
    .map((page) =>
      page.replace(
        /<img([^>]*?)\brecindex=["']?0*(\d+)["']?/gi,
        '<img$1 src="images/$2"',
      ),
    )
    .filter(
      (page) =>
        page.replace(/<[^>]*>/g, "").trim() !== "" || /<img/i.test(page),
    );
  if (pages.length === 0) throw new Error("Failed to render MOBI/KF8");
  const spine = pages.map((_, i) => `page-${i + 1}.html`);
  const encoder = new TextEncoder();
  const image = (path: string) => {
    const n = /^images\/(\d+)$/.exec(path);
    if (!n || firstImage === 0xffffffff) return null;
    const at = firstImage + Number(n[1]) - 1;
    return at < count ? record(at) : null;
  };
  return {
    title: title.trim(),
    spine,
    toc: [],
    read: async (path) => {
      const page = spine.indexOf(path);
      if (page >= 0)
        return encoder.encode(`<html><body>${pages[page]}</body></html>`);
      const img = image(path);
      if (img) return img;
      throw new Error(`the book has no ${path}`);
    },
    typeOf: (path) => {
      const img = image(path);
      return img ? imageType(img) : "text/html";
    },
  };
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
