import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { DataEntry } from "./configModel";
import type { DataState } from "./DataPanel";
import { DataPanel } from "./DataPanel";

const EMPTY: DataState = {
  shown: new Set(),
  wrapped: new Set(),
  pendingCopy: null,
  filter: "",
};

// The panel as the section drives it: `entries` stand for the detail the last call answered.
function Harness({
  entries,
  onReveal,
}: {
  entries: DataEntry[];
  onReveal: () => void;
}) {
  const [state, setState] = useState<DataState>(EMPTY);
  return (
    <DataPanel
      entries={entries}
      secret
      withheld={entries.some((e) => e.value == null)}
      state={state}
      onState={setState}
      onReveal={onReveal}
    />
  );
}

describe("secret data panel", () => {
  it("copies a withheld value only once the revealed detail brings it, and keeps it masked", () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.assign(navigator, { clipboard: { writeText } });
    const onReveal = vi.fn();
    const withheld = [
      { key: "password", sizeBytes: 6, binary: false, value: null },
    ];
    const { rerender } = render(
      <Harness entries={withheld} onReveal={onReveal} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Copy password" }));
    expect(onReveal).toHaveBeenCalledTimes(1);
    expect(writeText).not.toHaveBeenCalled();
    rerender(
      <Harness
        entries={[
          { key: "password", sizeBytes: 6, binary: false, value: "s3cret" },
        ]}
        onReveal={onReveal}
      />,
    );
    expect(writeText).toHaveBeenCalledWith("s3cret");
    expect(screen.queryByText("s3cret")).toBeNull();
    expect(screen.getByText("******")).toBeTruthy();
  });

  it("reveal all asks for the values and shows every key; a binary value stays described", () => {
    const onReveal = vi.fn();
    render(
      <Harness
        entries={[
          { key: "a", sizeBytes: 1, binary: false, value: "x" },
          { key: "bin", sizeBytes: 2, binary: true, value: null },
        ]}
        onReveal={onReveal}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Reveal all values" }));
    expect(onReveal).toHaveBeenCalled();
    expect(screen.getByText("x")).toBeTruthy();
    expect(screen.getByLabelText("binary value")).toBeTruthy();
    expect(
      screen.getByRole("button", { name: "Hide all values" }),
    ).toBeTruthy();
  });
});
