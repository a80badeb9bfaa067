import type { ResourceColumn } from "../lib/resource-table";

// The emphasised name column of a list, its full text as tooltip.
export function nameColumn<R extends { name: string }>(
  width: number,
): ResourceColumn<R> {
  return {
    key: "name",
    header: "Name",
    width,
    required: true,
    value: (r) => r.name,
    render: (r) => (
      <span className="block truncate font-semibold" title={r.name}>
        {r.name}
      </span>
    ),
  };
}
