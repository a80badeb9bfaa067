import { act, render, screen, waitFor } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { MEASURING, useColumnNeeds } from "./useColumnNeeds";

// jsdom lays nothing out: a cell is 7 px per character of its text.
let measures = 0;
beforeEach(() => {
  measures = 0;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
    function (this: HTMLElement) {
      const width = (this.textContent ?? "").length * 7;
      return { width, height: 20, left: 0, right: width } as DOMRect;
    },
  );
  const set = Element.prototype.setAttribute;
  vi.spyOn(Element.prototype, "setAttribute").mockImplementation(function (
    this: Element,
    name: string,
    value: string,
  ) {
    if (name === MEASURING) measures++;
    set.call(this, name, value);
  });
});
afterEach(() => vi.restoreAllMocks());

function List({ rows }: { rows: string[][] }) {
  const table = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState("");
  const { needs } = useColumnNeeds(table);
  return (
    <div>
      <input
        aria-label="query"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <output aria-label="needs">{needs.join(",")}</output>
      <div ref={table} role="table">
        {rows.map((cells, i) => (
          <div key={i} role="row">
            {cells.map((c, j) => (
              <span key={j}>{c}</span>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

const needs = () => screen.getByLabelText("needs").textContent;

// Resolves once every mutation observer has been handed the records queued so far: the DOM
// hands them all out in one notification, and this probe's record joins the end of it. Inside
// `act`, the render an observer asks for is done by the time `act` returns.
function observersDelivered(): Promise<void> {
  return new Promise((resolve) => {
    const probe = document.createElement("i");
    const watch = new MutationObserver(() => {
      watch.disconnect();
      resolve();
    });
    watch.observe(probe, { attributes: true });
    probe.setAttribute("data-probe", "");
  });
}

it("measures when the drawn rows change and not on a render that leaves them alone", async () => {
  const { rerender } = render(
    <List
      rows={[
        ["id", "name"],
        ["1", "ab"],
      ]}
    />,
  );
  await waitFor(() => expect(needs()).toBe("14,28"));
  await act(observersDelivered);
  const settled = measures;

  // Keystrokes and equal rows: renders, but no layout forced.
  const input = screen.getByLabelText<HTMLInputElement>("query");
  for (const value of ["a", "ab", "abc"]) {
    await act(async () => {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  rerender(
    <List
      rows={[
        ["id", "name"],
        ["1", "ab"],
      ]}
    />,
  );
  await act(observersDelivered);
  expect(measures).toBe(settled);

  // A longer text in a drawn row, then a row scrolled into view.
  rerender(
    <List
      rows={[
        ["id", "name"],
        ["1", "abcdef"],
      ]}
    />,
  );
  await waitFor(() => expect(needs()).toBe("14,42"));
  rerender(
    <List
      rows={[
        ["id", "name"],
        ["1", "abcdef"],
        ["10000", "x"],
      ]}
    />,
  );
  await waitFor(() => expect(needs()).toBe("35,42"));
  expect(measures).toBeGreaterThan(settled);
});
