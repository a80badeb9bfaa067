import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export interface Bridge {
  origin: string;
  token: string;
  url: string;
  home: string;
  stop: () => Promise<void>;
}

const ADDRESS_LINE =
  /^Stratodesk browser bridge: (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]+)$/;

// Starts `$NEBRIX_BIN --serve --port 0` with a private HOME and XDG folders. `timeout` ends it
// by itself should the test run die before stopping it.
export async function startBridge(): Promise<Bridge> {
  const bin = process.env.NEBRIX_BIN;
  if (!bin) throw new Error("NEBRIX_BIN is not set");
  const home = mkdtempSync(join(tmpdir(), "nebrix-e2e-"));
  const child: ChildProcess = spawn(
    "timeout",
    ["-k", "5", "900", bin, "--serve", "--port", "0"],
    {
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CONFIG_HOME: join(home, "config"),
        DISPLAY: "",
        WAYLAND_DISPLAY: "",
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let stderr = "";
  child.stderr?.on("data", (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const found = await new Promise<{ origin: string; token: string }>(
    (resolve, reject) => {
      const timer = setTimeout(
        () =>
          reject(new Error(`no address line within 120 s; stderr:\n${stderr}`)),
        120_000,
      );
      const lines = createInterface({ input: child.stdout! });
      lines.on("line", (line) => {
        const match = ADDRESS_LINE.exec(line.trim());
        if (match) {
          clearTimeout(timer);
          resolve({ origin: match[1], token: match[2] });
        }
      });
      child.on("exit", (code) => {
        clearTimeout(timer);
        reject(
          new Error(`the back end exited with ${code}; stderr:\n${stderr}`),
        );
      });
    },
  );
  return {
    ...found,
    url: `${found.origin}/#token=${found.token}`,
    home,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
