import { useAppearance } from "./appearance";

export type LogoProps = { size?: number };

// Light and dark variants of the mark: a stylised stratum of three layers.
export function Logo({ size = 28 }: LogoProps) {
  const { resolvedTheme } = useAppearance();
  const [top, middle, bottom] =
    resolvedTheme === "dark"
      ? ["#93c5fd", "#60a5fa", "#3b82f6"]
      : ["#1d4ed8", "#2563eb", "#60a5fa"];
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 32 32"
      role="img"
      aria-label={`${resolvedTheme} logo`}
    >
      <path d="M16 3 29 10 16 17 3 10Z" fill={top} />
      <path d="M3 15.5 16 22.5 29 15.5 29 18 16 25 3 18Z" fill={middle} />
      <path d="M3 22 16 29 29 22 29 24.5 16 31.5 3 24.5Z" fill={bottom} />
    </svg>
  );
}
