// EPUB books read in the page: a ZIP of XHTML chapters, an OPF manifest and spine, and a table
// of contents (EPUB 3 navigation document or EPUB 2 NCX). Chapters are later drawn in a frame
// that runs no scripts, so nothing here needs to clean them of active content.

export interface TocItem {
  label: string;
  href: string; // path inside the book, fragment kept
  children: TocItem[];
}

export interface Book {
  title: string;
  spine: string[]; // chapter paths in reading order
  toc: TocItem[];
  read: (path: string) => Promise<Uint8Array>;
  typeOf: (path: string) => string;
}

interface ZipItem {
  method: number;
  compressedSize: number;
  offset: number;
  encrypted: boolean;
}

const u16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32 = (b: Uint8Array, at: number) =>
  (u16(b, at) | (u16(b, at + 2) << 16)) >>> 0;

// The central directory of a ZIP held in memory.
export function zipDirectory(b: Uint8Array): Map<string, ZipItem> {
  let eocd = -1;
  for (let i = b.length - 22; i >= Math.max(0, b.length - 65557); i--) {
    if (u32(b, i) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error("this is not a ZIP container");
  const count = u16(b, eocd + 10);
  let at = u32(b, eocd + 16);
  const names = new TextDecoder();
  const items = new Map<string, ZipItem>();
  for (let n = 0; n < count; n++) {
    if (at + 46 > b.length || u32(b, at) !== 0x02014b50) {
      throw new Error("the ZIP directory is damaged");
    }
    const nameLength = u16(b, at + 28);
    const name = names.decode(b.subarray(at + 46, at + 46 + nameLength));
    items.set(name, {
      method: u16(b, at + 10),
      compressedSize: u32(b, at + 20),
      offset: u32(b, at + 42),
      encrypted: (u16(b, at + 8) & 1) === 1,
    });
    at += 46 + nameLength + u16(b, at + 30) + u16(b, at + 32);
  }
  return items;
}

async function inflateRaw(data: Uint8Array): Promise<Uint8Array> {
  const source = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(data);
      controller.close();
    },
  });
  const stream = source.pipeThrough(
    new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<
      Uint8Array,
      Uint8Array
    >,
  );
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export async function zipRead(
  b: Uint8Array,
  item: ZipItem,
  name: string,
): Promise<Uint8Array> {
  if (item.encrypted) throw new Error(`${name} is encrypted`);
  const at = item.offset;
  if (u32(b, at) !== 0x04034b50)
    throw new Error(`${name} has a damaged header`);
  const start = at + 30 + u16(b, at + 26) + u16(b, at + 28);
  const data = b.subarray(start, start + item.compressedSize);
  if (item.method === 0) return data;
  if (item.method === 8) return inflateRaw(data);
  throw new Error(`${name} uses compression method ${item.method}`);
}

// `rel` resolved against the folder of `base`, both paths inside the book.
export function resolvePath(base: string, rel: string): string {
  const url = new URL(rel, `https://book.invalid/${base}`);
  return decodeURIComponent(url.pathname.slice(1)) + url.hash;
}

const withoutHash = (href: string) => href.replace(/#.*$/, "");

function parseXml(text: string, what: string): Document {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0)
    throw new Error(`${what} is not well-formed XML`);
  return doc;
}

const byLocalName = (root: Document | Element, name: string) =>
  Array.from(root.getElementsByTagNameNS("*", name));

function navToc(doc: Document, base: string): TocItem[] {
  const navs = byLocalName(doc, "nav");
  const nav =
    navs.find((n) =>
      /\btoc\b/.test(
        n.getAttribute("epub:type") ??
          n.getAttributeNS("http://www.idpf.org/2007/ops", "type") ??
          "",
      ),
    ) ?? navs[0];
  const list = nav ? byLocalName(nav, "ol")[0] : undefined;
  const walk = (ol: Element): TocItem[] =>
    Array.from(ol.children)
      .filter((li) => li.localName === "li")
      .map((li) => {
        const link = Array.from(li.children).find(
          (c) => c.localName === "a" || c.localName === "span",
        );
        const sub = Array.from(li.children).find((c) => c.localName === "ol");
        const href = link?.getAttribute("href");
        return {
          label: (link?.textContent ?? "").trim(),
          href: href ? resolvePath(base, href) : "",
          children: sub ? walk(sub) : [],
        };
      });
  return list ? walk(list) : [];
}

function ncxToc(doc: Document, base: string): TocItem[] {
  const map = byLocalName(doc, "navMap")[0];
  const walk = (parent: Element): TocItem[] =>
    Array.from(parent.children)
      .filter((c) => c.localName === "navPoint")
      .map((point) => {
        const label = byLocalName(point, "text")[0]?.textContent?.trim() ?? "";
        const src = Array.from(point.children)
          .find((c) => c.localName === "content")
          ?.getAttribute("src");
        return {
          label,
          href: src ? resolvePath(base, src) : "",
          children: walk(point),
        };
      });
  return map ? walk(map) : [];
}

