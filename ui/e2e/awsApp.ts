import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import type { Bridge } from "./bridge";
import { startBridge } from "./bridge";
import { expect, test as base } from "./fixtures";
// @ts-expect-error The launcher is plain JavaScript shared with the back end's tests.
import { startMoto } from "../../tests/peers/moto.mjs";

// The whole page as built from this tree by the global set-up, so screen tests never depend on
// the copy embedded in the back end binary.
export const APP_DIST = fileURLToPath(new URL("./.app-dist", import.meta.url));

export interface Moto {
  endpoint: string;
  port: number;
  stop: () => Promise<void>;
}

export interface AwsPeers {
  bridge: Bridge;
  moto: Moto;
  key: { id: string; secret: string };
}

// moto checks no signatures for the page: its STS refuses a correctly signed GetCallerIdentity
// by GET, while AWS takes it; the signing itself is checked against botocore's vectors.
export const E2E_KEY = {
  id: "AKIAE2EEXAMPLE000001",
  secret: "e2e/secret+key/for=the0moto0peer0000000",
};

// A server a spec adds beside moto (a fixture for an operation moto lacks); its environment
// (AWS_ENDPOINT_URL_<SERVICE>) is set while the back end starts.
export interface ExtraPeer {
  env: Record<string, string>;
  stop: () => Promise<void>;
}
// An object around the function: Playwright would take a bare function for a fixture body.
export interface ExtraPeerStarter {
  start: (moto: Moto) => Promise<ExtraPeer>;
}

// One moto and one back end per worker; the back end sends every AWS call (its own and the
// page's) to moto through AWS_ENDPOINT_URL. A spec adds environment with `test.use({ awsEnv })`
// (AWS_ENDPOINT_URL_<SERVICE> of a server it runs itself) or a server started with the worker
// with `test.use({ awsExtraPeer })`; both are set only while the back end starts.
export const test = base.extend<
  object,
  {
    aws: AwsPeers;
    awsEnv: Record<string, string>;
    awsExtraPeer: ExtraPeerStarter | null;
  }
>({
  awsEnv: [{}, { scope: "worker", option: true }],
  awsExtraPeer: [null, { scope: "worker", option: true }],
  aws: [
    async ({ awsEnv, awsExtraPeer }, use) => {
      const moto = (await startMoto({})) as Moto;
      const extra = awsExtraPeer ? await awsExtraPeer.start(moto) : null;
      const env = {
        ...awsEnv,
        ...extra?.env,
        AWS_ENDPOINT_URL: moto.endpoint,
      };
      const previous = Object.fromEntries(
        Object.keys(env).map((name) => [name, process.env[name]]),
      );
      Object.assign(process.env, env);
      const bridge = await startBridge();
      for (const [name, value] of Object.entries(previous)) {
        if (value === undefined) delete process.env[name];
        else process.env[name] = value;
      }
      await use({ bridge, moto, key: E2E_KEY });
      await bridge.stop();
      await extra?.stop();
      await moto.stop();
    },
    { scope: "worker", timeout: 120_000 },
  ],
});

export { expect };

const TYPES: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
  svg: "image/svg+xml",
  png: "image/png",
  woff2: "font/woff2",
  json: "application/json",
};

// Serves this tree's page at the bridge's origin; commands, plug-ins and channels still go to
// the back end.
export async function routeApp(page: Page, bridge: Bridge): Promise<void> {
  const origin = bridge.origin;
  await page.route(
    (url) =>
      url.origin === origin &&
      !/^\/(ipc|plugin|channels)(\/|$)/.test(url.pathname),
    (route) => {
      const path = new URL(route.request().url()).pathname.replace(/^\//, "");
      let body: Buffer;
      let file = path || "index.html";
      try {
        body = readFileSync(join(APP_DIST, file));
      } catch {
        file = "index.html";
        body = readFileSync(join(APP_DIST, file));
      }
      const ext = file.split(".").pop() ?? "";
      return route.fulfill({
        body,
        contentType: TYPES[ext] ?? "application/octet-stream",
      });
    },
  );
}

export interface OpenOptions {
  // Profile name written to the back end's ~/.aws/credentials and picked in the picker.
  profile?: string;
}

// Opens the shell, then the tool `toolId` (as a click on its card would), and signs in an
// account tab with the e2e profile through the credential picker. Returns once the tab shows.
export async function openAwsTool(
  page: Page,
  aws: AwsPeers,
  toolId: string,
  { profile = "e2e" }: OpenOptions = {},
): Promise<void> {
  const { bridge, key } = aws;
  mkdirSync(join(bridge.home, ".aws"), { recursive: true });
  writeFileSync(
    join(bridge.home, ".aws", "credentials"),
    `[${profile}]\naws_access_key_id = ${key.id}\naws_secret_access_key = ${key.secret}\n`,
  );
  await routeApp(page, bridge);
  await page.goto(bridge.url);
  await expect(
    page.getByRole("heading", { level: 1, name: "NEBRIX" }),
  ).toBeVisible();
  await page.evaluate((id) => {
    window.dispatchEvent(
      new CustomEvent("stratodesk:open-tool", { detail: { id } }),
    );
  }, toolId);
  await page.getByRole("button", { name: "Add account" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add AWS account" });
  await dialog.getByRole("combobox", { name: "Profile" }).click();
  await page.getByRole("option", { name: profile }).click();
  await dialog.getByRole("button", { name: "Validate" }).click();
  await expect(dialog.getByText("Ready to sign in")).toBeVisible({
    timeout: 30_000,
  });
  await dialog.getByRole("button", { name: "Sign in" }).click();
  await expect(dialog).toBeHidden();
  await expect(
    page.getByRole("tab", { name: new RegExp(profile) }),
  ).toBeVisible();
}

// Runs a Python script against the worker's moto with boto3, for test set-up through AWS's own
// API. The script gets `client(name, region="us-east-1")`; its standard output is returned.
export function boto(aws: AwsPeers, script: string): string {
  const prelude = [
    "import boto3, json, os",
    "def client(name, region='us-east-1'):",
    "    return boto3.client(name, region_name=region, endpoint_url=os.environ['MOTO_ENDPOINT'],",
    "        aws_access_key_id=os.environ['MOTO_KEY_ID'], aws_secret_access_key=os.environ['MOTO_SECRET'])",
    "",
  ].join("\n");
  return execFileSync("python3", ["-c", `${prelude}${script}`], {
    env: {
      ...process.env,
      MOTO_ENDPOINT: aws.moto.endpoint,
      MOTO_KEY_ID: aws.key.id,
      MOTO_SECRET: aws.key.secret,
    },
    encoding: "utf8",
  });
}
