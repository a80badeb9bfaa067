// The page's hashed files may be kept by the browser for good; index.html, which names them,
// is asked for again each time, so a new build is picked up on the next start.
import { expect, test } from "@playwright/test";
import { startBridge } from "./bridge";

test("hashed assets are cached for good, index.html is revalidated", async () => {
  const bridge = await startBridge();
  try {
    const index = await fetch(`${bridge.origin}/`);
    expect(index.headers.get("cache-control")).toBe("no-cache");
    const html = await index.text();
    const assets = [
      ...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+)"/g),
    ].map((m) => m[1]);
    expect(assets.length).toBeGreaterThan(0);
    for (const path of assets) {
      const r = await fetch(`${bridge.origin}/${path}`);
      expect(r.status).toBe(200);
      expect(r.headers.get("cache-control")).toBe(
        "public, max-age=31536000, immutable",
      );
    }
    // A client-side route answers index.html, so it must not be kept either.
    const route = await fetch(`${bridge.origin}/some/route`);
    expect(route.headers.get("cache-control")).toBe("no-cache");
  } finally {
    await bridge.stop();
  }
});
