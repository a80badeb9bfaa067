import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { LogLine } from "./model";
import { useSessionLines } from "./useSessionLines";

const line = (seq: number): LogLine => ({
  seq,
  ts: "2026-01-01T00:00:00Z",
  tsMillis: 0,
  pod: "p",
  container: "c",
  level: "info",
  format: "plain",
  message: `m${seq}`,
});
const seqs = (lines: LogLine[]) => lines.map((l) => l.seq);

// After the window is read again (messages were dropped), batches sent before that read carry
// lines the list already holds: each line is shown once, in order.
describe("session line lists", () => {
  it.each([
    {
      name: "batch wholly older",
      held: [1, 2, 3, 4],
      batch: [2, 3],
      want: [1, 2, 3, 4],
    },
    {
      name: "batch overlapping",
      held: [1, 2, 3],
      batch: [3, 4, 5],
      want: [1, 2, 3, 4, 5],
    },
    { name: "batch newer", held: [1, 2], batch: [3], want: [1, 2, 3] },
    { name: "nothing held", held: [], batch: [7, 8], want: [7, 8] },
  ])("$name", ({ held, batch, want }) => {
    const { result } = renderHook(() => useSessionLines());
    result.current.replace("s", held.map(line));
    expect(seqs(result.current.append("s", batch.map(line), 100))).toEqual(
      want,
    );
  });

  it("keeps the newest lines up to the cap", () => {
    const { result } = renderHook(() => useSessionLines());
    result.current.replace("s", [1, 2, 3].map(line));
    expect(seqs(result.current.append("s", [4, 5].map(line), 3))).toEqual([
      3, 4, 5,
    ]);
  });
});
