import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { CatalogBrowser } from "./CatalogBrowser";
import { NAMESPACE } from "./PricingCredentials";
import { useBrowserFilters } from "./useBrowserFilters";

interface Row {
  name: string;
  current: boolean;
  fast: boolean;
}

const ROWS: Row[] = [
  { name: "a.large", current: true, fast: true },
  { name: "b.large", current: false, fast: true },
  { name: "c.large", current: true, fast: false },
];

const search = vi.fn((_: Record<string, unknown>) =>
  Promise.resolve({ total: ROWS.length, items: ROWS }),
);

const FAST = { label: "Fast", title: "Fast rows only", member: "fastOnly" };

function Host() {
  const filters = useBrowserFilters("test-");
  const [size, setSize] = useState("large");
  const [arch, setArch] = useState("");
  const [fast, setFast] = useState(true);
  return (
    <CatalogBrowser<Row>
      region="eu-west-1"
      onRegion={() => undefined}
      info={undefined}
      onOpen={() => undefined}
      compared={() => false}
      onCompare={() => undefined}
      filters={filters}
      categories={["General"]}
      command="test_search"
      search={search}
      members={{ engine: "pg" }}
      keywordHint="Keywords"
      picks={[
        { label: "Size", member: "size", value: size, set: setSize },
        { label: "Arch", member: "architecture", value: arch, set: setArch },
      ].map((p) => ({ ...p, anyLabel: "Any", options: [] }))}
      currentTitle="Hide old rows"
      isCurrent={(r) => r.current}
      toggles={[{ ...FAST, on: fast, set: setFast, keeps: (r) => r.fast }]}
      title="Test rows"
      catalogCount={ROWS.length}
      unknownTitle="Unknown region"
      tableKey="test-catalog"
      columns={[]}
      nameHeader="Name"
      nameBadges={() => null}
      specOf={() => null}
      emptyText="No rows."
    />
  );
}

beforeEach(() => {
  // jsdom lays nothing out, so the table's scroll back to the top has no element method.
  Element.prototype.scrollTo = () => undefined;
  search.mockClear();
  localStorage.clear();
  localStorage.setItem(
    `stratodesk-${NAMESPACE}-test-category`,
    JSON.stringify("General"),
  );
});

describe("CatalogBrowser", () => {
  it("sends the filters that are on, counts rows with the toggles off, and clears them all", async () => {
    render(
      <QueryClientProvider client={new QueryClient()}>
        <Host />
      </QueryClientProvider>,
    );
    const base = { engine: "pg", query: "", region: "eu-west-1" };
    // An empty pick is not sent; the counts search turns every quick toggle off.
    await waitFor(() => {
      expect(search).toHaveBeenCalledWith({
        ...base,
        category: "General",
        size: "large",
        currentGenerationOnly: true,
        fastOnly: true,
      });
      expect(search).toHaveBeenCalledWith({
        ...base,
        category: "General",
        size: "large",
        currentGenerationOnly: false,
        fastOnly: false,
      });
    });
    await screen.findByRole("button", { name: "Current gen 2", pressed: true });
    screen.getByRole("button", { name: "Fast 2", pressed: true });

    // Category, pick and toggle are on; "Current gen" on is the resting state.
    fireEvent.click(screen.getByRole("button", { name: "Clear 3 filters" }));
    await waitFor(() =>
      expect(search).toHaveBeenCalledWith({
        ...base,
        currentGenerationOnly: true,
        fastOnly: false,
      }),
    );
    expect(screen.queryByRole("button", { name: /^Clear \d/ })).toBeNull();
    await screen.findByRole("button", { name: "Fast 2", pressed: false });
  });
});
