import { clsx } from "clsx";
import { Loader2 } from "lucide-react";
import type { LiveWatchState } from "./LiveSectionWatch";
import { useLiveWatch } from "./LiveSectionWatch";

const LOOK: Record<
  Exclude<LiveWatchState, "idle">,
  { text: string; className: string; spin: boolean }
> = {
  connecting: {
    text: "Connecting",
    className: "border-blue-500/40 text-blue-600",
    spin: true,
  },
  live: {
    text: "Live",
    className: "border-emerald-500/40 text-emerald-600",
    spin: false,
  },
  reconnecting: {
    text: "Reconnecting",
    className: "border-amber-500/40 text-amber-600",
    spin: true,
  },
  paused: {
    text: "Paused",
    className: "border-amber-700/40 text-amber-800",
    spin: true,
  },
  error: {
    text: "Error",
    className: "border-red-500/40 text-red-600",
    spin: false,
  },
};

export interface LiveWatchBadgeProps {
  label?: string;
}

// The live watch's state next to a section's toolbar; nothing while the watch is idle, nor for
// a state a status message names that this page does not know.
export function LiveWatchBadge({ label }: LiveWatchBadgeProps) {
  const { state, message } = useLiveWatch();
  const look = Object.hasOwn(LOOK, state)
    ? LOOK[state as keyof typeof LOOK]
    : undefined;
  if (!look) return null;
  return (
    <span
      role="status"
      title={message ?? label ?? look.text}
      className={clsx(
        "inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs",
        look.className,
      )}
    >
      {look.spin ? (
        <Loader2 aria-hidden size={12} className="animate-spin" />
      ) : state === "live" ? (
        <span aria-hidden className="h-1.5 w-1.5 rounded-full bg-emerald-500" />
      ) : null}
      {look.text}
    </span>
  );
}
