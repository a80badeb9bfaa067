import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { createServer } from "vite";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import pkg from "./package.json" with { type: "json" };

const define = { __APP_VERSION__: JSON.stringify(pkg.version) };
const ROOT_MARK = '<div id="root"></div>';

// Writes the home page's first screen into index.html (shell/firstFrame.tsx), rendered by the
// same components, so the window paints it before the script has loaded; and before it, the
// saved theme and font size (shell/appearanceBoot.ts), so that screen has the user's colours.
function firstFrame(): Plugin {
  return {
    name: "first-frame",
    apply: "build",
    async transformIndexHtml(html) {
      if (!html.includes(ROOT_MARK))
        throw new Error(`index.html has no ${ROOT_MARK}`);
      const server = await createServer({
        configFile: false,
        root: import.meta.dirname,
        logLevel: "error",
        appType: "custom",
        define,
        server: { middlewareMode: true, hmr: false, ws: false },
        plugins: [react()],
      });
      try {
        const frame = (await server.ssrLoadModule("/shell/firstFrame.tsx")) as {
          renderFirstFrame: () => string;
        };
        const boot = (await server.ssrLoadModule(
          "/shell/appearanceBoot.ts",
        )) as {
          applySavedAppearance: (...args: unknown[]) => void;
        };
        const settings = (await server.ssrLoadModule(
          "/shell/appearance.tsx",
        )) as {
          THEME_KEY: string;
          FONT_SIZE_KEY: string;
          FONT_SCALE: Record<string, number>;
        };
        const args = [
          settings.THEME_KEY,
          settings.FONT_SIZE_KEY,
          settings.FONT_SCALE,
        ]
          .map((a) => JSON.stringify(a))
          .join(",");
        const script = `<script>(${boot.applySavedAppearance.toString()})(${args});</script>`;
        // Functions, so a "$" in the page's text is not read as a replacement pattern.
        const root = `<div id="root">${frame.renderFirstFrame()}</div>`;
        return html
          .replace("</head>", () => `${script}</head>`)
          .replace(ROOT_MARK, () => root);
      } finally {
        await server.close();
      }
    },
  };
}

// The page's script runs once the first frame has been painted: run as soon as it arrived, it
// held WebKit's first paint back by its parse and run (about 30 ms here). It is still fetched at
// once. A page not shown gets no animation frames, hence the timer.
function paintBeforeScript(): Plugin {
  const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>\n?/;
  return {
    name: "paint-before-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const found = entry.exec(html);
        if (!found) throw new Error("index.html has no entry script");
        const src = JSON.stringify(found[1]);
        const boot =
          `<script>(() => { let started = false; const start = () => { if (started) return; ` +
          `started = true; import(${src}); }; ` +
          `requestAnimationFrame(() => setTimeout(start)); setTimeout(start, 1000); })();</script>`;
        return html
          .replace(
            entry,
            () => `<link rel="modulepreload" crossorigin href=${src}>\n`,
          )
          .replace("</body>", () => `${boot}\n</body>`);
      },
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), firstFrame(), paintBeforeScript()],
  define,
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
