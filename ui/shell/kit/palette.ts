export interface ColorOption {
  value: string;
  label: string;
  dot: string;
  text: string;
  bg: string;
  border: string;
  accent: string;
}

// Written out in full so the class scanner sees every class.
export const COLOR_OPTIONS: readonly ColorOption[] = [
  {
    value: "blue",
    label: "Blue",
    dot: "bg-blue-500",
    text: "text-blue-700 dark:text-blue-300",
    bg: "bg-blue-500/10",
    border: "border-blue-500/40",
    accent: "accent-blue-500",
  },
  {
    value: "green",
    label: "Green",
    dot: "bg-green-500",
    text: "text-green-700 dark:text-green-300",
    bg: "bg-green-500/10",
    border: "border-green-500/40",
    accent: "accent-green-500",
  },
  {
    value: "purple",
    label: "Purple",
    dot: "bg-purple-500",
    text: "text-purple-700 dark:text-purple-300",
    bg: "bg-purple-500/10",
    border: "border-purple-500/40",
    accent: "accent-purple-500",
  },
  {
    value: "yellow",
    label: "Yellow",
    dot: "bg-yellow-500",
    text: "text-yellow-700 dark:text-yellow-300",
    bg: "bg-yellow-500/10",
    border: "border-yellow-500/40",
    accent: "accent-yellow-500",
  },
  {
    value: "pink",
    label: "Pink",
    dot: "bg-pink-500",
    text: "text-pink-700 dark:text-pink-300",
    bg: "bg-pink-500/10",
    border: "border-pink-500/40",
    accent: "accent-pink-500",
  },
  {
    value: "orange",
    label: "Orange",
    dot: "bg-orange-500",
    text: "text-orange-700 dark:text-orange-300",
    bg: "bg-orange-500/10",
    border: "border-orange-500/40",
    accent: "accent-orange-500",
  },
  {
    value: "teal",
    label: "Teal",
    dot: "bg-teal-500",
    text: "text-teal-700 dark:text-teal-300",
    bg: "bg-teal-500/10",
    border: "border-teal-500/40",
    accent: "accent-teal-500",
  },
  {
    value: "emerald",
    label: "Emerald",
    dot: "bg-emerald-500",
    text: "text-emerald-700 dark:text-emerald-300",
    bg: "bg-emerald-500/10",
    border: "border-emerald-500/40",
    accent: "accent-emerald-500",
  },
  {
    value: "rose",
    label: "Rose",
    dot: "bg-rose-500",
    text: "text-rose-700 dark:text-rose-300",
    bg: "bg-rose-500/10",
    border: "border-rose-500/40",
    accent: "accent-rose-500",
  },
  {
    value: "fuchsia",
    label: "Fuchsia",
    dot: "bg-fuchsia-500",
    text: "text-fuchsia-700 dark:text-fuchsia-300",
    bg: "bg-fuchsia-500/10",
    border: "border-fuchsia-500/40",
    accent: "accent-fuchsia-500",
  },
  {
    value: "slate",
    label: "Slate",
    dot: "bg-slate-500",
    text: "text-slate-700 dark:text-slate-300",
    bg: "bg-slate-500/10",
    border: "border-slate-500/40",
    accent: "accent-slate-500",
  },
  {
    value: "gray",
    label: "Gray",
    dot: "bg-gray-500",
    text: "text-gray-700 dark:text-gray-300",
    bg: "bg-gray-500/10",
    border: "border-gray-500/40",
    accent: "accent-gray-500",
  },
  {
    value: "sky",
    label: "Sky",
    dot: "bg-sky-500",
    text: "text-sky-700 dark:text-sky-300",
    bg: "bg-sky-500/10",
    border: "border-sky-500/40",
    accent: "accent-sky-500",
  },
  {
    value: "cyan",
    label: "Cyan",
    dot: "bg-cyan-500",
    text: "text-cyan-700 dark:text-cyan-300",
    bg: "bg-cyan-500/10",
    border: "border-cyan-500/40",
    accent: "accent-cyan-500",
  },
  {
    value: "indigo",
    label: "Indigo",
    dot: "bg-indigo-500",
    text: "text-indigo-700 dark:text-indigo-300",
    bg: "bg-indigo-500/10",
    border: "border-indigo-500/40",
    accent: "accent-indigo-500",
  },
  {
    value: "amber",
    label: "Amber",
    dot: "bg-amber-500",
    text: "text-amber-700 dark:text-amber-300",
    bg: "bg-amber-500/10",
    border: "border-amber-500/40",
    accent: "accent-amber-500",
  },
  {
    value: "violet",
    label: "Violet",
    dot: "bg-violet-500",
    text: "text-violet-700 dark:text-violet-300",
    bg: "bg-violet-500/10",
    border: "border-violet-500/40",
    accent: "accent-violet-500",
  },
];

export function toneOf(value: string | undefined): ColorOption {
  return COLOR_OPTIONS.find((c) => c.value === value) ?? COLOR_OPTIONS[0];
}

export type BadgeTone =
  "muted" | "amber" | "sky" | "emerald" | "rose" | "violet" | "cyan";

export function badgeClasses(tone: BadgeTone): string {
  if (tone === "muted") return "border-border bg-muted text-muted-foreground";
  const c = toneOf(tone);
  return `${c.border} ${c.bg} ${c.text}`;
}
