import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/log", () => ({ debug: vi.fn(), error: vi.fn(), info: vi.fn(), warn: vi.fn(), trace: vi.fn() }));
vi.mock("../../lib/ipc", () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
    if (name === "secure_store_status") return { keyId: "k", origin: "existing", backupPath: null };
    if (name === "secure_encrypt") return { v: 2, kid: "k", ciphertext: args.plaintext, nonce: "n" };
    if (name === "secure_decrypt") return (args.envelope as { ciphertext: string }).ciphertext;
    throw `Command ${name} not found`;
  }),
}));

import { resetSecureStoreForTests } from "../../lib/secureStorage";
import { AwsSharedCredentialsProvider, useAwsSharedCredentials } from "../credentials/AwsSharedCredentialsProvider";
import { credentialProblemOf } from "../credentials/credentialSets";
import { AccountTabsProvider, useAccountTabs } from "./AccountTabsProvider";
import { AccountScope, useAccountSession } from "./AccountScope";
import { flushTabStorage } from "./tabStorage";

beforeEach(() => {
  flushTabStorage();
  localStorage.clear();
  resetSecureStoreForTests();
});

const identity = { UserId: "U", Account: "111122223333", Arn: "arn:aws:sts::111122223333:assumed-role/r/s" };

function Frame({ children }: { children: ReactNode }) {
  return (
    <AwsSharedCredentialsProvider>
      <AccountTabsProvider namespace="ec2-explorer">{children}</AccountTabsProvider>
    </AwsSharedCredentialsProvider>
  );
}

// A scope on the first tab, with the providers reachable beside the session.
function useEverything() {
  const sets = useAwsSharedCredentials();
  const tabs = useAccountTabs();
  return { sets, tabs };
}

describe("an account scope", () => {
  it("reports a tab whose credential set is gone as missing", async () => {
    const tab = { id: "a-gone", credentialId: "c-gone" };
    const { result } = renderHook(() => useAccountSession(), {
      wrapper: ({ children }) => (
        <Frame>
          <AccountScope tab={tab}>{children}</AccountScope>
        </Frame>
      ),
    });
    await waitFor(() => expect(result.current.state).toBe("error"));
    expect(credentialProblemOf(result.current.credential, result.current.error)).toBe("missing");
    expect((result.current.error as Error).message).toBe("The AWS credentials for this tab were removed. Choose credentials to reconnect.");
  });

  it("keeps a ready tab ready for AccessDenied and moves it to error for ExpiredToken", async () => {
    let session: ReturnType<typeof useAccountSession> | null = null;
    function Probe() {
      session = useAccountSession();
      return null;
    }
    function Harness() {
      const { sets, tabs } = useEverything();
      return tabs.activeTab && sets.get(tabs.activeTab.credentialId) ? (
        <AccountScope tab={tabs.activeTab}>
          <Probe />
        </AccountScope>
      ) : null;
    }
    const outer = renderHook(() => useEverything(), {
      wrapper: ({ children }) => (
        <Frame>
          {children}
          <Harness />
        </Frame>
      ),
    });
    await waitFor(() => expect(outer.result.current.sets.loaded).toBe(true));
    await act(async () => {
      const set = await outer.result.current.sets.add(
        { source: { kind: "keys", option: "fields", keys: { accessKeyId: "ASIAX", secretAccessKey: "s", sessionToken: "t" } }, name: "temp", save: false },
        identity,
      );
      outer.result.current.tabs.addTab(set.id);
    });
    await waitFor(() => expect(session?.state).toBe("ready"));
    expect(session!.credentials).toEqual({ accessKeyId: "ASIAX", secretAccessKey: "s", sessionToken: "t" });
    let handled = true;
    act(() => {
      handled = session!.reportFailure(new Error("AccessDenied: not allowed to DescribeInstances"));
    });
    expect(handled).toBe(false);
    expect(session!.state).toBe("ready");
    act(() => {
      handled = session!.reportFailure(new Error("ExpiredToken: The security token included in the request is expired"));
    });
    expect(handled).toBe(true);
    await waitFor(() => expect(session!.state).toBe("error"));
    expect(credentialProblemOf(session!.credential, session!.error)).toBe("keys-expired");
    await waitFor(() => expect(outer.result.current.tabs.status[outer.result.current.tabs.activeTab!.id]?.state).toBe("error"));
    act(() => session!.reconnect());
    await waitFor(() => expect(session!.state).toBe("ready"));
  });
});
