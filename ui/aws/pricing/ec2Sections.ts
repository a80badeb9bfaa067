// The readable sections of an EC2 DescribeInstanceTypes record in the detail panel. Rows whose
// value is missing or empty are left out, and so are sections left without rows.
export interface SpecSection {
  title: string;
  rows: [string, string][];
}

type Raw = Record<string, unknown>;

const obj = (v: unknown): Raw =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Raw) : {};
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function mib(value: number): string {
  if (value < 1024) return `${value} MiB`;
  return `${Number((value / 1024).toFixed(2))} GiB`;
}

function text(value: unknown, unit?: string): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "boolean") return value ? "Yes" : "No";
  if (Array.isArray(value)) return value.map((v) => String(v)).join(", ");
  if (typeof value === "number")
    return unit ? `${value.toLocaleString()} ${unit}` : value.toLocaleString();
  if (typeof value === "string")
    return unit && value !== "" ? `${value} ${unit}` : value;
  return "";
}

function section(
  title: string,
  rows: [string, unknown, string?][],
): SpecSection {
  const kept: [string, string][] = [];
  for (const [label, value, unit] of rows) {
    const t =
      typeof value === "string" && unit === "raw"
        ? value
        : text(value, unit === "raw" ? undefined : unit);
    if (t !== "") kept.push([label, t]);
  }
  return { title, rows: kept };
}

const ACCELERATOR_KINDS: [string, string, string, string][] = [
  ["GPU", "GpuInfo", "Gpus", "TotalGpuMemoryInMiB"],
  ["Neuron", "NeuronInfo", "NeuronDevices", "TotalNeuronDeviceMemoryInMiB"],
  [
    "Inference",
    "InferenceAcceleratorInfo",
    "Accelerators",
    "TotalInferenceMemoryInMiB",
  ],
  ["FPGA", "FpgaInfo", "Fpgas", "TotalFpgaMemoryInMiB"],
  ["Media", "MediaAcceleratorInfo", "Accelerators", "TotalMediaMemoryInMiB"],
];

function accelerators(raw: Raw): SpecSection {
  const rows: [string, string][] = [];
  for (const [kind, info, member, total] of ACCELERATOR_KINDS) {
    const block = obj(raw[info]);
    const devices = list(block[member]);
    for (const device of devices.map(obj)) {
      const count = typeof device.Count === "number" ? device.Count : 1;
      let value = `${count} x ${[device.Manufacturer, device.Name].filter((p) => typeof p === "string" && p).join(" ")}`;
      const size = obj(device.MemoryInfo).SizeInMiB;
      if (typeof size === "number") value += `, ${mib(size)} each`;
      const cores = obj(device.CoreInfo).Count;
      if (typeof cores === "number") value += `, ${cores} cores`;
      rows.push([kind, value]);
    }
    if (devices.length && typeof block[total] === "number")
      rows.push([`${kind} memory (total)`, mib(block[total] as number)]);
  }
  return { title: "Accelerators", rows };
}