export async function openEpub(bytes: Uint8Array): Promise<Book> {
  const dir = zipDirectory(bytes);
  const read = async (path: string) => {
    const item = dir.get(path);
    if (!item) throw new Error(`the book has no ${path}`);
    return zipRead(bytes, item, path);
  };
  const text = async (path: string) =>
    new TextDecoder().decode(await read(path));
  const container = parseXml(
    await text("META-INF/container.xml"),
    "META-INF/container.xml",
  );
  const opfPath = byLocalName(container, "rootfile")[0]?.getAttribute(
    "full-path",
  );
  if (!opfPath) throw new Error("the book names no package document");
  const opf = parseXml(await text(opfPath), opfPath);
  const manifest = new Map<
    string,
    { href: string; type: string; properties: string }
  >();
  const types = new Map<string, string>();
  for (const item of byLocalName(opf, "item")) {
    const href = resolvePath(opfPath, item.getAttribute("href") ?? "");
    const type = item.getAttribute("media-type") ?? "";
    manifest.set(item.getAttribute("id") ?? "", {
      href,
      type,
      properties: item.getAttribute("properties") ?? "",
    });
    types.set(href, type);
  }
  const spineElement = byLocalName(opf, "spine")[0];
  const spine = byLocalName(opf, "itemref")
    .map((ref) => manifest.get(ref.getAttribute("idref") ?? "")?.href)
    .filter((href): href is string => !!href);
  if (spine.length === 0)
    throw new Error("the book has no chapters in its spine");
  let toc: TocItem[] = [];
  const nav = [...manifest.values()].find((m) =>
    m.properties.split(/\s+/).includes("nav"),
  );
  const ncx =
    manifest.get(spineElement?.getAttribute("toc") ?? "") ??
    [...manifest.values()].find((m) => m.type === "application/x-dtbncx+xml");
  try {
    if (nav)
      toc = navToc(
        new DOMParser().parseFromString(
          await text(nav.href),
          "application/xhtml+xml",
        ),
        nav.href,
      );
    if (toc.length === 0 && ncx)
      toc = ncxToc(parseXml(await text(ncx.href), ncx.href), ncx.href);
  } catch {
    // A book without a readable table of contents still reads, chapter by chapter.
  }
  const title = byLocalName(opf, "title")[0]?.textContent?.trim() ?? "";
  return { title, spine, toc, read, typeOf: (path) => types.get(path) ?? "" };
}

// The table-of-contents item naming the chapter at `path`: the first, children searched depth
// first, whose target lies in that chapter.
export function currentTocItem(
  toc: readonly TocItem[],
  path: string,
): TocItem | null {
  for (const item of toc) {
    if (withoutHash(item.href) === path) return item;
    const inner = currentTocItem(item.children, path);
    if (inner) return inner;
  }
  return null;
}

export function spineIndexOf(book: Book, href: string): number {
  return book.spine.indexOf(withoutHash(href));
}

const toBase64 = (bytes: Uint8Array) => {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};

// The policy every chapter carries: nothing leaves the page, nothing runs.
const CHAPTER_POLICY =
  "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; media-src data:";

// One chapter as a self-contained document: its pictures and style sheets inlined as data, so
// the frame that shows it needs no access to the book.
export async function chapterDocument(
  book: Book,
  path: string,
  zoom: number,
): Promise<string> {
  const source = new TextDecoder().decode(await book.read(path));
  let doc = new DOMParser().parseFromString(source, "application/xhtml+xml");
  if (doc.getElementsByTagName("parsererror").length > 0)
    doc = new DOMParser().parseFromString(source, "text/html");
  const dataUrl = async (href: string) => {
    const target = withoutHash(resolvePath(path, href));
    try {
      const bytes = await book.read(target);
      return `data:${book.typeOf(target) || "application/octet-stream"};base64,${toBase64(bytes)}`;
    } catch {
      return "";
    }
  };
  for (const el of byLocalName(doc, "script")) el.remove();
  for (const img of byLocalName(doc, "img")) {
    const src = img.getAttribute("src");
    if (src && !/^data:/.test(src)) img.setAttribute("src", await dataUrl(src));
  }
  for (const image of byLocalName(doc, "image")) {
    const href =
      image.getAttribute("href") ??
      image.getAttributeNS("http://www.w3.org/1999/xlink", "href");
    if (href) {
      const url = await dataUrl(href);
      image.setAttribute("href", url);
      image.setAttributeNS("http://www.w3.org/1999/xlink", "xlink:href", url);
    }
  }
  const styles: string[] = [];
  for (const link of byLocalName(doc, "link")) {
    if ((link.getAttribute("rel") ?? "").toLowerCase().includes("stylesheet")) {
      const href = link.getAttribute("href");
      if (href) {
        try {
          styles.push(
            new TextDecoder().decode(
              await book.read(withoutHash(resolvePath(path, href))),
            ),
          );
        } catch {
          // A missing style sheet only costs the looks.
        }
      }
    }
    link.remove();
  }
  const body = doc.body ?? byLocalName(doc, "body")[0];
  const head = [
    `<meta charset="utf-8">`,
    `<meta http-equiv="Content-Security-Policy" content="${CHAPTER_POLICY}">`,
    ...styles.map(
      (css) => `<style>${css.replace(/<\/style/gi, "<\\/style")}</style>`,
    ),
    `<style>html{font-size:${zoom}%}body{margin:1.5rem 2rem;line-height:1.5;font-family:serif}img,svg{max-width:100%;height:auto}</style>`,
  ].join("");
  return `<!doctype html><html><head>${head}</head><body>${body ? body.innerHTML : ""}</body></html>`;
}
