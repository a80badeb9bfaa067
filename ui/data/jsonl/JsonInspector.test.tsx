import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AS_WRITTEN_NUMBERS } from "../../lib/jsonNumbers.fixture";
import { JsonInspector } from "./JsonInspector";

// One record holding every number of the table, as member `v<i>` and again inside an array.
const members = AS_WRITTEN_NUMBERS.map(([n], i) => `"v${i}": ${n}`);
const record = `{${members.join(", ")}, "list": [${AS_WRITTEN_NUMBERS.map(([n]) => n).join(",")}]}`;

const selectedValue = () => screen.getByLabelText("Selected value").textContent;

function rowOf(label: string) {
  const name = screen.getByText(label, { selector: "span" });
  return { button: name.closest("button")!, summary: name.nextSibling };
}

describe("JSON inspector", () => {
  it.each(AS_WRITTEN_NUMBERS.map(([n, r], i) => [n, r, i] as const))(
    "shows and copies %s as written, never as %s",
    async (written, rounded, i) => {
      const writeText = vi.fn().mockResolvedValue(undefined);
      Object.assign(navigator, { clipboard: { writeText } });
      render(<JsonInspector text={record} fileName="r.jsonl" />);

      const row = rowOf(`v${i}`);
      expect(row.summary?.textContent).toBe(written);
      fireEvent.click(row.button);
      expect(selectedValue()).toBe(written);
      expect(screen.getByText("number")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Copy this value" }));
      await waitFor(() => expect(writeText).toHaveBeenCalledWith(written));

      fireEvent.click(rowOf("list").button);
      const list = selectedValue() ?? "";
      expect(list.split("\n")[i + 1]).toBe(
        `  ${written}${i + 1 < AS_WRITTEN_NUMBERS.length ? "," : ""}`,
      );
      expect(list).not.toContain(`  ${rounded},`);
    },
  );

  it("opens on the member the back end names, the last of two that share its name", () => {
    render(
      <JsonInspector
        text={'{"a":{"id":1.0,"id":12345678901234567890},"b":2}'}
        focusPath={["a", "id"]}
      />,
    );
    expect(selectedValue()).toBe("12345678901234567890");
    expect(screen.getByText("$.a.id")).toBeTruthy();
    // Both members are in the tree, in the order written.
    expect(
      screen
        .getAllByText("id", { selector: "span" })
        .map((s) => s.nextSibling?.textContent),
    ).toEqual(["1.0", "12345678901234567890"]);
  });

  it("shows the whole record indented with its numbers and strings as written", () => {
    render(
      <JsonInspector text={'{"s":"\\u00e9","n":-0,"e":[]}'} selectRootOnLoad />,
    );
    expect(selectedValue()).toBe(
      '{\n  "s": "\\u00e9",\n  "n": -0,\n  "e": []\n}',
    );
  });

  it("finds a number by its text as written, once typing pauses", async () => {
    render(<JsonInspector text={record} />);
    fireEvent.change(screen.getByLabelText("Search keys and values"), {
      target: { value: "567890123456789012345" },
    });
    const found = screen.getByRole("list", { name: "Search results" });
    await waitFor(() => expect(found.getAttribute("aria-busy")).toBe("false"));
    expect(found.textContent).toBe(
      `$.v${AS_WRITTEN_NUMBERS.length - 1}$.list[${AS_WRITTEN_NUMBERS.length - 1}]`,
    );
  });

  it("finds the search in a line that is a bare string, and selects it_Issue56", async () => {
    render(<JsonInspector text='"needle in a bare string"' />);
    fireEvent.change(screen.getByLabelText("Search keys and values"), {
      target: { value: "needle" },
    });
    const found = screen.getByRole("list", { name: "Search results" });
    await waitFor(() => expect(found.getAttribute("aria-busy")).toBe("false"));
    expect(found.textContent).toBe("$");
    fireEvent.click(screen.getByRole("button", { name: "$" }));
    expect(selectedValue()).toBe('"needle in a bare string"');
  });

  it("shows a text that is not JSON as it came, with the reason", () => {
    render(<JsonInspector text={'{"a":1e400,'} fileName="x.json" />);
    expect(screen.getByRole("alert").textContent).toMatch(
      /^x\.json is not valid JSON \(.+\); showing it as text\.$/,
    );
    expect(screen.getByText('{"a":1e400,')).toBeTruthy();
  });

  it("says a record is too deep to show as a tree rather than calling it broken", () => {
    const deep = "[".repeat(300) + "1" + "]".repeat(300);
    render(<JsonInspector text={deep} fileName="deep.json" />);
    expect(screen.getByRole("alert").textContent).toBe(
      "deep.json is too big to show as a tree (it is nested deeper than 256 levels); showing it as text.",
    );
  });

  it("an edit changes only the value edited; every other number stays as written", () => {
    const onChange = vi.fn();
    render(<JsonInspector text={record} onChange={onChange} />);
    fireEvent.click(rowOf("v1").button);
    const draft = screen.getByLabelText("Edit value");
    fireEvent.change(draft, { target: { value: "1.20" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    const edited = onChange.mock.calls[0][0] as string;
    const want = AS_WRITTEN_NUMBERS.map(
      ([n], i) => `  "v${i}": ${i === 1 ? "1.20" : n},`,
    );
    expect(edited.split("\n").slice(1, 1 + want.length)).toEqual(want);

    fireEvent.change(draft, { target: { value: "1.20," } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(screen.getByRole("alert").textContent).not.toBe("");
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});
