import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { formatCount } from "./format";
import { ROW_HEIGHT } from "./pageCache";
import type { RowWindow } from "./types";

// Every window asked for is there.
vi.mock("../../lib/ipc", () => ({
  invoke: (_name: string, args: { start: number; limit: number }) =>
    Promise.resolve<RowWindow>({
      start: args.start,
      len: args.limit,
      columnIndices: [0],
      columns: [
        {
          values: Array.from(
            { length: args.limit },
            (_, i) => `r${args.start + i}`,
          ),
          truncated: [],
        },
      ],
      elapsedMs: 1,
      bytesRead: 1,
      bytesDownloaded: 0,
      rowIndices: null,
    }),
  errorText: (e: unknown) => String(e),
}));

const { TableGrid } = await import("./TableGrid");

// jsdom lays nothing out: the scroller gets a view of 20 rows under its header, and a scroll
// position the browser would keep within its content.
const VIEW_ROWS = 20;
const scrollTops = new WeakMap<Element, number>();
const saved: [string, PropertyDescriptor | undefined][] = [];
beforeAll(() => {
  const define = (name: string, d: PropertyDescriptor) => {
    saved.push([
      name,
      Object.getOwnPropertyDescriptor(HTMLElement.prototype, name),
    ]);
    Object.defineProperty(HTMLElement.prototype, name, {
      configurable: true,
      ...d,
    });
  };
  const isGrid = (el: Element) => el.getAttribute("aria-label") === "Rows";
  define("clientHeight", {
    get(this: HTMLElement) {
      return isGrid(this) ? (VIEW_ROWS + 1) * ROW_HEIGHT : 0;
    },
  });
  define("scrollHeight", {
    get(this: HTMLElement) {
      const content = this.firstElementChild as HTMLElement | null;
      return content ? parseFloat(content.style.height) || 0 : 0;
    },
  });
  define("scrollTop", {
    get(this: HTMLElement) {
      return scrollTops.get(this) ?? 0;
    },
    set(this: HTMLElement, v: number) {
      const max = Math.max(0, this.scrollHeight - this.clientHeight);
      scrollTops.set(this, Math.round(Math.min(max, Math.max(0, v))));
    },
  });
});
afterAll(() => {
  for (const [name, d] of saved) {
    if (d) Object.defineProperty(HTMLElement.prototype, name, d);
    else Reflect.deleteProperty(HTMLElement.prototype, name);
  }
});

let fileNumber = 0;
function grid(rowCount: number) {
  const file = {
    id: `grid-${fileNumber++}`,
    columns: [{ index: 0, name: "v", dataType: "string", family: "string" }],
    suggestedPageRows: 64,
    avgRecordBytes: 10,
  };
  const props = {
    file,
    shownColumns: [0],
    generation: 0,
    height: 640,
    prefix: "test",
    onOpenRecord: () => undefined,
  };
  const view = render(<TableGrid {...props} rowCount={rowCount} />);
  return {
    table: screen.getByRole("table", { name: "Rows" }),
    grow: (rows: number) =>
      view.rerender(<TableGrid {...props} rowCount={rows} />),
  };
}

// The rows in view, top to bottom, as [row number, its place below the header, the file row
// its loaded page names (jsdom has no width, so no cells are drawn beside it)];
// places come from the rows' layer and each row's own top within it.
function inView(table: HTMLElement): [number, number, string][] {
  const layer = table.querySelector<HTMLElement>(
    '[role="row"][aria-rowindex]',
  )?.parentElement;
  if (!layer) return [];
  const top = table.scrollTop;
  const layerTop = parseFloat(layer.style.top) - ROW_HEIGHT;
  return [...layer.querySelectorAll<HTMLElement>('[role="row"]')]
    .map((row): [number, number, string] => [
      Number(row.getAttribute("aria-rowindex")) - 1,
      layerTop + parseFloat(row.style.top) - top,
      row.querySelector('[role="rowheader"]')?.textContent ?? "",
    ])
    .filter(([, y]) => y >= 0 && y + ROW_HEIGHT <= VIEW_ROWS * ROW_HEIGHT);
}

// Lets the grid's fetch delay pass and its windows answer.
async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 120));
  });
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

function expectRowsFrom(table: HTMLElement, first: number) {
  const rows = inView(table);
  // A view a row's fraction down shows one whole row less.
  expect(rows.length).toBeGreaterThanOrEqual(VIEW_ROWS - 1);
  rows.forEach(([row, y, text], i) => {
    expect([row, text]).toEqual([first + i, formatCount(first + i)]);
    expect(y - rows[0][1]).toBe(i * ROW_HEIGHT);
  });
}

describe("the grid over many rows", () => {
  it.each([2_000_000, 100_000_000])(
    "keeps its height bounded and reaches the last row by Ctrl+End (%i rows)",
    async (rows) => {
      const { table } = grid(rows);
      const content = table.firstElementChild as HTMLElement;
      expect(parseFloat(content.style.height)).toBeLessThan(33_554_428);
      table.focus();
      fireEvent.keyDown(table, { key: "End", ctrlKey: true });
      await settle();
      expectRowsFrom(table, rows - VIEW_ROWS);
      expect(table.scrollTop).toBe(table.scrollHeight - table.clientHeight);

      fireEvent.keyDown(table, { key: "PageUp" });
      await settle();
      expectRowsFrom(table, rows - 2 * VIEW_ROWS + 1);
      fireEvent.keyDown(table, { key: "Home", ctrlKey: true });
      await settle();
      expectRowsFrom(table, 0);
    },
  );

  it("moves by rows on the wheel in the scaled middle", async () => {
    const { table } = grid(100_000_000);
    table.scrollTop = table.scrollHeight / 2;
    fireEvent.scroll(table);
    await settle();
    const first = inView(table)[0][0];
    fireEvent.wheel(table, { deltaY: 3 * ROW_HEIGHT });
    await settle();
    expectRowsFrom(table, first + 3);
  });

  it("keeps a scroll whose event has not come yet when its rows grow", async () => {
    const { table, grow } = grid(500_000);
    // The scroll bar dragged to the end; the preview grows before the scroll event.
    table.scrollTop = table.scrollHeight;
    grow(600_000);
    fireEvent.scroll(table);
    await settle();
    expectRowsFrom(table, 500_000 - VIEW_ROWS);
  });
});
