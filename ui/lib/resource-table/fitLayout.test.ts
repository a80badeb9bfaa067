import { describe, expect, it } from "vitest";
import type { LaidColumn } from "./fitLayout";
import { sectionLayout } from "./fitLayout";

// A pods list's columns: the name stretches, the node and the IP are fixed.
const pods: LaidColumn[] = [
  { key: "name", width: 300, dragged: false },
  { key: "node", width: 170, dragged: false },
  { key: "ip", width: 125, dragged: false },
];
const floors = 300 + 170 + 125 + 36;

describe("sectionLayout", () => {
  it.each([
    [
      "a row with room: the node grows to its need, the name keeps the rest",
      pods,
      { name: 90, node: 293, ip: 100 },
      floors + 400,
      ["minmax(300px, 1fr) 293px 125px 36px", floors + 123],
    ],
    [
      "a row that already scrolls: the node takes its need all the same",
      pods,
      { name: 90, node: 293 },
      600,
      ["minmax(300px, 1fr) 293px 125px 36px", floors + 123],
    ],
    [
      "a dragged column keeps its width whatever it needs",
      pods.map((c) => (c.key === "node" ? { ...c, dragged: true } : c)),
      { node: 293 },
      floors + 400,
      ["minmax(300px, 1fr) 170px 125px 36px", floors],
    ],
    [
      "before the row is measured every column has its own width",
      pods,
      { node: 293 },
      0,
      ["minmax(300px, 1fr) 170px 125px 36px", floors],
    ],
    [
      "a need stops at the widest column a drag allows",
      pods,
      { ip: 5000 },
      600,
      ["minmax(300px, 1fr) 170px 640px 36px", floors + 515],
    ],
    [
      "little room: the need it can meet whole first, the first column too",
      pods,
      { name: 340, node: 293, ip: 500 },
      floors + 200,
      ["minmax(340px, 1fr) 293px 162px 36px", floors + 200],
    ],
  ])("%s", (_name, columns, fitted, room, [template, minWidth]) => {
    const layout = sectionLayout(columns, fitted, room, 36);
    expect(layout.template).toBe(template);
    expect(layout.minWidth).toBe(minWidth);
  });

  it("reports the widths shown, which a drag starts from", () => {
    expect(sectionLayout(pods, { node: 293 }, floors + 400, 0).shown).toEqual({
      name: 300,
      node: 293,
      ip: 125,
    });
  });
});
