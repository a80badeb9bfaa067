import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import type { Bridge } from "./bridge";
import { startBridge } from "./bridge";
import { expect, test as base } from "./fixtures";
// @ts-expect-error The launcher is plain JavaScript shared with the back end's tests.
import { startMoto } from "../../tests/peers/moto.mjs";

interface Moto {
  endpoint: string;
  stop: () => Promise<void>;
}

// moto checks no signatures here: its STS refuses a correctly signed GetCallerIdentity by GET
// (botocore's own signature included), while AWS takes it; the signing itself is checked
// against botocore's vectors in the unit tests.
const KEY = { id: "AKIAE2EEXAMPLE000001", secret: "e2e/secret+key/for=the0moto0peer0000000" };

const test = base.extend<object, { aws: { bridge: Bridge; moto: Moto; key: { id: string; secret: string }; harness: string } }>({
  aws: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use, workerInfo) => {
      const moto = (await startMoto({})) as Moto;
      const key = KEY;
      const previous = process.env.AWS_ENDPOINT_URL;
      process.env.AWS_ENDPOINT_URL = moto.endpoint;
      const bridge = await startBridge();
      if (previous === undefined) delete process.env.AWS_ENDPOINT_URL;
      else process.env.AWS_ENDPOINT_URL = previous;
      const harness = fileURLToPath(new URL(`../test-results/aws-harness-${workerInfo.workerIndex}`, import.meta.url));
      process.env.AWS_HARNESS_OUT = harness;
      await build({ configFile: fileURLToPath(new URL("./aws-harness/vite.config.ts", import.meta.url)), logLevel: "warn" });
      await use({ bridge, moto, key, harness });
      await bridge.stop();
      await moto.stop();
    },
    { scope: "worker", timeout: 120_000 },
  ],
});

const TYPES: Record<string, string> = { html: "text/html", js: "text/javascript", css: "text/css" };

