import { once } from "node:events";
import { createWriteStream } from "node:fs";

export interface ShownRow {
  index: number;
  id: string;
  top: number;
  // The first cell's box in the page.
  box: { x: number; y: number; width: number; height: number };
}

// Runs in the page (the window's or Chromium's): the grid's rows wholly in its view, top to
// bottom, with the text of their first cell and their place below the grid's header.
export function shownRowsInPage(): ShownRow[] {
  const grid = document.querySelector('[role="table"][aria-label="Rows"]');
  if (!grid) return [];
  const view = grid.getBoundingClientRect();
  const header = grid.querySelector('[role="row"]')?.getBoundingClientRect();
  const from = header ? header.bottom : view.top;
  const bottom = view.top + grid.clientTop + grid.clientHeight;
  return [...grid.querySelectorAll('[role="row"][aria-rowindex]')]
    .map((row) => {
      const r = row.getBoundingClientRect();
      const cell = row.querySelector('[role="cell"]');
      const c = (cell ?? row).getBoundingClientRect();
      return {
        index: Number(row.getAttribute("aria-rowindex")),
        id: (cell?.textContent ?? "").trim(),
        top: Math.round(r.top - from),
        box: { x: c.x, y: c.y, width: c.width, height: c.height },
        whole: r.top >= from - 0.5 && r.bottom <= bottom + 0.5,
      };
    })
    .filter((row) => row.whole)
    .map(({ index, id, top, box }) => ({ index, id, top, box }))
    .sort((a, b) => a.top - b.top);
}

// A JSON Lines file of `lines` lines `{"id":<line index>}`, written in pieces.
export async function writeIdLines(path: string, lines: number) {
  const out = createWriteStream(path);
  let chunk = "";
  for (let i = 0; i < lines; i++) {
    chunk += `{"id":${i}}\n`;
    if (chunk.length > 1 << 20) {
      if (!out.write(chunk)) await once(out, "drain");
      chunk = "";
    }
  }
  out.end(chunk);
  await once(out, "finish");
}
