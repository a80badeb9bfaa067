import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { AwsPeers, Moto } from "../e2e/awsApp";
import { E2E_KEY } from "../e2e/awsApp";
// @ts-expect-error The launcher is plain JavaScript shared with the back end's tests.
import { startMoto } from "../../tests/peers/moto.mjs";
import {
  activate,
  click,
  find,
  gone,
  homeShown,
  openTool,
  waitText,
} from "./page";
import type { Browser, StartOptions, WindowApp } from "./windowApp";
import { makeHome, startWindow } from "./windowApp";

export { boto } from "../e2e/awsApp";

// The window against moto: every AWS call (the back end's and the page's) goes to it through
// AWS_ENDPOINT_URL, and ~/.aws/credentials names the e2e profile, as in the Chromium suite.
export interface AwsWindow {
  moto: Moto;
  // A new private home with the e2e profile in ~/.aws/credentials.
  newHome: () => string;
  peers: AwsPeers;
  start: (options?: StartOptions) => Promise<WindowApp>;
  stop: () => Promise<void>;
}

export async function startAwsPeers(profile = "e2e"): Promise<AwsWindow> {
  const moto = (await startMoto({})) as Moto;
  const homes: string[] = [];
  const newHome = () => {
    const home = makeHome();
    mkdirSync(join(home, ".aws"), { recursive: true });
    writeFileSync(
      join(home, ".aws", "credentials"),
      `[${profile}]\naws_access_key_id = ${E2E_KEY.id}\naws_secret_access_key = ${E2E_KEY.secret}\n`,
    );
    homes.push(home);
    return home;
  };
  // boto() reads only the peer and the key; the window takes the bridge's place.
  const peers = { moto, key: E2E_KEY } as unknown as AwsPeers;
  return {
    moto,
    newHome,
    peers,
    // Each start gets a fresh home unless it names one (a restart on the same data).
    start: (options = {}) =>
      startWindow({
        ...options,
        home: options.home ?? newHome(),
        env: { AWS_ENDPOINT_URL: moto.endpoint, ...options.env },
      }),
    stop: async () => {
      await moto.stop();
      for (const home of homes) rmSync(home, { recursive: true, force: true });
    },
  };
}

// Opens the tool `toolId` and signs an account tab in through the credential picker.
export async function openAwsTool(
  b: Browser,
  toolId: string,
  profile = "e2e",
): Promise<void> {
  await homeShown(b);
  await openTool(b, toolId);
  await click(b, { role: "button", name: "Add account" });
  const dialog = { role: "dialog", name: "Add AWS account" } as const;
  await click(b, { role: "combobox", name: "Profile", within: dialog });
  await click(b, { role: "option", name: profile, exact: true });
  await click(b, { role: "button", name: "Validate", within: dialog });
  await find(b, { role: "text", name: "Ready to sign in", within: dialog });
  await click(b, { role: "button", name: "Sign in", within: dialog });
  await gone(b, dialog);
  await find(b, { role: "tab", name: profile });
  await waitText(b, profile);
}

// Signs the S3 explorer in, opens `bucket`, steps into the folders of `key` and opens the
// object's preview by keyboard; answers once its dialog shows.
export async function openS3Preview(
  b: Browser,
  bucket: string,
  key: string,
): Promise<void> {
  await openAwsTool(b, "s3-file-manager");
  await find(b, { role: "heading", name: "S3 Explorer" }, 30_000);
  await activate(b, {
    role: "button",
    name: bucket,
    exact: true,
    within: { role: "table", name: "Buckets" },
  });
  const folders = key.split("/");
  const name = folders.pop() ?? key;
  for (const folder of folders)
    await activate(b, {
      role: "button",
      name: folder,
      exact: true,
      within: { role: "table", name: "Objects" },
    });
  await activate(b, {
    role: "button",
    name,
    exact: true,
    within: { role: "row", name, exact: false },
  });
  await find(b, { role: "dialog", name });
}
