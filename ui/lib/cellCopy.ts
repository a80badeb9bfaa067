import type { ClipboardEvent } from "react";

const CELL = '[role="gridcell"]';

const cellOf = (node: Node): Element | null =>
  (node instanceof Element ? node : node.parentElement)?.closest(CELL) ?? null;

// The one cell of `grid` whose text is all the text `range` takes in (what lies outside it is
// blank), or null.
function soleCell(range: Range, grid: Element): Element | null {
  const all = range.toString().trim();
  for (const node of [range.startContainer, range.endContainer]) {
    const cell = cellOf(node);
    if (!cell || !grid.contains(cell)) continue;
    const inner = document.createRange();
    inner.selectNodeContents(cell);
    if (range.compareBoundaryPoints(Range.START_TO_START, inner) > 0)
      inner.setStart(range.startContainer, range.startOffset);
    if (range.compareBoundaryPoints(Range.END_TO_END, inner) < 0)
      inner.setEnd(range.endContainer, range.endOffset);
    if (inner.toString().trim() === all) return cell;
  }
  return null;
}

// What a copy of the selection in `grid` should put on the clipboard instead of what the
// browser would: a selection within one cell that was dragged to the cell's end picks up the
// line breaks the browser writes between blocks, which are no part of the cell's text. Null
// when the browser's text stands (several cells, or nothing to take off).
export function cellCopyText(
  selection: Selection | null,
  grid: Element,
): string | null {
  if (!selection || selection.rangeCount !== 1 || selection.isCollapsed)
    return null;
  if (!soleCell(selection.getRangeAt(0), grid)) return null;
  const text = selection.toString();
  const trimmed = text.replace(/^[\r\n\t]+|[\r\n\t]+$/g, "");
  return trimmed === text || trimmed === "" ? null : trimmed;
}

// A list grid's `onCopy`: one cell's selected text copies as that text alone.
export function copyCellText(event: ClipboardEvent<HTMLElement>) {
  const text = cellCopyText(window.getSelection(), event.currentTarget);
  if (text === null) return;
  event.clipboardData.setData("text/plain", text);
  event.preventDefault();
}
