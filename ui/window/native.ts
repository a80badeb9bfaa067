import { execFileSync } from "node:child_process";

// The GTK dialogs the window opens are outside the page, so WebDriver cannot reach them; they
// are driven as a user would, by typing into them on the suite's X display.
let display: Record<string, string> = {};
// The X display of the window whose dialogs come next.
export function useDisplay(d: { DISPLAY: string; XAUTHORITY: string }) {
  display = d;
}

function xdotool(...args: string[]): string {
  return execFileSync("xdotool", args, {
    encoding: "utf8",
    timeout: 30_000,
    env: { ...process.env, ...display },
  });
}

// Waits for the file chooser titled `title`, types `path` into its location entry and opens it.
export async function chooseInFileDialog(title: string, path: string) {
  const ids = xdotool("search", "--sync", "--onlyvisible", "--name", title)
    .trim()
    .split("\n");
  const id = ids[ids.length - 1];
  xdotool("windowfocus", "--sync", id);
  // "/" opens the chooser's location entry with the path started.
  xdotool("type", "--delay", "15", path);
  await new Promise((r) => setTimeout(r, 400));
  xdotool("key", "--clearmodifiers", "Return");
}

// Waits for the native dialog titled `title` and presses `keys` in it (Return: its default).
export function pressInDialog(title: string, ...keys: string[]) {
  const ids = xdotool("search", "--sync", "--onlyvisible", "--name", title)
    .trim()
    .split("\n");
  xdotool("windowfocus", "--sync", ids[ids.length - 1]);
  for (const key of keys) xdotool("key", "--clearmodifiers", key);
}

// Types a full path into a save dialog's name entry, replacing the suggested name, and saves.
export async function saveInFileDialog(title: string, path: string) {
  const ids = xdotool("search", "--sync", "--onlyvisible", "--name", title)
    .trim()
    .split("\n");
  xdotool("windowfocus", "--sync", ids[ids.length - 1]);
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "15", path);
  await new Promise((r) => setTimeout(r, 400));
  xdotool("key", "--clearmodifiers", "Return");
}
