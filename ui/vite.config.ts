import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import pkg from "./package.json" with { type: "json" };

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  build: { outDir: "dist", emptyOutDir: true, chunkSizeWarningLimit: 2000 },
  test: {
    environment: "jsdom",
    include: [
      "{lib,shell,aws,kubernetes,cloudflare,devtools,webtools,data}/**/*.test.{ts,tsx}",
    ],
    setupFiles: ["./test-setup.ts"],
    // make test runs Vitest beside the C++ suite and the lint; a 5 s budget is too tight under that load
    testTimeout: 30_000,
  },
});
