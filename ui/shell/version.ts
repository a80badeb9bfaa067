declare const __APP_VERSION__: string;

export const APP_VERSION: string =
  typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "0.0.0";
export const PROGRAM_NAME = "NEBRIX";
export const CHANGELOG_URL = "https://nebrix.morvenly.com/changelog";

// Dot-separated parts compared as numbers from the left; a missing part counts as 0.
export function isNewerVersion(offered: string, running: string): boolean {
  const a = offered.split(".").map((p) => Number.parseInt(p, 10) || 0);
  const b = running.split(".").map((p) => Number.parseInt(p, 10) || 0);
  for (let k = 0; k < Math.max(a.length, b.length); k++) {
    const x = a[k] ?? 0;
    const y = b[k] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}
