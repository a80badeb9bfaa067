import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [react(), tailwindcss()],
  define: { __APP_VERSION__: JSON.stringify("0.0.0-harness") },
  build: {
    outDir:
      process.env.S3_INSIGHTS_HARNESS_OUT ??
      fileURLToPath(
        new URL("../../test-results/s3-insights-harness", import.meta.url),
      ),
    emptyOutDir: true,
  },
});
