import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { useEffect } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/ipc", () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(),
}));

import { invoke } from "../../lib/ipc";
import { resetSecureStoreForTests } from "../../lib/secureStorage";
import {
  AwsSharedCredentialsProvider,
  useAwsSharedCredentials,
} from "../credentials/AwsSharedCredentialsProvider";
import { AccountScope, useAccountSession } from "../tabs/AccountScope";
import {
  AccountTabsProvider,
  useAccountTabs,
} from "../tabs/AccountTabsProvider";
import { flushTabStorage } from "../tabs/tabStorage";
import { EbsTab } from "./EbsScreen";
import { volumeRecord } from "./testRecords";

const identity = {
  UserId: "U",
  Account: "111122223333",
  Arn: "arn:aws:iam::111122223333:user/u",
};

const volume = (volumeId: string, name: string) =>
  volumeRecord({
    volumeId,
    name,
    sizeGib: 10,
    iops: 100,
    availabilityZone: "us-east-1a",
    createTime: "2026-01-01T00:00:00Z",
  });

const inventory = {
  volumes: [volume("vol-a", "alpha"), volume("vol-b", "beta")],
  snapshots: [],
  amis: [],
  warnings: [],
};

beforeAll(() => {
  // The virtualised grid draws only what fits; give jsdom's boxes a size.
  vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(Element.prototype, "clientWidth", "get").mockReturnValue(1200);
});

beforeEach(() => {
  flushTabStorage();
  localStorage.clear();
  resetSecureStoreForTests();
  vi.mocked(invoke).mockReset();
  vi.mocked(invoke).mockImplementation(async (name: string, args?: unknown) => {
    const a = (args ?? {}) as Record<string, unknown>;
    if (name === "secure_store_status")
      return { keyId: "k", origin: "existing", backupPath: null };
    if (name === "secure_encrypt")
      return { v: 2, kid: "k", ciphertext: a.plaintext, nonce: "n" };
    if (name === "secure_decrypt")
      return (a.envelope as { ciphertext: string }).ciphertext;
    if (name === "ebs_inventory") return inventory;
    if (name === "ebs_modifications") return {};
    if (name === "ebs_delete_volumes")
      return (a.volumeIds as string[]).map((id) => ({
        id,
        ok: true,
        error: null,
        created: null,
      }));
    if (name.startsWith("plugin:log") || name.startsWith("kv_")) return null;
    throw new Error(`${name} is not available here`);
  });
});

function Tab() {
  const session = useAccountSession();
  return session.credentials ? <EbsTab keys={session.credentials} /> : null;
}

function Harness() {
  const sets = useAwsSharedCredentials();
  const tabs = useAccountTabs();
  useEffect(() => {
    if (!sets.loaded || tabs.tabs.length > 0) return;
    void sets
      .add(
        {
          source: {
            kind: "keys",
            option: "fields",
            keys: { accessKeyId: "AKIA", secretAccessKey: "s" },
          },
          name: "t",
          save: false,
        },
        identity,
      )
      .then((set) => tabs.addTab(set.id));
  }, [sets, tabs]);
  return tabs.activeTab && sets.get(tabs.activeTab.credentialId) ? (
    <AccountScope tab={tabs.activeTab}>
      <Tab />
    </AccountScope>
  ) : null;
}

describe("the EBS screen", () => {
  it("deletes exactly the volumes selected when the dialog opened", async () => {
    render(
      <AwsSharedCredentialsProvider>
        <AccountTabsProvider namespace="ebs-viewer">
          <Harness />
        </AccountTabsProvider>
      </AwsSharedCredentialsProvider>,
    );
    fireEvent.click(
      await screen.findByRole("checkbox", { name: "Select vol-a" }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("dialog", { name: "Delete 1 volume?" });

    // A selection made behind the open dialog does not reach it.
    act(() => {
      fireEvent.click(
        screen.getByRole("checkbox", { name: "Select vol-b", hidden: true }),
      );
    });
    expect(screen.getByText("2 selected")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Delete 1 volume?" })).toBe(
      dialog,
    );

    fireEvent.change(within(dialog).getByPlaceholderText("CnicacDx"), {
      target: { value: "CnicacDx" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete 1" }));

    const results = await screen.findByRole("dialog", {
      name: "Delete volumes",
    });
    expect(within(results).getByText("1 succeeded, 0 failed.")).toBeTruthy();
    const sent = vi
      .mocked(invoke)
      .mock.calls.filter(([n]) => n === "ebs_delete_volumes");
    expect(sent).toHaveLength(1);
    expect(sent[0][1]).toMatchObject({
      region: "us-east-1",
      volumeIds: ["vol-a"],
      snapshotFirst: true,
    });
    await waitFor(() => expect(screen.queryByText(/selected$/)).toBeNull());
    expect(
      vi.mocked(invoke).mock.calls.filter(([n]) => n === "ebs_inventory")
        .length,
    ).toBeGreaterThan(1);
  });
});
