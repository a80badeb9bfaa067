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
  // "file" (the default) and "folder" ask for a path; "confirm" asks yes or no and answers
  // the empty text for yes.
  mode?: "file" | "folder" | "confirm";
  message?: string;
  okLabel?: string;
  resolve: (path: string | null) => void;
}

let prompt: PathPrompt | null = null;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

function askForPath(
  title: string,
  defaultPath: string,
  extra: Pick<PathPrompt, "mode" | "message" | "okLabel"> = {},
): Promise<string | null> {
  return new Promise((resolve) => {
    prompt?.resolve(null);
    prompt = {
      title,
      defaultPath,
      ...extra,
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

const isUnavailable = (error: unknown) =>
  /unavailable|not available/i.test(errorText(error));

export interface ConfirmOptions {
  title: string;
  message: string;
  okLabel: string;
  kind?: "info" | "warning" | "error";
}

// The native confirmation (or the page's own over the bridge); true when confirmed.
export async function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  try {
    return (
      (await invoke<boolean>("plugin:dialog|confirm", {
        title: options.title,
        message: options.message,
        okLabel: options.okLabel,
        cancelLabel: "Cancel",
        kind: options.kind ?? "warning",
      })) === true
    );
  } catch (error) {
    if (!isUnavailable(error)) throw error;
    const answer = await askForPath(options.title, "", {
      mode: "confirm",
      message: options.message,
      okLabel: options.okLabel,
    });
    return answer !== null;
  }
}

// One folder from the native picker (or a typed path over the bridge); null when cancelled.
export async function pickFolder(title: string): Promise<string | null> {
  try {
    const path = await invoke<string | string[] | null>("plugin:dialog|open", {
      options: { title, directory: true, multiple: false },
    });
    if (Array.isArray(path)) return path[0] ?? null;
    return path ?? null;
  } catch (error) {
    if (!isUnavailable(error)) throw error;
    return askForPath(title, "", { mode: "folder" });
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
