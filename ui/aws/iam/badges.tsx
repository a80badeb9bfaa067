import { clsx } from "clsx";
import type { TrustedEntity } from "./types";
import { trustLabel, trustTone } from "./model";

const KINDS: Record<string, [string, string]> = {
  aws: ["AWS managed", "slate"],
  managed: ["Customer managed", "emerald"],
  inline: ["Inline", "purple"],
  trust: ["Trust policy", "purple"],
};
const KIND_TONES: Record<string, string> = {
  slate:
    "border-slate-500/40 bg-slate-500/10 text-slate-700 dark:text-slate-300",
  emerald:
    "border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300",
  purple:
    "border-purple-500/40 bg-purple-500/10 text-purple-700 dark:text-purple-300",
};

export function KindBadge({ kind }: { kind: string }) {
  const [label, tone] = KINDS[kind] ?? [kind, "slate"];
  return (
    <span
      className={clsx(
        "inline-flex shrink-0 items-center rounded border px-1.5 text-[0.7rem] leading-5",
        KIND_TONES[tone],
      )}
    >
      {label}
    </span>
  );
}

export function TrustChip({ entity }: { entity: TrustedEntity }) {
  return (
    <span
      title={`${entity.kind}: ${entity.value}`}
      className={clsx(
        "inline-flex max-w-full items-center truncate rounded border px-1.5 text-[0.7rem] leading-5",
        trustTone(
          entity.kind === "*" || entity.value === "*" ? "*" : entity.kind,
        ),
      )}
    >
      {trustLabel(entity)}
    </span>
  );
}

export function ServiceLinkedBadge() {
  return (
    <span className="ml-1 inline-flex shrink-0 rounded border border-slate-500/40 bg-slate-500/10 px-1 text-[0.65rem] leading-4 text-slate-600 dark:text-slate-300">
      service-linked
    </span>
  );
}
