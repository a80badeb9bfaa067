import { describe, expect, it } from "vitest";
import type { ImageRecord } from "../services";
import type { ListOptions, ListOutcome } from "./model";
import {
  changeFilters,
  csvRows,
  DEFAULT_FILTERS,
  differingFilters,
  filtersOfKey,
  isIdList,
  mergeFilters,
  pageFetcher,
  parseAmiIds,
  searchKey,
  searchPass,
} from "./model";

const HEX17 = "0123456789abcdef0";

function image(id: string, change: Partial<ImageRecord> = {}): ImageRecord {
  return {
    ImageId: id,
    Name: `name-${id}`,
    Description: "",
    State: "available",
    Public: false,
    OwnerId: "123456789012",
    CreationDate: "2024-01-01T00:00:00.000Z",
    Architecture: "x86_64",
    Platform: "",
    PlatformDetails: "Linux/UNIX",
    RootDeviceType: "ebs",
    VirtualizationType: "hvm",
    Hypervisor: "xen",
    BlockDeviceMappings: [],
    Tags: [],
    ...change,
  };
}

describe("parseAmiIds", () => {
  it.each<[string, string, string[], string[], string[]]>([
    [
      "one 17-digit ID written three ways",
      `ami ${HEX17}, AMI_${HEX17.toUpperCase()}; ${HEX17}`,
      [`ami-${HEX17}`],
      [],
      [`ami-${HEX17}`],
    ],
    ["an 8-digit ID as typed", "ami-1234abcd", ["ami-1234abcd"], [], []],
    [
      "a 3-digit ID is invalid and reported as typed",
      "ami-12345678 ami-ABC",
      ["ami-12345678"],
      ["ami-ABC"],
      [],
    ],
    [
      "upper case is corrected",
      `AMI-${HEX17}`,
      [`ami-${HEX17}`],
      [],
      [`ami-${HEX17}`],
    ],
    ["blank and separators only", "  ,; \n ", [], [], []],
    ["a name is not an ID", "ubuntu 24.04", [], ["ubuntu", "24.04"], []],
    [
      "bare 8 digits need the prefix",
      "1234abcd ami1234abcd",
      [],
      ["1234abcd", "ami1234abcd"],
      [],
    ],
  ])("%s", (_, text, ids, invalid, corrected) => {
    expect(parseAmiIds(text)).toEqual({ ids, invalid, corrected });
  });

  it("is a list only with at least one ID and no invalid piece", () => {
    expect(isIdList(parseAmiIds(`ami-${HEX17}`))).toBe(true);
    expect(isIdList(parseAmiIds(`ami-${HEX17} al2023`))).toBe(false);
    expect(isIdList(parseAmiIds(""))).toBe(false);
  });
});

describe("filters", () => {
  it("merges a stored object over the defaults and drops values outside the choices", () => {
    expect(mergeFilters(null)).toEqual(DEFAULT_FILTERS);
    expect(
      mergeFilters({
        namePattern: "al2023",
        architecture: "sparc",
        owner: "$(owner)",
        eksDistro: "bottlerocket",
        eksFlavor: "neuron",
        ecsDistro: "amazon-linux-2",
        ecsFlavor: "inf",
      }),
    ).toEqual({
      ...DEFAULT_FILTERS,
      namePattern: "al2023",
      eksDistro: "bottlerocket",
      eksFlavor: "standard",
      ecsDistro: "amazon-linux-2",
      ecsFlavor: "inf",
    });
    expect(mergeFilters({ owner: "123456789012" }).owner).toBe("123456789012");
  });

  it("an optimized owner takes x86_64 over any architecture; a distro change resets a foreign flavour", () => {
    expect(
      changeFilters(DEFAULT_FILTERS, { owner: "aws-eks" }).architecture,
    ).toBe("x86_64");
    const arm = { ...DEFAULT_FILTERS, architecture: "arm64" };
    expect(changeFilters(arm, { owner: "aws-ecs" }).architecture).toBe("arm64");
    const fips = changeFilters(DEFAULT_FILTERS, {
      eksDistro: "bottlerocket",
      eksFlavor: "fips",
    });
    expect(fips.eksFlavor).toBe("fips");
    expect(
      changeFilters(fips, { eksDistro: "amazon-linux-2023" }).eksFlavor,
    ).toBe("standard");
  });

  it("counts differing search fields by mode and owner", () => {
    const changed = {
      ...DEFAULT_FILTERS,
      namePattern: "x",
      platform: "any",
      state: "any",
      eksVersion: "1.29",
    };
    expect(differingFilters("search", changed)).toEqual([
      "namePattern",
      "platform",
      "state",
    ]);
    expect(
      differingFilters("search", { ...changed, owner: "aws-eks" }),
    ).toEqual(["namePattern"]);
    expect(differingFilters("id", changed)).toEqual([]);
  });

  it("keys ignore the manual-version flag and carry the filters back for load more", () => {
    const a = searchKey("search", "eu-west-1", [], DEFAULT_FILTERS);
    const b = searchKey("search", "eu-west-1", [], {
      ...DEFAULT_FILTERS,
      eksVersionManual: true,
    });
    expect(a).toBe(b);
    expect(searchKey("search", "eu-west-2", [], DEFAULT_FILTERS)).not.toBe(a);
    expect(searchKey("id", "eu-west-1", ["ami-1"], DEFAULT_FILTERS)).toBe(
      '{"mode":"id","region":"eu-west-1","ids":["ami-1"]}',
    );
    const owned = { ...DEFAULT_FILTERS, owner: "self", namePattern: "web" };
    expect(filtersOfKey(searchKey("search", "r", [], owned))).toEqual(owned);
  });
});

