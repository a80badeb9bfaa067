// The finder's choices, filters and the pure rules of a search: reading typed AMI IDs, the search
// key, the platform rule and the paged search pass.
import type { ImageList, ImageRecord } from "../services";

export type AmiMode = "search" | "id";

export interface AmiFilters {
  namePattern: string;
  owner: string;
  architecture: string;
  platform: string;
  state: string;
  eksDistro: string;
  eksVersion: string;
  eksVersionManual: boolean;
  eksFlavor: string;
  ecsDistro: string;
  ecsFlavor: string;
}

export const DEFAULT_FILTERS: AmiFilters = {
  namePattern: "",
  owner: "amazon",
  architecture: "any",
  platform: "linux",
  state: "available",
  eksDistro: "amazon-linux-2023",
  eksVersion: "1.36",
  eksVersionManual: false,
  eksFlavor: "standard",
  ecsDistro: "amazon-linux-2023",
  ecsFlavor: "standard",
};

export interface Choice {
  value: string;
  label: string;
}

export const OWNER_CHOICES: Choice[] = [
  { value: "self", label: "My AMIs" },
  { value: "amazon", label: "Amazon" },
  { value: "aws-marketplace", label: "AWS Marketplace" },
  { value: "self,amazon", label: "My AMIs + Amazon" },
  { value: "309956199498", label: "Red Hat (RHEL)" },
  { value: "013907871322", label: "SUSE" },
  { value: "099720109477", label: "Canonical (Ubuntu)" },
  { value: "136693071363", label: "Debian" },
  { value: "aws-eks", label: "EKS optimized" },
  { value: "aws-ecs", label: "ECS optimized" },
  { value: "any", label: "Any owner" },
];

export const KNOWN_OWNERS: Record<string, string> = {
  "309956199498": "Red Hat (RHEL)",
  "013907871322": "SUSE",
  "099720109477": "Canonical (Ubuntu)",
  "136693071363": "Debian",
  "137112412989": "Amazon",
  "801119661308": "Amazon (Windows)",
  "679593333241": "AWS Marketplace",
  "602401143452": "Amazon EKS",
  "591542846629": "Amazon ECS",
};

export const ownerName = (id: string): string | undefined =>
  Object.hasOwn(KNOWN_OWNERS, id) ? KNOWN_OWNERS[id] : undefined;

export const ARCH_CHOICES: Choice[] = [
  { value: "any", label: "Any arch" },
  { value: "x86_64", label: "x86_64" },
  { value: "arm64", label: "arm64" },
];
export const PLATFORM_CHOICES: Choice[] = [
  { value: "any", label: "Any platform" },
  { value: "linux", label: "Linux/Unix" },
  { value: "windows", label: "Windows" },
];
export const STATE_CHOICES: Choice[] = [
  { value: "any", label: "Any state" },
  { value: "available", label: "Available" },
  { value: "pending", label: "Pending" },
  { value: "failed", label: "Failed" },
];
export const EKS_DISTROS: Choice[] = [
  { value: "amazon-linux-2023", label: "AL 2023" },
  { value: "bottlerocket", label: "Bottlerocket" },
];
export const EKS_VERSIONS = [
  "1.36",
  "1.35",
  "1.34",
  "1.33",
  "1.32",
  "1.31",
  "1.30",
  "1.29",
];
export const EKS_FLAVORS: Record<string, Choice[]> = {
  "amazon-linux-2023": [
    { value: "standard", label: "Standard" },
    { value: "nvidia", label: "NVIDIA" },
    { value: "neuron", label: "Neuron" },
  ],
  bottlerocket: [
    { value: "standard", label: "Standard" },
    { value: "nvidia", label: "NVIDIA" },
    { value: "fips", label: "FIPS" },
  ],
};
export const ECS_DISTROS: Choice[] = [
  { value: "amazon-linux-2023", label: "AL 2023" },
  { value: "amazon-linux-2", label: "AL 2" },
  { value: "bottlerocket", label: "Bottlerocket" },
];
export const ECS_FLAVORS: Record<string, Choice[]> = {
  "amazon-linux-2023": [
    { value: "standard", label: "Standard" },
    { value: "gpu", label: "GPU" },
    { value: "neuron", label: "Neuron" },
  ],
  "amazon-linux-2": [
    { value: "standard", label: "Standard" },
    { value: "gpu", label: "GPU" },
    { value: "inf", label: "Inferentia" },
  ],
  bottlerocket: [
    { value: "standard", label: "Standard" },
    { value: "nvidia", label: "NVIDIA" },
  ],
};

const has = (choices: readonly Choice[] | undefined, value: unknown) =>
  !!choices?.some((c) => c.value === value);

export const isEksDistro = (value: string) => has(EKS_DISTROS, value);
export const isEcsDistro = (value: string) => has(ECS_DISTROS, value);

// A flavour the distro does not offer is used as "standard".
export const eksFlavorFor = (distro: string, flavor: string) =>
  has(EKS_FLAVORS[distro], flavor) ? flavor : "standard";
