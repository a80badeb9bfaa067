import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ResourceColumn } from "./model";
import { ResourceTable } from "./ResourceTable";

type Row = { name: string; namespace: string; age: number };
const columns: ResourceColumn<Row>[] = [
  { key: "name", header: "Name", width: 200, value: (r) => r.name },
  { key: "age", header: "Age", width: 80, value: (r) => r.age },
];

const table = (
  props: Partial<Parameters<typeof ResourceTable<Row>>[0]> = {},
) => (
  <ResourceTable<Row>
    layoutKey="pods"
    layoutNamespace="test"
    label="Pods"
    columns={columns}
    rows={[]}
    fillRemaining={false}
    {...props}
  />
);

beforeEach(() => window.localStorage.clear());

describe("ResourceTable", () => {
  it("an empty list disables Export and names where nothing was found", () => {
    render(table({ selectedNamespaces: ["prod"] }));
    expect(
      (screen.getByRole("button", { name: "Export" }) as HTMLButtonElement)
        .disabled,
    ).toBe(true);
    expect(screen.getByText("No pods in prod.")).toBeTruthy();
  });

  it("shows the loading line, the error banner and the notice", () => {
    render(
      table({
        loading: true,
        error: "connection refused",
        notice: "Snapshot from 5 minutes ago",
      }),
    );
    expect(screen.getAllByText("Loading…").length).toBeGreaterThan(0);
    expect(screen.getByRole("alert").textContent).toBe(
      "Could not list Podsconnection refused",
    );
    expect(screen.getByText("Snapshot from 5 minutes ago")).toBeTruthy();
    expect(
      (screen.getByRole("button", { name: "Refresh" }) as HTMLButtonElement)
        .disabled,
    ).toBe(true);
  });

  it("a cluster-wide list has no namespace picker", () => {
    render(table({ namespaceScoped: false, label: "Nodes" }));
    expect(screen.getByText("Cluster-scoped")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Namespace" })).toBeNull();
    expect(screen.getByText("No nodes on this cluster.")).toBeTruthy();
  });

  it("the namespace picker reports one name, or none for all", () => {
    const onChange = vi.fn();
    render(
      table({ namespaces: ["dev", "prod"], onNamespacesChange: onChange }),
    );
    const open = () =>
      fireEvent.click(screen.getByRole("button", { name: "Namespace" }));
    open();
    fireEvent.change(
      screen.getByRole("textbox", { name: "Filter namespaces" }),
      { target: { value: "pro" } },
    );
    expect(screen.queryByRole("option", { name: "dev" })).toBeNull();
    fireEvent.click(screen.getByRole("option", { name: "prod" }));
    open();
    fireEvent.click(screen.getByRole("option", { name: "All namespaces" }));
    expect(onChange.mock.calls).toEqual([[["prod"]], [[]]]);
  });

  it("the sort returns to name when its column goes away", () => {
    const { rerender } = render(table());
    fireEvent.click(screen.getByRole("button", { name: "Age" }));
    expect(
      screen
        .getByRole("columnheader", { name: /Age/ })
        .getAttribute("aria-sort"),
    ).toBe("ascending");
    rerender(table({ columns: [columns[0]] }));
    expect(
      screen
        .getByRole("columnheader", { name: /Name/ })
        .getAttribute("aria-sort"),
    ).toBe("ascending");
  });
});
