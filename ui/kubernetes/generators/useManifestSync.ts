import { useCallback, useEffect, useRef, useState } from "react";
import { parse } from "yaml";
import { toYaml } from "../yaml";

const REBUILD_MS = 300;
const RELEASE_MS = 3000;

export interface ManifestSync {
  text: string;
  error: string | null;
  onEdit: (text: string) => void;
  // Reset and the examples: cancel pending work, release the lock, clear the error.
  release: (text?: string) => void;
}

export function writeManifest(manifest: unknown): string {
  return toYaml(manifest, 80);
}

// Keeps the form and the YAML text in step: form changes rebuild the text after 300 ms unless
// the user is editing it; edits are read back after `parseDelay` and release the lock 3 s later.
export function useManifestSync({
  build,
  read,
  formKey,
  parseDelay,
  rebuildOnRelease = true,
  enabled = true,
  parseErrorText = (m) => `Invalid YAML format: ${m}`,
  initialText = "",
}: {
  build: () => unknown;
  read: (doc: unknown) => string | null;
  formKey: string;
  parseDelay: number;
  rebuildOnRelease?: boolean;
  enabled?: boolean;
  parseErrorText?: (message: string) => string;
  initialText?: string;
}): ManifestSync {
  const [text, setText] = useState(initialText);
  const [error, setError] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const locked = useRef(false);
  const parseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(
    undefined,
  );
  const releaseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(
    undefined,
  );
  const buildRef = useRef(build);
  buildRef.current = build;
  const readRef = useRef(read);
  readRef.current = read;
  const errorTextRef = useRef(parseErrorText);
  errorTextRef.current = parseErrorText;

  useEffect(() => {
    if (!enabled || locked.current) return;
    const t = setTimeout(() => {
      try {
        setText(writeManifest(buildRef.current()));
        setError(null);
      } catch (e) {
        setError(e instanceof Error ? e.message : String(e));
      }
    }, REBUILD_MS);
    return () => clearTimeout(t);
  }, [formKey, generation, enabled]);

  useEffect(
    () => () => {
      clearTimeout(parseTimer.current);
      clearTimeout(releaseTimer.current);
    },
    [],
  );

  const onEdit = useCallback(
    (next: string) => {
      locked.current = true;
      setText(next);
      clearTimeout(parseTimer.current);
      parseTimer.current = setTimeout(() => {
        try {
          setError(readRef.current(parse(next)));
        } catch (e) {
          setError(
            `Invalid YAML format: ${e instanceof Error ? e.message : String(e)}`,
          );
        }
        clearTimeout(releaseTimer.current);
        releaseTimer.current = setTimeout(() => {
          locked.current = false;
          if (rebuildOnRelease) setGeneration((g) => g + 1);
        }, RELEASE_MS);
      }, parseDelay);
    },
    [parseDelay, rebuildOnRelease],
  );

  const release = useCallback((next?: string) => {
    clearTimeout(parseTimer.current);
    clearTimeout(releaseTimer.current);
    locked.current = false;
    setError(null);
    if (next !== undefined) setText(next);
    setGeneration((g) => g + 1);
  }, []);

  return { text, error, onEdit, release };
}
