import { invoke } from "./ipc";

export type LogLevel = 1 | 2 | 3 | 4 | 5;

// The caller's function, file, line and column, from the stack, as the log plug-in expects.
function callerLocation(): string {
  const lines = (new Error().stack ?? "").split("\n").map((l) => l.trim());
  // 0: "Error", 1: callerLocation, 2: forward, 3: the trace/debug/... helper, 4: its caller.
  const frame =
    lines.find((line, i) => i >= 4 && line.length > 0) ??
    lines[lines.length - 1] ??
    "";
  return frame.replace(/^at\s+/, "");
}

async function forward(
  level: LogLevel,
  message: string,
  keyValues?: Record<string, string>,
) {
  try {
    await invoke("plugin:log|log", {
      level,
      message,
      location: callerLocation(),
      ...(keyValues ? { keyValues } : {}),
    });
  } catch {
    // A log line that cannot be delivered is not worth failing the caller over.
  }
}

// Never put keys, tokens, passwords or other secrets into a message.
export const trace = (message: string) => forward(1, message);
export const debug = (message: string) => forward(2, message);
export const info = (message: string) => forward(3, message);
export const warn = (message: string) => forward(4, message);
export const error = (message: string) => forward(5, message);
