import { clsx } from "clsx";
import { Loader2 } from "lucide-react";

export type SpinnerProps = { className?: string; size?: number };

export function Spinner({ className, size = 16 }: SpinnerProps) {
  return (
    <Loader2
      aria-hidden
      className={clsx("animate-spin", className)}
      size={size}
    />
  );
}
