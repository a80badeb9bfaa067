import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { build } from "vite";

// Builds the small harness page that mounts shared components the product shows only inside
// tool screens; the tests serve it from the bridge's own origin through request routing.
export default async function globalSetup() {
  const bin = process.env.NEBRIX_BIN;
  if (!bin || !existsSync(bin)) {
    throw new Error(
      "Set NEBRIX_BIN to the built back end (build/dev/src/nebrix) to run the end-to-end tests",
    );
  }
  await build({
    configFile: fileURLToPath(
      new URL("./harness/vite.config.ts", import.meta.url),
    ),
    logLevel: "warn",
  });
  // The whole page, served by the screen tests in place of the embedded copy.
  await build({
    configFile: fileURLToPath(new URL("../vite.config.ts", import.meta.url)),
    build: {
      outDir: fileURLToPath(new URL("./.app-dist", import.meta.url)),
      emptyOutDir: true,
    },
    logLevel: "warn",
  });
}
