import {
  boto,
  expect,
  objects,
  objectText,
  openBucket,
  seedBucket,
  test,
  uniqueName,
} from "./s3App";

// The backup a save makes is the one its confirmation names, however long the confirmation
// stays open.

// "README.md" at `time` -> "README.bak-20261228T002454.md" (UTC, to the second).
const backupOf = (time: number) =>
  `README.bak-${new Date(time)
    .toISOString()
    .replace(/\.\d+Z$/, "")
    .replace(/[-:]/g, "")}.md`;

test("the backup is made under the key the open confirmation shows, seconds later", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("backup");
  seedBucket(aws, bucket, { "README.md": "# old\n" });
  await openBucket(page, aws, bucket);
  await objects(page)
    .getByRole("row", { name: "README.md", exact: true })
    .getByRole("button", { name: "README.md", exact: true })
    .click();
  const dialog = page.getByRole("dialog", { name: "README.md" });
  await dialog.getByRole("button", { name: "Edit" }).click();
  await dialog.getByRole("textbox", { name: "Editor" }).fill("# new\n");

  // The page's clock stands still at the middle of a second, then moves on eight seconds
  // while the confirmation is open; its timers keep running.
  const opened = Math.floor(Date.now() / 1000) * 1000 + 500;
  await page.clock.setFixedTime(opened);
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  const confirm = page.getByRole("dialog", { name: "Save Changes" });
  const shown = confirm.getByLabel("Backup key");
  await expect(shown).toHaveText(backupOf(opened));
  await page.clock.setFixedTime(opened + 8000);
  await expect(shown).toHaveText(backupOf(opened + 8000));
  const promised = await shown.textContent();

  await confirm.getByRole("button", { name: "Confirm Save" }).click();
  await expect(page.getByText("File saved and backup created")).toBeVisible();
  const keys = JSON.parse(
    boto(
      aws,
      `print(json.dumps(sorted(o['Key'] for o in client('s3').list_objects_v2(Bucket=${JSON.stringify(bucket)})['Contents'])))`,
    ),
  ) as string[];
  expect(keys).toEqual([promised, "README.md"]);
  expect(objectText(aws, bucket, promised!)).toBe("# old\n");
  expect(objectText(aws, bucket, "README.md")).toBe("# new\n");
});
