import { useSyncExternalStore } from "react";
import { errorText, invoke } from "./ipc";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

// Without a native window (the browser bridge) the dialog plug-in answers "unavailable";
// the page then asks for the path itself through the prompt host the shell mounts.
export interface PathPrompt {
  title: string;
  defaultPath: string;
  resolve: (path: string | null) => void;
}

let prompt: PathPrompt | null = null;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

function askForPath(
  title: string,
  defaultPath: string,
): Promise<string | null> {
  return new Promise((resolve) => {
    prompt?.resolve(null);
    prompt = {
      title,
      defaultPath,
      resolve: (path) => {
        prompt = null;
        emit();
        resolve(path);
      },
    };
    emit();
  });
}

export function usePathPrompt(): PathPrompt | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => prompt,
  );
}

// The chosen path, or null when the user cancels.
export async function saveDialog(
  options: SaveDialogOptions,
): Promise<string | null> {
  try {
    const path = await invoke<string | null>("plugin:dialog|save", { options });
    return path ?? null;
  } catch (error) {
    if (!/unavailable|not available/i.test(errorText(error))) throw error;
    return askForPath(options.title ?? "Save file", options.defaultPath ?? "");
  }
}

export async function writeTextFile(
  path: string,
  contents: string,
): Promise<void> {
  await invoke("plugin:fs|write_text_file", { path, contents });
}

// Saves text through the save dialog; true when written, false when the user cancelled.
export async function saveTextWithDialog(
  defaultName: string,
  text: string,
  extension: string,
  filterLabel: string,
): Promise<boolean> {
  const path = await saveDialog({
    defaultPath: defaultName,
    filters: [{ name: filterLabel, extensions: [extension] }],
  });
  if (!path) return false;
  await writeTextFile(path, text);
  return true;
}
