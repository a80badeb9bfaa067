// A lifecycle rule in words: what it selects and the steps it takes, in S3's order.
import { formatBytes } from "../../../lib/format";
import type { LifecycleRuleInfo } from "./types";

const CLASS_WORDS: Record<string, string> = {
  STANDARD_IA: "Standard-IA",
  ONEZONE_IA: "One Zone-IA",
  INTELLIGENT_TIERING: "Intelligent-Tiering",
  GLACIER_IR: "Glacier Instant Retrieval",
  GLACIER: "Glacier Flexible Retrieval",
  DEEP_ARCHIVE: "Glacier Deep Archive",
};

export function storageClassWords(storageClass: string | null): string {
  if (storageClass === null || storageClass === "") return "—";
  return CLASS_WORDS[storageClass] ?? storageClass;
}

const plural = (n: number, one: string, many: string) =>
  `${n} ${n === 1 ? one : many}`;

export function ruleCountWords(n: number): string {
  return plural(n, "rule", "rules");
}

// "After 30 days", "On 2025-01-01", or "—".
export function whenWords(
  days: number | null,
  date: string | null = null,
): string {
  if (days !== null) return `After ${plural(days, "day", "days")}`;
  if (date !== null && date !== "") return `On ${date.slice(0, 10)}`;
  return "—";
}

const lower = (text: string) =>
  text === "—" ? text : text.charAt(0).toLowerCase() + text.slice(1);

export function ruleTitle(rule: LifecycleRuleInfo, position: number): string {
  return rule.id !== null && rule.id !== "" ? rule.id : `Rule ${position}`;
}

// "Prefix logs/ · tag env=dev · larger than 1 KB"; an empty prefix selects the whole bucket.
export function filterWords(rule: LifecycleRuleInfo): string {
  const parts = [rule.prefix ? `Prefix ${rule.prefix}` : "Whole bucket"];
  for (const [key, value] of rule.tags) parts.push(`tag ${key}=${value}`);
  if (rule.objectSizeGreaterThan !== null)
    parts.push(`larger than ${formatBytes(rule.objectSizeGreaterThan)}`);
  if (rule.objectSizeLessThan !== null)
    parts.push(`smaller than ${formatBytes(rule.objectSizeLessThan)}`);
  return parts.join(" · ");
}

const keeping = (n: number | null) =>
  n !== null ? ` (keeping the newest ${n})` : "";

export function ruleSteps(rule: LifecycleRuleInfo): string[] {
  const steps: string[] = [];
  for (const t of rule.transitions)
    steps.push(
      `${whenWords(t.days, t.date)} → ${storageClassWords(t.storageClass)}`,
    );
  if (rule.expirationDays !== null || rule.expirationDate !== null) {
    steps.push(
      `${whenWords(rule.expirationDays, rule.expirationDate)} → expire current versions`,
    );
  }
  if (rule.expiredObjectDeleteMarker === true)
    steps.push("Remove expired delete markers");
  for (const t of rule.noncurrentTransitions) {
    steps.push(
      `Noncurrent versions, ${lower(whenWords(t.noncurrentDays))} → ${storageClassWords(t.storageClass)}${keeping(t.newerNoncurrentVersions)}`,
    );
  }
  if (
    rule.noncurrentExpirationDays !== null ||
    rule.noncurrentNewerVersions !== null
  ) {
    steps.push(
      `Noncurrent versions, ${lower(whenWords(rule.noncurrentExpirationDays))} → delete permanently${keeping(rule.noncurrentNewerVersions)}`,
    );
  }
  if (rule.abortIncompleteUploadDays !== null) {
    steps.push(
      `Incomplete multipart uploads, ${lower(whenWords(rule.abortIncompleteUploadDays))} → abort`,
    );
  }
  return steps;
}
