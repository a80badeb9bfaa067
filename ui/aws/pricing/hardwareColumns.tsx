import { processorText } from "./browserProps";
import type { CatalogColumn } from "./CatalogTable";
import { sizeColumns } from "./CatalogTable";

interface Hardware {
  vcpus: number | null;
  memoryGib: number | null;
  architectures: string[];
  manufacturer: string | null;
  clockGhz: number | null;
  networkPerformance: string | null;
}

// The columns every instance-class catalogue starts with; each browser gives their widths.
export function hardwareColumns<T extends Hardware>(widths: {
  arch: number;
  processor: number;
  network: number;
}): CatalogColumn<T>[] {
  return [
    ...sizeColumns<T>(),
    {
      key: "arch",
      header: "Arch",
      width: widths.arch,
      cell: (r) =>
        r.architectures.filter((a) => a !== "i386").join(", ") || "—",
    },
    {
      key: "processor",
      header: "Processor",
      width: widths.processor,
      cell: (r) => processorText(r.manufacturer, r.clockGhz),
    },
    {
      key: "network",
      header: "Network",
      width: widths.network,
      sort: "networkGbps",
      cell: (r) => (
        <span title={r.networkPerformance ?? ""}>
          {r.networkPerformance || "—"}
        </span>
      ),
    },
  ];
}
