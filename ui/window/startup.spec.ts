// The window paints its home page before the slow start-up steps are done: a login shell that
// does not answer holds only what needs its environment (credential plug-ins), not the page.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { expect, test } from "@playwright/test";
import { homeShown, invoke } from "./page";
import { makeHome, startWindow } from "./windowApp";

// The test host lets the test lengthen the login shell's 5 s limit, so a busy machine's slow
// first paint cannot be overtaken by the limit ending the shell.
const host =
  process.env.NEBRIX_TEST_HOST ??
  join(
    dirname(process.env.NEBRIX_BIN ?? ""),
    "../tests/shell/nebrix_test_host",
  );

test("the home page renders and answers calls while the login shell still runs", async () => {
  const home = makeHome();
  const started = join(home, "login-shell-started");
  const shell = join(home, "slow-login-shell");
  // Says it started, then never answers: the test's end kills it with the window.
  writeFileSync(shell, `#!/bin/sh\necho $$ > '${started}'\nexec sleep 900\n`, {
    mode: 0o700,
  });
  const app = await startWindow({
    bin: host,
    home,
    env: { SHELL: shell, NEBRIX_TEST_LOGIN_SHELL_LIMIT_S: "3600" },
  });
  try {
    const b = app.browser;
    await homeShown(b);
    // The database is open and answers though the environment read is still pending.
    const scope = { namespace: "startup", key: "k" };
    expect(
      await invoke(b, "kv_set", { options: { ...scope, value: "painted" } }),
    ).toHaveProperty("ok");
    const got = await invoke(b, "kv_get", { options: scope });
    expect(JSON.stringify(got)).toContain("painted");
    await expect.poll(() => existsSync(started)).toBe(true);
    const pid = Number(readFileSync(started, "utf8"));
    expect(existsSync(`/proc/${pid}`)).toBe(true);
    expect(readFileSync(`/proc/${pid}/cmdline`, "latin1")).toContain("sleep");
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
