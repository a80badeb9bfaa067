import { describe, expect, it } from "vitest";
import {
  filterWords,
  ruleCountWords,
  ruleSteps,
  ruleTitle,
  storageClassWords,
} from "./lifecycleWords";
import type { LifecycleRuleInfo } from "./types";

const base: LifecycleRuleInfo = {
  id: null,
  status: "Enabled",
  prefix: null,
  tags: [],
  objectSizeGreaterThan: null,
  objectSizeLessThan: null,
  transitions: [],
  expirationDays: null,
  expirationDate: null,
  expiredObjectDeleteMarker: null,
  noncurrentTransitions: [],
  noncurrentExpirationDays: null,
  noncurrentNewerVersions: null,
  abortIncompleteUploadDays: null,
  raw: "",
};
const rule = (over: Partial<LifecycleRuleInfo>): LifecycleRuleInfo => ({
  ...base,
  ...over,
});

describe("lifecycle rules in words", () => {
  it.each<[string, Partial<LifecycleRuleInfo>, string]>([
    ["no filter", {}, "Whole bucket"],
    ["an empty prefix", { prefix: "" }, "Whole bucket"],
    ["a prefix", { prefix: "logs/" }, "Prefix logs/"],
    [
      "an And filter",
      {
        prefix: "data/",
        tags: [
          ["env", "dev"],
          ["team", "a=b"],
        ],
        objectSizeGreaterThan: 1024,
        objectSizeLessThan: 5 * 1024 ** 2,
      },
      "Prefix data/ · tag env=dev · tag team=a=b · larger than 1 KB · smaller than 5 MB",
    ],
    ["a single tag", { tags: [["k", "v"]] }, "Whole bucket · tag k=v"],
  ])("filter of %s", (_, over, want) => {
    expect(filterWords(rule(over))).toBe(want);
  });

  it.each<[string, Partial<LifecycleRuleInfo>, string[]]>([
    ["no actions", {}, []],
    [
      "transitions by days and by date, and expiration",
      {
        transitions: [
          { days: 1, date: null, storageClass: "STANDARD_IA" },
          { days: null, date: "2026-01-01T00:00:00Z", storageClass: "GLACIER" },
          { days: 365, date: null, storageClass: "SOMETHING_NEW" },
          { days: null, date: null, storageClass: null },
        ],
        expirationDays: 400,
      },
      [
        "After 1 day → Standard-IA",
        "On 2026-01-01 → Glacier Flexible Retrieval",
        "After 365 days → SOMETHING_NEW",
        "— → —",
        "After 400 days → expire current versions",
      ],
    ],
    [
      "an expiration by date",
      { expirationDate: "2030-06-30T00:00:00Z" },
      ["On 2030-06-30 → expire current versions"],
    ],
    [
      "only the delete-marker clean-up",
      { expiredObjectDeleteMarker: true },
      ["Remove expired delete markers"],
    ],
    ["a false delete-marker flag", { expiredObjectDeleteMarker: false }, []],
    [
      "noncurrent steps and the upload abort, in S3's order",
      {
        abortIncompleteUploadDays: 7,
        noncurrentExpirationDays: 90,
        noncurrentNewerVersions: 3,
        noncurrentTransitions: [
          {
            noncurrentDays: 30,
            newerNoncurrentVersions: null,
            storageClass: "DEEP_ARCHIVE",
          },
          {
            noncurrentDays: 1,
            newerNoncurrentVersions: 2,
            storageClass: "ONEZONE_IA",
          },
        ],
        expiredObjectDeleteMarker: true,
      },
      [
        "Remove expired delete markers",
        "Noncurrent versions, after 30 days → Glacier Deep Archive",
        "Noncurrent versions, after 1 day → One Zone-IA (keeping the newest 2)",
        "Noncurrent versions, after 90 days → delete permanently (keeping the newest 3)",
        "Incomplete multipart uploads, after 7 days → abort",
      ],
    ],
    [
      "a noncurrent expiration by count alone",
      { noncurrentNewerVersions: 5 },
      ["Noncurrent versions, — → delete permanently (keeping the newest 5)"],
    ],
  ])("steps of %s", (_, over, want) => {
    expect(ruleSteps(rule(over))).toEqual(want);
  });

  it("names a rule by its id, else by its position", () => {
    expect(ruleTitle(rule({ id: "archive-logs" }), 1)).toBe("archive-logs");
    expect(ruleTitle(rule({ id: null }), 2)).toBe("Rule 2");
    expect(ruleTitle(rule({ id: "" }), 3)).toBe("Rule 3");
  });

  it.each([
    ["INTELLIGENT_TIERING", "Intelligent-Tiering"],
    ["GLACIER_IR", "Glacier Instant Retrieval"],
    ["EXPRESS_ONEZONE", "EXPRESS_ONEZONE"],
  ])("class %s reads %s", (cls, want) => {
    expect(storageClassWords(cls)).toBe(want);
  });

  it("counts rules in the singular and the plural", () => {
    expect([0, 1, 2].map(ruleCountWords)).toEqual([
      "0 rules",
      "1 rule",
      "2 rules",
    ]);
  });
});
