import { pressInDialog } from "./native";
import { click, find } from "./page";
import type { Browser } from "./windowApp";

// The S3 explorer's steps the window specs share, done as a mouse user does them.

// Opens `bucket` from the bucket list by a pointer click on its name.
export async function openBucket(b: Browser, bucket: string): Promise<void> {
  // The table scrolls sideways at this width; its scrollbar must leave the last row clickable.
  await click(b, {
    role: "button",
    name: bucket,
    exact: true,
    within: { role: "table", name: "Buckets" },
  });
}

// Uploads the local file through the page's file input, confirmed in the native dialog, and
// waits for the panel to count it.
export async function uploadFile(
  b: Browser,
  path: string,
  timeout = 30_000,
): Promise<void> {
  await click(b, { role: "button", name: "Upload" });
  const input = await b.$('input[aria-label="Files to upload"]');
  await input.waitForExist();
  await input.addValue(path);
  // The native confirmation starts on Cancel; the user moves to the OK button.
  pressInDialog("Upload to S3", "Tab", "Return");
  await b.waitUntil(
    async () =>
      (
        await (await find(b, { role: "region", name: "Uploads" })).getText()
      ).includes("1 uploaded"),
    { timeout, timeoutMsg: "the upload did not finish" },
  );
}
