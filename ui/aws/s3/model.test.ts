import { describe, expect, it } from "vitest";
import type { ObjectRow } from "./model";
import {
  bucketRows,
  bucketsCsv,
  bucketsCsvName,
  bulkLocalPath,
  cloneName,
  collapseCrumbs,
  countVersions,
  crumbsFor,
  displayName,
  filterBuckets,
  folderNameProblem,
  GIB,
  keysToMove,
  listingOrder,
  listingPrefix,
  minutesOf,
  renameFolderTarget,
  sortBuckets,
  sortObjects,
  versionFileName,
} from "./model";

const row = (
  Key: string,
  LastModified: string | null,
  Size = 0,
  isFolder = false,
): ObjectRow => ({
  Key,
  Size,
  LastModified,
  StorageClass: null,
  isFolder,
});

describe("crumbs", () => {
  it.each([
    ["", [""]],
    ["a/", ["", "a/"]],
    ["a/b c/", ["", "a/", "a/b c/"]],
    ["a//b/", ["", "a/", "a//", "a//b/"]],
  ])("%j gives the prefixes %j", (prefix, want) => {
    expect(crumbsFor(prefix).map((c) => c.prefix)).toEqual(want);
  });

  it("names each crumb by its segment, the first Root", () => {
    expect(crumbsFor("x/y/").map((c) => c.name)).toEqual(["Root", "x", "y"]);
  });

  it.each([
    [5, 0, 5],
    [6, 2, 4],
    [9, 5, 4],
  ])("%i folder levels hide %i and show %i", (levels, hidden, shown) => {
    const prefix = Array.from({ length: levels }, (_, i) => `f${i}/`).join("");
    const folders = crumbsFor(prefix).slice(1);
    const collapsed = collapseCrumbs(folders);
    expect(collapsed.hidden.length).toBe(hidden);
    expect(collapsed.shown.length).toBe(shown);
    expect(collapsed.shown.at(-1)?.prefix).toBe(prefix);
  });
});

describe("listing prefix", () => {
  it.each([
    ["", "", undefined],
    ["", "  rep ", "rep"],
    ["docs/", "", "docs/"],
    ["docs/", " tw", "docs/tw"],
    ["docs/", "   ", "docs/"],
  ])("folder %j with search %j lists %j", (prefix, search, want) => {
    expect(listingPrefix(prefix, search)).toBe(want);
  });

  it.each([
    ["docs/a.txt", "docs/", "a.txt"],
    ["docs/sub/", "docs/", "sub"],
    ["docs/", "docs/", "docs/"],
    ["other/x", "docs/", "other/x"],
  ])("shows %j inside %j as %j", (key, prefix, want) => {
    expect(displayName(key, prefix)).toBe(want);
  });
});

describe("object order", () => {
  const rows = [
    row("b.txt", "2024-01-02T00:00:00Z", 5),
    row("dir/", null, 0, true),
    row("A10.txt", "2024-01-03T00:00:00Z", 1),
    row("a2.txt", "2024-01-01T00:00:00Z", 9),
    row("zz/", null),
  ];

  it("lists folders first, then newest first", () => {
    expect(listingOrder(rows).map((r) => r.Key)).toEqual([
      "dir/",
      "zz/",
      "A10.txt",
      "b.txt",
      "a2.txt",
    ]);
  });

  it.each([
    [
      { key: "name", desc: false },
      ["dir/", "zz/", "a2.txt", "A10.txt", "b.txt"],
    ],
    [
      { key: "name", desc: true },
      ["zz/", "dir/", "b.txt", "A10.txt", "a2.txt"],
    ],
    [
      { key: "size", desc: false },
      ["dir/", "zz/", "A10.txt", "b.txt", "a2.txt"],
    ],
    [
      { key: "modified", desc: true },
      ["dir/", "zz/", "A10.txt", "b.txt", "a2.txt"],
    ],
  ])("sorts by %j with folders kept on top", (sort, want) => {
    expect(sortObjects(listingOrder(rows), sort, "").map((r) => r.Key)).toEqual(
      want,
    );
  });

  it("keeps the listing order for equal values", () => {
    const same = [
      row("x", "2024-01-01T00:00:00Z", 3),
      row("y", "2024-01-01T00:00:00Z", 3),
    ];
    expect(
      sortObjects(same, { key: "size", desc: true }, "").map((r) => r.Key),
    ).toEqual(["x", "y"]);
  });
});

describe("bulk download local names", () => {
  it.each([
    ["/tmp/out", "a/b/report.csv", "/tmp/out/report.csv"],
    ["/tmp/out/", "top.txt", "/tmp/out/top.txt"],
    ["/tmp/out", "x/with blank +.txt", "/tmp/out/with blank +.txt"],
    ["/tmp/out", "x/back\\slash", "/tmp/out/back\\slash"],
  ])("saves %j + %j as %j", (folder, key, want) => {
    expect(bulkLocalPath(folder, key, false)).toEqual({ path: want });
  });

  it.each([
    ["a/..", false, 'Cannot save "a/..": ".." is not a file name.'],
    ["a/.", false, 'Cannot save "a/.": "." is not a file name.'],
    ["a/", false, 'Cannot save "a/": its name is empty.'],
    [
      "a/bad\nname",
      false,
      'Cannot save "a/bad\nname": its name holds a control character.',
    ],
    [
      "a/tab\there",
      false,
      'Cannot save "a/tab\there": its name holds a control character.',
    ],
    [
      "a/..\\..\\evil",
      true,
      'Cannot save "a/..\\..\\evil": its name holds a path separator.',
    ],
  ])("refuses %j (windows %s)", (key, windows, error) => {
    expect(bulkLocalPath("/tmp/out", key, windows)).toEqual({ error });
  });
});