// A lister over fixed pages; `calls` records what was asked.
function pagedLister(
  pages: Record<string, { images: ImageRecord[]; next: string | null }>,
  failOwner?: string,
) {
  const calls: ListOptions[] = [];
  const list = async (options: ListOptions): Promise<ListOutcome> => {
    calls.push(options);
    const empty = { images: [], nextToken: null, hasMore: false };
    if (failOwner === "*" || (failOwner && options.owner === failOwner))
      return { data: empty, error: `denied for ${options.owner ?? "none"}` };
    const page = pages[`${options.owner ?? ""}|${options.nextToken ?? ""}`];
    if (!page) return { data: empty };
    return {
      data: {
        images: page.images,
        nextToken: page.next,
        hasMore: page.next !== null,
      },
    };
  };
  return { list, calls };
}

describe("search pass", () => {
  it("owner any adds the user's own images on the first page only", async () => {
    const { list, calls } = pagedLister({
      "|": { images: [image("ami-pub1")], next: "t2" },
      "self|": { images: [image("ami-own1")], next: null },
      "|t2": { images: [image("ami-pub2")], next: null },
    });
    const fetch = pageFetcher(list, {
      ...DEFAULT_FILTERS,
      owner: "any",
      namePattern: "  web ",
    });
    expect(await fetch(null)).toEqual({
      images: [image("ami-pub1"), image("ami-own1")],
      nextToken: "t2",
    });
    expect(await fetch("t2")).toEqual({
      images: [image("ami-pub2")],
      nextToken: null,
    });
    expect(
      calls.map((c) => [c.owner, c.nextToken ?? null, c.namePattern]),
    ).toEqual([
      [undefined, null, "web"],
      ["self", null, "web"],
      [undefined, "t2", "web"],
    ]);
  });

  it("owner any survives one failed call and fails with the first error when both fail", async () => {
    const ownOnly = pagedLister({
      "self|": { images: [image("ami-own1")], next: null },
    });
    const survive = pageFetcher(
      async (o) =>
        o.owner === undefined
          ? {
              data: { images: [], nextToken: null, hasMore: false },
              error: "public refused",
            }
          : ownOnly.list(o),
      { ...DEFAULT_FILTERS, owner: "any" },
    );
    expect((await survive(null)).images).toEqual([image("ami-own1")]);
    const both = pagedLister({}, "*");
    await expect(
      pageFetcher(both.list, { ...DEFAULT_FILTERS, owner: "any" })(null),
    ).rejects.toThrow("denied for none");
    await expect(
      pageFetcher(both.list, { ...DEFAULT_FILTERS, owner: "self,amazon" })(
        null,
      ),
    ).rejects.toThrow("denied for self,amazon");
  });

  it("keeps only Windows images for windows, and empty pages count towards 20", async () => {
    let served = 0;
    const fetch = async (token: string | null) => {
      served += 1;
      const n = Number(token ?? 0);
      return {
        images: [
          image(`ami-lin${n}`),
          image(`ami-win${n}`, { Platform: "windows" }),
        ],
        nextToken: `${n + 1}`,
      };
    };
    const answer = await searchPass(fetch, "windows", [], null);
    expect(served).toBe(20);
    expect(answer.images.map((i) => i.ImageId)).toEqual(
      Array.from({ length: 20 }, (_, n) => `ami-win${n}`),
    );
    expect(answer.nextToken).toBe("20");
  });

  it("stops after the page that brings 50, skips shown IDs, and drops the token at 500", async () => {
    const pageOf = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => image(`ami-${from + i}`));
    const pages = async (token: string | null) => {
      const n = Number(token ?? 0);
      return { images: pageOf(n * 30, 30), nextToken: `${n + 1}` };
    };
    const first = await searchPass(pages, "any", [], null);
    expect(first.images).toHaveLength(60);
    expect(first.nextToken).toBe("2");

    const shown = pageOf(0, 480);
    const more = await searchPass(pages, "any", shown, "15");
    expect(more.images).toHaveLength(500);
    expect(more.images.at(-1)?.ImageId).toBe("ami-499");
    expect(more.nextToken).toBeNull();

    const repeat = await searchPass(
      async () => ({
        images: [image("ami-0"), image("ami-new")],
        nextToken: null,
      }),
      "any",
      [image("ami-0")],
      "x",
    );
    expect(repeat.images.map((i) => i.ImageId)).toEqual(["ami-0", "ami-new"]);
  });
});

describe("CSV rows", () => {
  it("writes the columns with known owner names, flags and the root size", () => {
    const rows = csvRows([
      image("ami-1", {
        OwnerId: "099720109477",
        Public: true,
        Platform: "",
        PlatformDetails: "",
        BlockDeviceMappings: [
          { DeviceName: "/dev/sdb" },
          {
            DeviceName: "/dev/sda1",
            Ebs: {
              VolumeSize: 8,
              VolumeType: "gp3",
              Encrypted: false,
              SnapshotId: "snap-1",
            },
          },
        ],
        Description: "Ubuntu, 24.04",
      }),
      image("ami-2", { Platform: "windows", PlatformDetails: "" }),
    ]);
    expect(rows).toEqual([
      [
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
      ],
      [
        "ami-1",
        "name-ami-1",
        "x86_64",
        "Linux/UNIX",
        "available",
        "2024-01-01T00:00:00.000Z",
        "099720109477",
        "Canonical (Ubuntu)",
        "yes",
        "8",
        "Ubuntu, 24.04",
      ],
      [
        "ami-2",
        "name-ami-2",
        "x86_64",
        "windows",
        "available",
        "2024-01-01T00:00:00.000Z",
        "123456789012",
        "",
        "no",
        "",
        "",
      ],
    ]);
  });
});
