import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { KeywordFilterInput } from "./KeywordFilterInput";

function Harness({
  initial = [] as string[],
  mode,
}: {
  initial?: string[];
  mode?: "and" | "or";
}) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <KeywordFilterInput value={value} onChange={setValue} mode={mode} />
      <output data-testid="value">{JSON.stringify(value)}</output>
    </>
  );
}

const value = () =>
  JSON.parse(screen.getByTestId("value").textContent ?? "[]") as string[];
const box = () => screen.getByRole("textbox");

describe("KeywordFilterInput", () => {
  it("turns typed text into keywords on Enter, comma and leaving the box, once each ignoring case", () => {
    render(<Harness initial={["Web"]} />);
    fireEvent.change(box(), { target: { value: " db   one , web " } });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(value()).toEqual(["Web", "db one"]);
    expect(box()).toHaveProperty("value", "");
    fireEvent.change(box(), { target: { value: "cache" } });
    fireEvent.keyDown(box(), { key: "," });
    fireEvent.change(box(), { target: { value: "queue" } });
    fireEvent.blur(box());
    expect(value()).toEqual(["Web", "db one", "cache", "queue"]);
  });

  it("splits pasted text at commas and white space, and pastes a single word as text", () => {
    render(<Harness />);
    fireEvent.paste(box(), {
      clipboardData: { getData: () => "10.0.1.5 10.0.1.6,web" },
    });
    expect(value()).toEqual(["10.0.1.5", "10.0.1.6", "web"]);
    fireEvent.paste(box(), { clipboardData: { getData: () => "single" } });
    expect(value()).toEqual(["10.0.1.5", "10.0.1.6", "web"]);
  });

  it("removes the last keyword with Backspace in an empty box, and one by its chip", () => {
    render(<Harness initial={["a", "b", "c"]} />);
    fireEvent.keyDown(box(), { key: "Backspace" });
    expect(value()).toEqual(["a", "b"]);
    fireEvent.click(screen.getByRole("button", { name: "Remove filter a" }));
    expect(value()).toEqual(["b"]);
  });

  it("shows the first three chips and the rest on demand", () => {
    render(<Harness initial={["a", "b", "c", "d", "e"]} mode="or" />);
    expect(
      screen.queryByRole("button", { name: "Remove filter d" }),
    ).toBeNull();
    expect(screen.getAllByText("OR")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Show more (+2)" }));
    expect(
      screen.getByRole("button", { name: "Remove filter e" }),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show less" }));
    expect(
      screen.queryByRole("button", { name: "Remove filter e" }),
    ).toBeNull();
  });

  it("clears the typed text first, then all keywords", () => {
    render(<Harness initial={["a"]} />);
    expect(box()).toHaveProperty(
      "placeholder",
      "Select by Names (AND condition)",
    );
    fireEvent.change(box(), { target: { value: "draft" } });
    fireEvent.click(screen.getByRole("button", { name: "Clear input" }));
    expect(box()).toHaveProperty("value", "");
    expect(value()).toEqual(["a"]);
    fireEvent.click(screen.getByRole("button", { name: "Clear all filters" }));
    expect(value()).toEqual([]);
  });
});