export const ecsFlavorFor = (distro: string, flavor: string) =>
  has(ECS_FLAVORS[distro], flavor) ? flavor : "standard";

export const isOptimizedOwner = (owner: string) =>
  owner === "aws-eks" || owner === "aws-ecs";

const ACCOUNT = /^\d{12}$/;

// Stored filters merged over the defaults; values outside the choices (a hand-edited or older
// stored object) fall back to their defaults. An owner may also be any account number, since
// the grid's owner links search by it.
export function mergeFilters(stored: unknown): AmiFilters {
  const raw =
    stored && typeof stored === "object"
      ? (stored as Record<string, unknown>)
      : {};
  const text = (key: keyof AmiFilters) =>
    typeof raw[key] === "string"
      ? (raw[key] as string)
      : (DEFAULT_FILTERS[key] as string);
  const pick = (key: keyof AmiFilters, choices: readonly Choice[]) =>
    has(choices, raw[key]) ? text(key) : (DEFAULT_FILTERS[key] as string);
  const owner = text("owner");
  const eksDistro = pick("eksDistro", EKS_DISTROS);
  const ecsDistro = pick("ecsDistro", ECS_DISTROS);
  const merged: AmiFilters = {
    namePattern: text("namePattern"),
    owner:
      has(OWNER_CHOICES, owner) || ACCOUNT.test(owner)
        ? owner
        : DEFAULT_FILTERS.owner,
    architecture: pick("architecture", ARCH_CHOICES),
    platform: pick("platform", PLATFORM_CHOICES),
    state: pick("state", STATE_CHOICES),
    eksDistro,
    eksVersion: text("eksVersion"),
    eksVersionManual: raw.eksVersionManual === true,
    eksFlavor: eksFlavorFor(eksDistro, text("eksFlavor")),
    ecsDistro,
    ecsFlavor: ecsFlavorFor(ecsDistro, text("ecsFlavor")),
  };
  if (isOptimizedOwner(merged.owner) && merged.architecture === "any")
    merged.architecture = "x86_64";
  return merged;
}

// Applies one change with the rules that tie fields together.
export function changeFilters(
  filters: AmiFilters,
  change: Partial<AmiFilters>,
): AmiFilters {
  const next = { ...filters, ...change };
  if (
    change.owner !== undefined &&
    isOptimizedOwner(change.owner) &&
    next.architecture === "any"
  )
    next.architecture = "x86_64";
  next.eksFlavor = eksFlavorFor(next.eksDistro, next.eksFlavor);
  next.ecsFlavor = ecsFlavorFor(next.ecsDistro, next.ecsFlavor);
  return next;
}

// Reading AMI IDs from free text

export interface ParsedIds {
  ids: string[];
  invalid: string[];
  corrected: string[];
}

const HEX8_OR_17 = /^ami-(?:[0-9a-f]{8}|[0-9a-f]{17})$/;
const BARE17 = /^[0-9a-f]{17}$/;
const LOOSE17 = /^ami[-_]?([0-9a-f]{17})$/;

export function parseAmiIds(text: string): ParsedIds {
  const spaced = text.replace(/ami[\s_]+(?=[0-9a-f])/gi, "ami-");
  const pieces = spaced.split(/[\s,;]+/).filter(Boolean);
  const ids: string[] = [];
  const invalid: string[] = [];
  for (const piece of pieces) {
    const lower = piece.toLowerCase();
    let id: string | null = null;
    if (HEX8_OR_17.test(lower)) id = lower;
    else if (BARE17.test(lower)) id = `ami-${lower}`;
    else {
      const loose = LOOSE17.exec(lower);
      if (loose) id = `ami-${loose[1]}`;
    }
    if (id === null) invalid.push(piece);
    else if (!ids.includes(id)) ids.push(id);
  }
  return { ids, invalid, corrected: ids.filter((id) => !text.includes(id)) };
}

export const isIdList = (parsed: ParsedIds) =>
  parsed.ids.length > 0 && parsed.invalid.length === 0;

// Search key and differences

export function searchKey(
  mode: AmiMode,
  region: string,
  ids: readonly string[],
  filters: AmiFilters,
): string {
  if (mode === "id") return JSON.stringify({ mode, region, ids });
  const f: Partial<AmiFilters> = { ...filters };
  delete f.eksVersionManual;
  return JSON.stringify({ mode, region, f });
}

export interface KeyedSearch {
  mode: AmiMode;
  region: string;
  ids: string[];
  filters: AmiFilters;
}

// The filters recorded in a search key, merged over the defaults.
export function filtersOfKey(key: string): AmiFilters {
  try {
    const parsed = JSON.parse(key) as { f?: unknown };
    return mergeFilters(parsed.f);
  } catch {
    return { ...DEFAULT_FILTERS };
  }
}

