import { persistentStorage } from "../lib/storage";

// Forgets the saved settings of a closed tab: every key of its namespaces ("…@id-…"), in
// whichever store the value was kept.
export function dropTabSettings(id: string): Promise<void> {
  if (id === "default") return Promise.resolve();
  const marker = `@${id}-`;
  return persistentStorage
    .removeWhere((key) => key.startsWith("stratodesk-") && key.includes(marker))
    .catch((error: unknown) =>
      console.warn("Failed to drop the settings of a closed tab:", error),
    );
}