export function ec2Sections(raw: Raw): SpecSection[] {
  const cpu = obj(raw.VCpuInfo);
  const proc = obj(raw.ProcessorInfo);
  const memory = obj(raw.MemoryInfo).SizeInMiB;
  const ebs = obj(raw.EbsInfo);
  const ebsOpt = obj(ebs.EbsOptimizedInfo);
  const net = obj(raw.NetworkInfo);
  const cards = list(net.NetworkCards).map(obj);
  const first = cards[0] ?? {};
  const tpm = obj(raw.NitroTpmInfo);
  const tpmVersions = list(tpm.SupportedVersions);
  const tpmSupport =
    typeof raw.NitroTpmSupport === "string" && raw.NitroTpmSupport
      ? `${raw.NitroTpmSupport}${tpmVersions.length ? ` (${tpmVersions.join(", ")})` : ""}`
      : "";
  const cardRows: [string, unknown, string?][] =
    cards.length > 1
      ? cards.map((c) => [
          `Card ${String(c.NetworkCardIndex ?? "")}`,
          [
            c.NetworkPerformance,
            typeof c.BaselineBandwidthInGbps === "number"
              ? `baseline ${c.BaselineBandwidthInGbps} Gbps`
              : "",
            typeof c.MaximumNetworkInterfaces === "number"
              ? `${c.MaximumNetworkInterfaces} ENIs`
              : "",
          ]
            .filter((p) => typeof p === "string" && p)
            .join(" · "),
          "raw",
        ])
      : [];
  const sections = [
    section("Compute", [
      ["vCPUs", cpu.DefaultVCpus],
      ["Cores", cpu.DefaultCores],
      ["Threads per core", cpu.DefaultThreadsPerCore],
      ["Valid cores", cpu.ValidCores],
      ["Valid threads per core", cpu.ValidThreadsPerCore],
      ["Architectures", proc.SupportedArchitectures],
      ["Manufacturer", proc.Manufacturer],
      ["Sustained clock", proc.SustainedClockSpeedInGhz, "GHz"],
      ["Processor features", proc.SupportedFeatures],
      ["Burstable (CPU credits)", raw.BurstablePerformanceSupported],
      ["Memory", typeof memory === "number" ? mib(memory) : undefined, "raw"],
    ]),
    section("EBS", [
      ["EBS optimized", ebs.EbsOptimizedSupport],
      ["Baseline bandwidth", ebsOpt.BaselineBandwidthInMbps, "Mbps"],
      ["Max bandwidth", ebsOpt.MaximumBandwidthInMbps, "Mbps"],
      ["Baseline throughput", ebsOpt.BaselineThroughputInMBps, "MB/s"],
      ["Max throughput", ebsOpt.MaximumThroughputInMBps, "MB/s"],
      ["Baseline IOPS", ebsOpt.BaselineIops],
      ["Max IOPS", ebsOpt.MaximumIops],
      ["NVMe", ebs.NvmeSupport],
      ["Encryption", ebs.EncryptionSupport],
      ["Max attached volumes", ebs.MaximumEbsAttachments],
    ]),
    section("Networking", [
      ["Performance", net.NetworkPerformance],
      ["Baseline bandwidth", first.BaselineBandwidthInGbps, "Gbps"],
      ["Peak bandwidth", first.PeakBandwidthInGbps, "Gbps"],
      ["Max network interfaces", net.MaximumNetworkInterfaces],
      ["Network cards", net.MaximumNetworkCards],
      ...cardRows,
      ["IPv4 addresses per ENI", net.Ipv4AddressesPerInterface],
      ["IPv6 addresses per ENI", net.Ipv6AddressesPerInterface],
      ["IPv6", net.Ipv6Supported],
      ["ENA", net.EnaSupport],
      ["ENA Express (SRD)", net.EnaSrdSupported],
      ["EFA", net.EfaSupported],
      ["Encryption in transit", net.EncryptionInTransitSupported],
    ]),
    section("Platform", [
      ["Current generation", raw.CurrentGeneration],
      ["Hypervisor", raw.Hypervisor],
      ["Bare metal", raw.BareMetal],
      ["Purchase options", raw.SupportedUsageClasses],
      ["Free tier", raw.FreeTierEligible],
      ["Root device", raw.SupportedRootDeviceTypes],
      ["Virtualization", raw.SupportedVirtualizationTypes],
      ["Boot modes", raw.SupportedBootModes],
      ["Placement groups", obj(raw.PlacementGroupInfo).SupportedStrategies],
      ["Hibernation", raw.HibernationSupported],
      ["Dedicated hosts", raw.DedicatedHostsSupported],
      ["Auto recovery", raw.AutoRecoverySupported],
      ["Nitro Enclaves", raw.NitroEnclavesSupport],
      ["NitroTPM", tpmSupport, "raw"],
      ["PTP hardware clock", raw.PhcSupport],
      ["Reboot migration", raw.RebootMigrationSupport],
    ]),
    accelerators(raw),
  ];
  return sections.filter((s) => s.rows.length > 0);
}