// The region a search key was made for.
export function regionOfKey(key: string, fallback: string): string {
  try {
    const region = (JSON.parse(key) as { region?: unknown }).region;
    return typeof region === "string" ? region : fallback;
  } catch {
    return fallback;
  }
}

type DiffField = "namePattern" | "architecture" | "platform" | "state";

// The search fields that differ from the defaults (none in ID mode).
export function differingFilters(
  mode: AmiMode,
  filters: AmiFilters,
): DiffField[] {
  if (mode === "id") return [];
  const fields: DiffField[] = ["namePattern", "architecture"];
  if (!isOptimizedOwner(filters.owner)) fields.push("platform", "state");
  return fields.filter((f) => filters[f] !== DEFAULT_FILTERS[f]);
}

export function clearFiltersTitle(count: number): string {
  return `${count} search ${count === 1 ? "filter differs" : "filters differ"} from the defaults (amber borders); click to clear, then Search again`;
}

// Search pass

export const MAX_IMAGES = 500;
export const MAX_PAGES = 20;
export const PASS_TARGET = 50;

export function passesPlatform(image: ImageRecord, platform: string): boolean {
  if (platform === "linux") return image.Platform !== "windows";
  if (platform === "windows") return image.Platform === "windows";
  return true;
}

export interface ImagePage {
  images: ImageRecord[];
  nextToken: string | null;
}

export type PageFetcher = (token: string | null) => Promise<ImagePage>;

export async function searchPass(
  fetchPage: PageFetcher,
  platform: string,
  shown: readonly ImageRecord[],
  startToken: string | null,
): Promise<ImagePage> {
  const images = [...shown];
  const seen = new Set(images.map((i) => i.ImageId));
  let added = 0;
  let token = startToken;
  for (let n = 0; n < MAX_PAGES; n += 1) {
    const page = await fetchPage(token);
    for (const image of page.images) {
      if (images.length >= MAX_IMAGES) break;
      if (!passesPlatform(image, platform) || seen.has(image.ImageId)) continue;
      seen.add(image.ImageId);
      images.push(image);
      added += 1;
    }
    token = page.nextToken;
    if (!token || added >= PASS_TARGET || images.length >= MAX_IMAGES) break;
  }
  return { images, nextToken: images.length >= MAX_IMAGES ? null : token };
}

export interface ListOptions {
  owner?: string;
  namePattern?: string;
  architecture: string;
  platform: string;
  state: string;
  nextToken?: string | null;
}

export interface ListOutcome {
  data: ImageList;
  error?: string;
}

export type ImageLister = (options: ListOptions) => Promise<ListOutcome>;

// One page of a search: owner "any" also asks for the user's own images on the first page, and
// fails only when both calls do.
export function pageFetcher(
  list: ImageLister,
  filters: AmiFilters,
): PageFetcher {
  const base = {
    namePattern: filters.namePattern.trim() || undefined,
    architecture: filters.architecture,
    platform: filters.platform,
    state: filters.state,
  };
  return async (token) => {
    if (filters.owner !== "any") {
      const answer = await list({
        ...base,
        owner: filters.owner,
        nextToken: token,
      });
      if (answer.error) throw new Error(answer.error);
      return { images: answer.data.images, nextToken: answer.data.nextToken };
    }
    const [open, own] = await Promise.all([
      list({ ...base, nextToken: token }),
      token ? null : list({ ...base, owner: "self" }),
    ]);
    if (open.error && (own === null || own.error)) throw new Error(open.error);
    const images = [
      ...(open.error ? [] : open.data.images),
      ...(own && !own.error ? own.data.images : []),
    ];
    return { images, nextToken: open.error ? null : open.data.nextToken };
  };
}

// Grid and export values

export function rootSize(image: ImageRecord): number | null {
  const ebs = image.BlockDeviceMappings.find(
    (m) => m.Ebs && m.Ebs.VolumeSize > 0,
  );
  return ebs?.Ebs ? ebs.Ebs.VolumeSize : null;
}

export const rootText = (image: ImageRecord) => {
  const size = rootSize(image);
  return size === null ? "—" : `${size} GB`;
};

export const CSV_HEADER = [
  "AMI ID",
  "Name",
  "Architecture",
  "Platform",
  "State",
  "Created",
  "Owner ID",
  "Owner",
  "Public",
  "Root size GB",
  "Description",
];

export function csvRows(images: readonly ImageRecord[]): string[][] {
  return [
    CSV_HEADER,
    ...images.map((i) => [
      i.ImageId,
      i.Name,
      i.Architecture,
      i.PlatformDetails || i.Platform || "Linux/UNIX",
      i.State,
      i.CreationDate,
      i.OwnerId,
      ownerName(i.OwnerId) ?? "",
      i.Public ? "yes" : "no",
      rootSize(i)?.toString() ?? "",
      i.Description,
    ]),
  ];
}

export function localDate(value: string): string {
  if (!value) return "—";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleDateString();
}

export function localDateTime(value: string): string {
  if (!value) return "—";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString();
}
