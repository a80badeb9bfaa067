import { describe, expect, it } from "vitest";
import type { LaidColumn } from "./fitLayout";
import { sectionLayout } from "./fitLayout";

// An ingress list's columns: the name stretches, the address and the class are fixed.
const ingresses: LaidColumn[] = [
  { key: "name", width: 290, dragged: false },
  { key: "address", width: 200, dragged: false },
  { key: "class", width: 120, dragged: false },
];

describe("sectionLayout", () => {
  it.each([
    [
      "the address takes its need from the short name's width, the name keeps the rest",
      ingresses,
      { name: 40, address: 459, class: 60 },
      36 + 700,
      ["minmax(121px, 1fr) 459px 120px 36px", 736],
    ],
    [
      "a row too narrow for every text: each at its text's width, and the row scrolls",
      ingresses,
      { name: 40, address: 459, class: 60 },
      36 + 400,
      ["minmax(40px, 1fr) 459px 60px 36px", 595],
    ],
    [
      "a dragged column keeps its width whatever it needs",
      ingresses.map((c) => (c.key === "address" ? { ...c, dragged: true } : c)),
      { name: 40, address: 459, class: 60 },
      36 + 700,
      ["minmax(290px, 1fr) 200px 120px 36px", 646],
    ],
    [
      "before the row is measured every column has its own width",
      ingresses,
      {},
      0,
      ["minmax(290px, 1fr) 200px 120px 36px", 646],
    ],
  ])("%s", (_name, columns, needs, room, [template, minWidth]) => {
    const layout = sectionLayout(columns, needs, room, 36);
    expect(layout.template).toBe(template);
    expect(layout.minWidth).toBe(minWidth);
  });

  it("reports the widths shown, which a drag starts from", () => {
    expect(
      sectionLayout(ingresses, { name: 40, address: 459 }, 1000, 0).shown,
    ).toEqual({ name: 290, address: 459, class: 120 });
  });
});