test.describe("account tabs against moto", () => {
  test.beforeEach(async ({ page, aws }) => {
    const { bridge, key, harness } = aws;
    mkdirSync(join(bridge.home, ".aws"), { recursive: true });
    writeFileSync(join(bridge.home, ".aws", "credentials"), `[e2e]\naws_access_key_id = ${key.id}\naws_secret_access_key = ${key.secret}\n`);
    await page.route(`${bridge.origin}/__aws-harness/**`, (route) => {
      const path = new URL(route.request().url()).pathname.replace(/^\/__aws-harness\//, "") || "index.html";
      const ext = path.split(".").pop() ?? "";
      route.fulfill({ body: readFileSync(join(harness, path)), contentType: TYPES[ext] ?? "application/octet-stream" });
    });
    await page.goto(`${bridge.origin}/__aws-harness/index.html#token=${bridge.token}`);
  });

  test("a profile picked in the picker is checked with STS and opens a tab that resolves its keys", async ({ page, aws }) => {
    await expect(page.getByText("No AWS accounts open.")).toBeVisible();
    await page.getByRole("button", { name: "Add account" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add AWS account" });
    await expect(dialog).toBeVisible();
    await dialog.getByRole("combobox", { name: "Profile" }).click();
    await page.getByRole("option", { name: "e2e" }).click();
    await dialog.getByRole("button", { name: "Validate" }).click();
    await expect(dialog.getByRole("region", { name: "Validated" })).toBeVisible({ timeout: 30_000 });
    await expect(dialog.getByText("Ready to sign in")).toBeVisible();
    await dialog.getByRole("button", { name: "Sign in" }).click();
    await expect(dialog).toBeHidden();
    await expect(page.getByRole("tab", { name: /e2e/ })).toBeVisible();
    await expect(page.getByText(`Access key: ${aws.key.id}`)).toBeVisible();
    await page.getByRole("button", { name: "Who am I" }).click();
    await expect(page.getByText(/^Caller: arn:aws:/)).toBeVisible({ timeout: 30_000 });
    // The saved set is stored sealed, never in the clear.
    const stored = await page.evaluate(() => localStorage.getItem("stratodesk-encrypted-aws-shared-credentials-profiles") ?? "");
    expect(JSON.parse(stored)).toMatchObject({ v: 2 });
    expect(stored).not.toContain(aws.key.secret);
    // After a reload the tab comes back and resolves again from the sealed set.
    await page.reload();
    await expect(page.getByText(`Access key: ${aws.key.id}`)).toBeVisible();
  });

  test("a tab whose profile left the credentials file shows the repair panel, and Reconnect recovers it", async ({ page, aws }) => {
    await page.getByRole("button", { name: "Add account" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add AWS account" });
    await dialog.getByRole("combobox", { name: "Profile" }).click();
    await page.getByRole("option", { name: "e2e" }).click();
    await dialog.getByRole("button", { name: "Validate" }).click();
    await dialog.getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByText(`Access key: ${aws.key.id}`)).toBeVisible();
    const file = join(aws.bridge.home, ".aws", "credentials");
    const kept = readFileSync(file, "utf8");
    writeFileSync(file, "[other]\naws_access_key_id = AKIAOTHER\naws_secret_access_key = x\n");
    await page.reload();
    const panel = page.getByRole("alert");
    await expect(panel.getByRole("heading", { name: "The credentials-file profile does not work" })).toBeVisible();
    await expect(panel).toContainText("Profile 'e2e' not found in ~/.aws/credentials.");
    writeFileSync(file, kept);
    await panel.getByRole("button", { name: "Reconnect" }).click();
    await expect(page.getByText(`Access key: ${aws.key.id}`)).toBeVisible();
  });
});

test.describe("credentials playground against moto", () => {
  test("typed keys are validated, sealed, and give a session token to act as", async ({ page, aws }) => {
    await page.goto(aws.bridge.url);
    await page.getByRole("group", { name: "Credentials Playground" }).getByRole("button").first().click();
    await page.getByRole("tab", { name: "Enter AWS Key/Secret/SessionToken" }).click();
    await page.getByRole("button", { name: "Validate Credentials" }).click();
    await expect(page.getByText("Access Key ID is required")).toBeVisible();
    await page.getByRole("textbox", { name: "Access Key ID" }).fill(aws.key.id);
    await page.getByLabel("Secret Access Key").fill(aws.key.secret);
    await page.getByRole("button", { name: "Validate Credentials" }).click();
    const card = page.getByRole("region", { name: "Validated Credentials" });
    await expect(card).toBeVisible({ timeout: 30_000 });
    const sealed = await page.evaluate(() => localStorage.getItem("stratodesk-aws-playground-credentials") ?? "");
    expect(JSON.parse(sealed)).toMatchObject({ v: 2 });
    expect(sealed).not.toContain(aws.key.secret);
    // One changed character hides the card until the new keys are validated.
    await page.getByLabel("Secret Access Key").fill(`${aws.key.secret}x`);
    await expect(card).toBeHidden();
    await page.getByLabel("Secret Access Key").fill(aws.key.secret);
    await page.getByRole("button", { name: "Session token" }).click();
    await page.getByRole("button", { name: "Generate Session Token" }).click();
    const temporary = page.getByRole("region", { name: "Temporary credentials" });
    await expect(temporary).toBeVisible({ timeout: 30_000 });
    await temporary.getByRole("button", { name: "Continue as this identity" }).click();
    await expect(page.getByRole("tab", { name: "Temporary Session Token" })).toHaveCount(0);
    await page.getByRole("tab", { name: "Use in Terminal" }).click();
    await page.getByRole("radio", { name: "Windows cmd" }).click();
    await expect(page.getByRole("region", { name: "Paste into cmd.exe" })).toContainText("set AWS_SECRET_ACCESS_KEY=••••••••");
    await page.reload();
    await page.getByRole("group", { name: "Credentials Playground" }).getByRole("button").first().click();
    await expect(page.getByRole("region", { name: "Caller Identity" })).toBeVisible();
    await page.getByRole("button", { name: "Sign out" }).click();
    await expect(page.getByRole("heading", { name: "AWS Credentials for Checking" })).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("stratodesk-aws-playground-credentials"))).toBeNull();
  });

  test("a pasted expiration that is not a date is left out of the terminal lines, with a note", async ({ page, aws }) => {
    await page.goto(aws.bridge.url);
    await page.getByRole("group", { name: "Credentials Playground" }).getByRole("button").first().click();
    await page.getByRole("tab", { name: "Enter AWS Key/Secret/SessionToken" }).click();
    await page.getByRole("radio", { name: "Auto-extract from Text/JSON" }).check();
    const pasted = { AccessKeyId: aws.key.id, SecretAccessKey: aws.key.secret, Expiration: "2030-01-01T00:00:00Z\ntouch X" };
    await page.getByRole("textbox", { name: "Text with credentials" }).fill(JSON.stringify(pasted));
    await page.getByRole("button", { name: "Validate Credentials" }).click();
    await page.getByRole("button", { name: "Use in terminal" }).click({ timeout: 30_000 });
    const block = page.getByRole("region", { name: "Paste into your terminal" });
    await expect(block).toContainText(`export AWS_ACCESS_KEY_ID="${aws.key.id}"`);
    await expect(block).toContainText("is not a date and time");
    await expect(block).not.toContainText("Expires");
    await expect(block).not.toContainText("touch X");
  });
});
