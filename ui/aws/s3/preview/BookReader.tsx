import { clsx } from "clsx";
import {
  ChevronLeft,
  ChevronRight,
  PanelLeftClose,
  ZoomIn,
  ZoomOut,
} from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Spinner } from "../../../lib/components/Spinner";
import { chapterDocument, currentTocItem, spineIndexOf } from "./books";
import type { Book, TocItem } from "./books";

export const ZOOM_MIN = 60;
export const ZOOM_MAX = 200;
export const ZOOM_STEP = 10;

export const zoomBy = (zoom: number, direction: 1 | -1) =>
  Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom + direction * ZOOM_STEP));

export type BookReaderProps = {
  // Resolves the book, or rejects with why it cannot be read.
  load: () => Promise<Book>;
  fileName: string;
  failurePrefix: string;
  arrowKeys: boolean;
  // The book's own title stands in for a chapter label (MOBI); otherwise the file name does.
  showTitle?: boolean;
  // Shown when a failure brings no message of its own.
  failureFallback?: string;
  // Offered beside a failure ("Download MOBI").
  downloadLabel?: string;
  onDownload?: () => void;
};

function TocList({
  items,
  onOpen,
  depth = 0,
}: {
  items: TocItem[];
  onOpen: (item: TocItem) => void;
  depth?: number;
}) {
  return (
    <ul className={clsx(depth > 0 && "ml-3")}>
      {items.map((item, i) => (
        <li key={`${item.href}-${i}`}>
          <button
            type="button"
            className="w-full truncate rounded px-2 py-1 text-left text-sm hover:bg-muted"
            onClick={() => onOpen(item)}
          >
            {item.label || item.href}
          </button>
          {item.children.length ? (
            <TocList items={item.children} onOpen={onOpen} depth={depth + 1} />
          ) : null}
        </li>
      ))}
    </ul>
  );
}

// A book shown a chapter at a time in a frame that may run no scripts and fetch nothing.
export function BookReader({
  load,
  fileName,
  failurePrefix,
  arrowKeys,
  showTitle = false,
  failureFallback = "",
  downloadLabel,
  onDownload,
}: BookReaderProps) {
  const failure = (e: unknown) =>
    `${failurePrefix}${(e instanceof Error ? e.message : String(e)) || failureFallback}`;
  const [book, setBook] = useState<Book | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [index, setIndex] = useState(0);
  const [zoom, setZoom] = useState(100);
  const [tocOpen, setTocOpen] = useState(true);
  const [page, setPage] = useState<string | null>(null);
  const [rendering, setRendering] = useState(true);

  useEffect(() => {
    let live = true;
    load().then(
      (b) => live && setBook(b),
      (e: unknown) => live && setError(failure(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- failure is fixed by its props
  }, [load, failurePrefix, failureFallback]);

  useEffect(() => {
    if (!book) return;
    let live = true;
    setRendering(true);
    chapterDocument(book, book.spine[index], zoom).then(
      (html) => {
        if (!live) return;
        setPage(html);
        setRendering(false);
      },
      (e: unknown) => {
        if (!live) return;
        setError(failure(e));
        setRendering(false);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- failure is fixed by its props
  }, [book, index, zoom, failurePrefix, failureFallback]);

  const last = book ? book.spine.length - 1 : 0;
  const turn = (direction: 1 | -1) =>
    setIndex((i) => Math.min(last, Math.max(0, i + direction)));

  useEffect(() => {
    if (!arrowKeys || !book) return;
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)) return;
      if (event.key === "ArrowLeft") setIndex((i) => Math.max(0, i - 1));
      else if (event.key === "ArrowRight")
        setIndex((i) => Math.min(book.spine.length - 1, i + 1));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [arrowKeys, book]);

  if (error) {
    return (
      <div className="m-4 space-y-3">
        <div
          role="alert"
          className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm"
        >
          {error}
        </div>
        {downloadLabel && onDownload ? (
          <Button onClick={onDownload}>{downloadLabel}</Button>
        ) : null}
      </div>
    );
  }
  if (!book) {
    return (
      <div
        role="status"
        className="flex flex-1 items-center justify-center gap-2 text-sm text-muted-foreground"
      >
        <Spinner /> Opening the book…
      </div>
    );
  }
  const chapter = currentTocItem(book.toc, book.spine[index]);
  return (
    <div className="flex min-h-0 flex-1">
      {tocOpen ? (
        <aside
          aria-label="Table of Contents"
          className="w-60 shrink-0 overflow-auto border-r border-border p-2"
        >
          <div className="mb-1 flex items-center justify-between">
            <h3 className="text-sm font-semibold">Table of Contents</h3>
            <button
              type="button"
              aria-label="Hide the table of contents"
              className="rounded p-1 hover:bg-muted"
              onClick={() => setTocOpen(false)}
            >
              <PanelLeftClose size={14} />
            </button>
          </div>
          {book.toc.length === 0 ? (
            <p className="px-2 text-sm text-muted-foreground">
              No chapters found
            </p>
          ) : (
            <TocList
              items={book.toc}
              onOpen={(item) => {
                const at = spineIndexOf(book, item.href);
                if (at >= 0) setIndex(at);
              }}
            />
          )}
        </aside>
      ) : null}
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-border px-3 py-1.5 text-sm">
          {!tocOpen ? (
            <Button
              size="sm"
              variant="outline"
              onClick={() => setTocOpen(true)}
            >
              Show TOC
            </Button>
          ) : null}
          <span
            aria-label="Chapter"
            className="min-w-0 flex-1 truncate font-medium"
          >
            {chapter?.label || (showTitle && book.title) || fileName}
          </span>
          <Button
            size="sm"
            variant="ghost"
            aria-label="Zoom Out"
            title="Zoom Out"
            disabled={zoom <= ZOOM_MIN}
            onClick={() => setZoom((z) => zoomBy(z, -1))}
          >
            <ZoomOut size={14} />
          </Button>
          <span aria-label="Zoom" className="w-12 text-center tabular-nums">
            {zoom}%
          </span>
          <Button
            size="sm"
            variant="ghost"
            aria-label="Zoom In"
            title="Zoom In"
            disabled={zoom >= ZOOM_MAX}
            onClick={() => setZoom((z) => zoomBy(z, 1))}
          >
            <ZoomIn size={14} />
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={rendering || index === 0}
            onClick={() => turn(-1)}
          >
            <ChevronLeft size={14} /> Prev
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={rendering || index === last}
            onClick={() => turn(1)}
          >
            Next <ChevronRight size={14} />
          </Button>
        </div>
        {page !== null ? (
          // No allow-scripts and no allow-same-origin: the chapter can neither run code nor reach
          // the page, and its own policy keeps it from fetching anything.
          <iframe
            title="Book page"
            sandbox=""
            srcDoc={page}
            className="min-h-0 w-full flex-1 border-0 bg-white"
          />
        ) : null}
      </div>
    </div>
  );
}