describe("folder rename target", () => {
  it.each([
    ["src/", "dst", { prefix: "dst/" }],
    ["top/src/", "dst", { prefix: "top/dst/" }],
    ["top/src/", "a/b", { prefix: "top/a/b/" }],
    ["src/", "src", { error: "Source and destination are the same" }],
    [
      "src/",
      "src/inner",
      { error: 'Cannot move the folder "src/" into itself ("src/inner/").' },
    ],
    [
      "top/src/",
      "src/x/y",
      {
        error:
          'Cannot move the folder "top/src/" into itself ("top/src/x/y/").',
      },
    ],
    ["src/", "srcnew", { prefix: "srcnew/" }],
    [
      "src/",
      "a//b",
      { error: "A folder name cannot hold two slashes in a row." },
    ],
  ])("%j renamed to %j", (source, name, want) => {
    expect(renameFolderTarget(source, name)).toEqual(want);
  });

  it.each([
    ["ok name", null],
    ["nested/ok", null],
    ["  ", "Enter a folder name."],
    [
      "a:b",
      'A folder name cannot contain < > : " | ? * \\ or control characters.',
    ],
    [
      "a\u0001b",
      'A folder name cannot contain < > : " | ? * \\ or control characters.',
    ],
    ["/lead", "A folder name cannot start or end with a slash."],
    ["..", "A folder name cannot be . or .."],
  ])("folder name %j", (name, problem) => {
    expect(folderNameProblem(name)).toBe(problem);
  });
});

describe("small names", () => {
  it.each([
    ["report.csv", "report-copy.csv"],
    ["archive.tar.gz", "archive.tar-copy.gz"],
    ["README", "README-copy"],
    [".env", ".env-copy"],
  ])("clone of %j is %j", (name, want) => {
    expect(cloneName(name)).toBe(want);
  });

  it.each([
    ["data.json", "3HL4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY", "data.3HL4kqtJ.json"],
    ["Makefile", "abcdefghij", "Makefile.abcdefgh"],
  ])("version file of %j", (name, id, want) => {
    expect(versionFileName(name, id)).toBe(want);
  });

  it.each([
    ["10080", 10080],
    ["", 10],
    ["soon", 10],
    ["5", 5],
  ])("expiration %j reads as %i minutes", (text, want) => {
    expect(minutesOf(text)).toBe(want);
  });

  it("drops objects already directly in the destination", () => {
    expect(keysToMove(["a/x.txt", "b/x.txt", "a/sub/y"], "a/")).toEqual([
      "b/x.txt",
      "a/sub/y",
    ]);
  });
});

describe("bucket list", () => {
  const buckets = [
    { name: 'we"ird', creation_date: "2024-03-01T10:00:00Z" },
    { name: "logs-10", creation_date: null },
    { name: "logs-9", creation_date: "2023-01-01T00:00:00Z" },
  ];
  const metrics = [
    {
      bucket: 'we"ird',
      storageBytes: 3 * GIB,
      objectCount: 4,
      asOf: "2024-03-02",
    },
    {
      bucket: "logs-9",
      storageBytes: 12 * GIB,
      objectCount: null,
      asOf: "2024-03-02",
    },
  ];
  const rows = bucketRows(buckets, metrics);

  it("writes quoted CSV fields with inner quotes doubled and an empty region", () => {
    expect(bucketsCsv(rows).split("\n")).toEqual([
      "name,region,creation_date,storage_bytes,object_count,avg_object_bytes,metrics_source,metrics_date",
      `"we""ird","","2024-03-01T10:00:00.000Z","${3 * GIB}","4","${(3 * GIB) / 4}","cloudwatch","2024-03-02"`,
      '"logs-10","","","","","","",""',
      `"logs-9","","2023-01-01T00:00:00.000Z","${12 * GIB}","","","cloudwatch","2024-03-02"`,
    ]);
  });

  it("names the file after the time with colons replaced", () => {
    expect(bucketsCsvName(new Date("2024-05-06T07:08:09.010Z"))).toBe(
      "s3-buckets-2024-05-06T07-08-09.010Z.csv",
    );
  });

  it.each([
    [[], 0, ['we"ird', "logs-10", "logs-9"]],
    [["LOGS"], 0, ["logs-10", "logs-9"]],
    [["nope", "ird"], 0, ['we"ird']],
    [[], 10, ["logs-9"]],
    [["logs"], 1, ["logs-9"]],
  ])("keywords %j and at least %i GB keep %j", (keywords, gb, want) => {
    expect(filterBuckets(rows, keywords, gb).map((r) => r.name)).toEqual(want);
  });

  it.each([
    [{ key: "name", desc: false }, ["logs-9", "logs-10", 'we"ird']],
    [{ key: "storage", desc: false }, ["logs-10", 'we"ird', "logs-9"]],
    [{ key: "count", desc: true }, ['we"ird', "logs-10", "logs-9"]],
  ])("sorts by %j", (sort, want) => {
    expect(sortBuckets(rows, sort).map((r) => r.name)).toEqual(want);
  });
});

describe("version counts", () => {
  it("keeps at most four requests in flight and counts a failure as 0", async () => {
    let inFlight = 0;
    let peak = 0;
    const keys = Array.from({ length: 9 }, (_, i) => `k${i}`);
    const counts = await countVersions(keys, async (key) => {
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      await new Promise((r) => setTimeout(r, 5));
      inFlight -= 1;
      if (key === "k3") throw new Error("denied");
      return Number(key.slice(1));
    });
    expect(peak).toBe(4);
    expect(counts.k3).toBe(0);
    expect(counts.k8).toBe(8);
    expect(Object.keys(counts)).toHaveLength(9);
  });
});
