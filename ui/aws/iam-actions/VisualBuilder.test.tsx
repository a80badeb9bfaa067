import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { AS_WRITTEN_NUMBERS } from "../../lib/jsonNumbers.fixture";

vi.mock("../../lib/ipc", () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  // No catalogue here: the cards then offer no suggestions.
  invoke: vi.fn(() => Promise.reject(new Error("no catalogue"))),
}));

import { VisualBuilder } from "./VisualBuilder";

// The builder over a policy text it rewrites; `texts` holds every text it wrote.
function mount(policy: string) {
  const texts: string[] = [];
  function Harness() {
    const [text, setText] = useState(policy);
    return (
      <VisualBuilder
        text={text}
        policyType="resource"
        onText={(t) => {
          texts.push(t);
          setText(t);
        }}
      />
    );
  }
  const client = new QueryClient({
    defaultOptions: { queries: { retry: false } },
  });
  render(
    <QueryClientProvider client={client}>
      <Harness />
    </QueryClientProvider>,
  );
  const card = (n: number) =>
    within(screen.getByRole("article", { name: `Statement ${n}` }));
  const last = () => (texts.at(-1) ?? "").replace(/\s+/g, "");
  return { card, last };
}

const first = (n: string) =>
  `{"Sid":"One","Effect":"Allow","Principal":{"AWS":${n}},"Action":["s3:GetObject",${n}],"Resource":"*",` +
  `"Condition":{"NumericLessThan":{"aws:MultiFactorAuthAge":${n},"k:two":[${n},"x"]}}}`;
const second = (n: string) =>
  `{"Effect":"Deny","Action":"s3:*","Resource":"*","Condition":{"NumericEquals":{"k:three":${n}}}}`;
const policy = (n: string, one = first(n), two = second(n)) =>
  `{"Version":"2012-10-17","Statement":[${one},${two}],"Extra":{"n":${n}}}`;

describe("the visual builder keeps a policy's numbers as written", () => {
  it.each(AS_WRITTEN_NUMBERS)("cards and condition rows show %s", (n) => {
    const { card } = mount(policy(n));
    expect(
      (card(1).getByRole("textbox", { name: "Principal" }) as HTMLInputElement)
        .value,
    ).toBe(`{"AWS":${n}}`);
    expect(
      card(1)
        .getByRole("list", { name: "Actions" })
        .textContent?.includes(`s3:GetObject${n}`),
    ).toBe(true);
    const values = (c: ReturnType<typeof card>) =>
      c
        .getAllByRole("textbox", { name: "Condition values" })
        .map((e) => (e as HTMLInputElement).value);
    expect(values(card(1))).toEqual([n, `${n}, x`]);
    expect(values(card(2))).toEqual([n]);
  });

  it.each(AS_WRITTEN_NUMBERS)(
    "an edit of one statement writes %s in the other and the rest as written",
    (n) => {
      const { card, last } = mount(policy(n));
      fireEvent.click(card(2).getByRole("radio", { name: "Allow" }));
      expect(last()).toBe(
        policy(n, first(n), second(n).replace('"Deny"', '"Allow"')),
      );
    },
  );

  it.each(AS_WRITTEN_NUMBERS)(
    "a Sid edit and a condition row edit leave %s in the statement's other values",
    (n) => {
      const { card, last } = mount(policy(n));
      fireEvent.change(card(1).getByRole("textbox", { name: "Sid" }), {
        target: { value: "Two" },
      });
      expect(last()).toBe(policy(n, first(n).replace('"One"', '"Two"')));

      // Only the row edited is rewritten from what was typed.
      const rows = card(1).getAllByRole("textbox", {
        name: "Condition values",
      });
      fireEvent.change(rows[1], { target: { value: "7" } });
      expect(last()).toBe(
        policy(
          n,
          first(n)
            .replace('"One"', '"Two"')
            .replace(`"k:two":[${n},"x"]`, '"k:two":"7"'),
        ),
      );
    },
  );

  it("reads a typed principal on the same tree, numbers as written", () => {
    const { card, last } = mount(policy("1"));
    const field = card(1).getByRole("textbox", { name: "Principal" });
    fireEvent.change(field, { target: { value: '{"AWS": 1.10}' } });
    fireEvent.blur(field);
    expect(last()).toContain('"Principal":{"AWS":1.10}');

    fireEvent.change(field, { target: { value: '{"AWS": 01}' } });
    fireEvent.blur(field);
    expect(card(1).getByText(/Enter JSON/)).toBeTruthy();
    expect(last()).toContain('"Principal":{"AWS":1.10}');
  });
});
