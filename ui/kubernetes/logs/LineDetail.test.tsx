import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { AS_WRITTEN_NUMBERS } from "../../lib/jsonNumbers.fixture";
import { LineDetail } from "./LineDetail";
import type { LogLine } from "./model";
import { parseFields } from "./model";

const line = (message: string, format: LogLine["format"]): LogLine => ({
  seq: 1,
  ts: "2026-01-01T00:00:00Z",
  tsMillis: 0,
  pod: "web",
  container: "app",
  level: "info",
  format,
  message,
});

it.each([
  [
    '{"trace":12345678901234567890,"ms":1.10}',
    '{\n  "trace": 12345678901234567890,\n  "ms": 1.10\n}',
  ],
  ['{"broken":', '{"broken":'],
])(
  "shows a JSON line indented with its values as written: %s",
  (message, shown) => {
    render(
      <LineDetail
        line={line(message, "json")}
        fields={null}
        pinned={false}
        onPin={() => {}}
        onClose={() => {}}
      />,
    );
    const pre = screen
      .getAllByText((_, el) => el?.tagName === "PRE")
      .map((el) => el.textContent);
    expect(pre).toContain(shown);
  },
);

it.each(AS_WRITTEN_NUMBERS)(
  "lists the parsed field %s as written, not as %s",
  (written, rounded) => {
    const l = line(
      `{"msg":"huge only","huge":${written},"ctx":{"n":${written}}}`,
      "json",
    );
    render(
      <LineDetail
        line={l}
        fields={parseFields(l)}
        pinned={false}
        onPin={() => {}}
        onClose={() => {}}
      />,
    );
    const shown = (key: string) =>
      screen.getByText(key, { selector: "dt" }).nextSibling?.textContent;
    expect(shown("huge")).toBe(written);
    expect(shown("ctx")).toBe(`{"n":${written}}`);
    expect(shown("huge")).not.toBe(rounded);
  },
);
