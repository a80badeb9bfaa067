import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> }[] = [];
let files: Record<string, string> = {};
let roleExpiration = "";
// While set, opening a sealed value waits for it.
let openGate: Promise<void> | null = null;

vi.mock("../../lib/log", () => ({ debug: vi.fn(), error: vi.fn(), info: vi.fn(), warn: vi.fn(), trace: vi.fn() }));
vi.mock("../../lib/ipc", () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    switch (name) {
      case "plugin:fs|exists":
        return (args.path as string) in files;
      case "plugin:fs|read_text_file":
        return files[args.path as string];
      case "secure_store_status":
        return { keyId: "k", origin: "existing", backupPath: null };
      case "secure_encrypt":
        return { v: 2, kid: "k", ciphertext: args.plaintext, nonce: "n" };
      case "secure_decrypt":
        if (openGate) await openGate;
        return (args.envelope as { ciphertext: string }).ciphertext;
      case "sso_get_role_credentials":
        if (args.roleName === "Gone") throw "SSO login expired: the portal refused the token (UnauthorizedException)";
        return { accessKeyId: "ASIAROLE", secretAccessKey: "s", sessionToken: "t", expiration: roleExpiration };
    }
    throw `Command ${name} not found`;
  }),
}));
vi.mock("../signer", () => ({
  authenticateAwsCredentials: vi.fn(async (keys: { accessKeyId: string }) => {
    calls.push({ name: "sts", args: { accessKeyId: keys.accessKeyId } });
    return { data: { UserId: "U", Account: "111122223333", Arn: `arn:aws:iam::111122223333:user/${keys.accessKeyId}` } };
  }),
}));

import { resetSecureStoreForTests } from "../../lib/secureStorage";
import { AwsSharedCredentialsProvider, moveWithin, useAwsSharedCredentials } from "./AwsSharedCredentialsProvider";
import { CredentialError, credentialProblemOf, isCredentialProblem, resolveSource } from "./credentialSets";
import type { CredentialSet } from "./credentialSets";
import { loadAwsCredentialsFile, parseAwsCredentialsFile } from "./credentialsFile";

beforeEach(() => {
  calls.length = 0;
  files = {};
  roleExpiration = "";
  openGate = null;
  localStorage.clear();
  resetSecureStoreForTests();
});

describe("the shared credentials file", () => {
  const text = [
    "# comment",
    "[default]",
    "AWS_ACCESS_KEY_ID = AKIADEFAULT",
    "aws_secret_access_key=secret/with=equals",
    "; not a comment but no key line either",
    "",
    "[profile dev]\r",
    "aws_access_key_id = AKIADEV",
    "aws_session_token=FwoGZXIvYXdzE+token==",
    "bad key = x",
    "[empty]",
    "aws_access_key_id =",
  ].join("\n");

  it("reads profiles in order with keys matched without regard to case", () => {
    expect(parseAwsCredentialsFile(text)).toEqual([
      { name: "default", credentials: { accessKeyId: "AKIADEFAULT", secretAccessKey: "secret/with=equals", sessionToken: "" } },
      { name: "profile dev", credentials: { accessKeyId: "AKIADEV", secretAccessKey: "", sessionToken: "FwoGZXIvYXdzE+token==" } },
      { name: "empty", credentials: { accessKeyId: "", secretAccessKey: "", sessionToken: "" } },
    ]);
  });

  it("offers only profiles with both keys, and an empty list for a missing file", async () => {
    files["~/.aws/credentials"] = text;
    expect((await loadAwsCredentialsFile()).map((p) => p.name)).toEqual(["default"]);
    expect(await loadAwsCredentialsFile("/nowhere/credentials")).toEqual([]);
  });

  it("fails a profile that is gone with the file problem", async () => {
    files["/tmp/creds"] = text;
    await expect(resolveSource({ kind: "file", filePath: "/tmp/creds", profileName: "prod" })).rejects.toMatchObject({
      name: "CredentialError",
      problem: "file",
      message: "Profile 'prod' not found in /tmp/creds.",
    });
  });
});

describe("classifying failures", () => {
  const file = { kind: "file", filePath: "", profileName: "p" } as CredentialSet;
  const sso = { kind: "sso", option: "cache" } as CredentialSet;
  const temp = { kind: "keys", option: "fields", keys: { accessKeyId: "ASIA", secretAccessKey: "s", sessionToken: "t" } } as CredentialSet;
  const longTerm = { kind: "keys", option: "fields", keys: { accessKeyId: "AKIA", secretAccessKey: "s" } } as CredentialSet;
  const expired = "The security token included in the request is expired";

  it.each([
    [file, expired, "file"],
    [sso, expired, "sso-login-expired"],
    [temp, "ExpiredToken: x", "keys-expired"],
    [longTerm, "InvalidClientTokenId", "rejected"],
    [longTerm, "AccessDenied: not allowed", null],
    [null, "anything", "missing"],
  ])("%#: %s", (set, message, want) => {
    expect(credentialProblemOf(set, new Error(message))).toBe(want);
  });

  it("counts a CredentialError as a problem whatever it says", () => {
    expect(isCredentialProblem(new CredentialError("x", "rejected"))).toBe(true);
    expect(credentialProblemOf(file, new CredentialError("x", "keys-expired"))).toBe("keys-expired");
  });

  it("refuses stored keys past their expiration before any request", async () => {
    await expect(
      resolveSource({ kind: "keys", option: "fields", keys: { accessKeyId: "A", secretAccessKey: "s", expiration: "2020-01-01T00:00:00Z" } }),
    ).rejects.toMatchObject({ problem: "keys-expired" });
    expect(calls).toEqual([]);
  });
});

describe("the credential sets provider", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <AwsSharedCredentialsProvider>{children}</AwsSharedCredentialsProvider>;
  const keysDraft = (id: string, save = true) => ({
    source: { kind: "keys" as const, option: "fields" as const, keys: { accessKeyId: id, secretAccessKey: "s" } },
    name: "",
    save,
  });
  const ssoDraft = {
    source: {
      kind: "sso" as const,
      option: "cache" as const,
      sso: { cacheFile: "/c.json", startUrl: "u", ssoRegion: "eu-west-1", accountId: "1", accountName: "Prod", roleName: "Admin" },
    },
    name: "",
    save: false,
  };

  async function mount() {
    const hook = renderHook(() => useAwsSharedCredentials(), { wrapper });
    await waitFor(() => expect(hook.result.current.loaded).toBe(true));
    return hook;
  }

  it("keeps the identity when only the name changes and asks STS again when the source changes", async () => {
    const { result } = await mount();
    let set!: CredentialSet;
    await act(async () => {
      set = await result.current.add(keysDraft("AKIAONE"));
    });
    expect(set.name).toBe("111122223333");
    expect(set.id).toMatch(/^c-[0-9a-z]{8}$/);
    const sts = () => calls.filter((c) => c.name === "sts").length;
    expect(sts()).toBe(1);
    await act(async () => {
      await result.current.update(set.id, { ...keysDraft("AKIAONE"), name: "Renamed", color: "teal" });
    });
    expect(sts()).toBe(1);
    expect(result.current.get(set.id)).toMatchObject({ name: "Renamed", color: "teal", identity: set.identity });
    await act(async () => {
      await result.current.update(set.id, keysDraft("AKIATWO"));
    });
    expect(sts()).toBe(2);
  });

  it("stores saved sets sealed and moves a set turned unsaved to the end of the unsaved list", async () => {
    const { result } = await mount();
    let a!: CredentialSet;
    await act(async () => {
      a = await result.current.add(keysDraft("AKIAA"));
      await result.current.add(keysDraft("AKIAB", false));
    });
    await waitFor(() => expect(localStorage.getItem("stratodesk-encrypted-aws-shared-credentials-profiles")).toContain("AKIAA"));
    await act(async () => {
      await result.current.update(a.id, keysDraft("AKIAA", false));
    });
    expect(result.current.credentials.map((s) => ("keys" in s ? s.keys.accessKeyId : ""))).toEqual(["AKIAB", "AKIAA"]);
    await waitFor(() => expect(localStorage.getItem("stratodesk-encrypted-aws-shared-credentials-profiles")).not.toContain("AKIAA"));
  });

  it("adds the accounts added before the saved list has loaded to that list, not over it (Issue64)", async () => {
    const key = "stratodesk-encrypted-aws-shared-credentials-profiles";
    const keptSet = (id: string) => ({ kind: "keys", option: "fields", keys: { accessKeyId: id, secretAccessKey: "s" }, v: 1, id, name: id, identity: { UserId: "U", Account: "1", Arn: "a" }, saved: true, color: null });
    localStorage.setItem(key, JSON.stringify({ v: 2, kid: "k", ciphertext: JSON.stringify([keptSet("c-old1"), keptSet("c-old2")]), nonce: "n" }));
    let open!: () => void;
    openGate = new Promise((r) => (open = r));
    const { result } = renderHook(() => useAwsSharedCredentials(), { wrapper });
    await act(async () => {
      await result.current.add(keysDraft("AKIANEW"));
      await result.current.add(keysDraft("AKIANEW2"));
    });
    expect(result.current.loaded).toBe(false);
    await act(async () => open());
    const ids = () => result.current.credentials.map((s) => ("keys" in s ? s.keys.accessKeyId : ""));
    const all = ["c-old1", "c-old2", "AKIANEW", "AKIANEW2"];
    await waitFor(() => expect(ids()).toEqual(all));
    await waitFor(() => {
      const stored = localStorage.getItem(key) ?? "";
      for (const id of all) expect(stored).toContain(id);
    });
  });

  it("reuses SSO role keys until they are within five minutes of expiring, or fresh ones are asked for", async () => {
    const { result } = await mount();
    roleExpiration = new Date(Date.now() + 60 * 60 * 1000).toISOString();
    let set!: CredentialSet;
    await act(async () => {
      set = await result.current.add(ssoDraft, { UserId: "U", Account: "1", Arn: "a" });
    });
    const fetches = () => calls.filter((c) => c.name === "sso_get_role_credentials").length;
    await result.current.resolve(set.id);
    await result.current.resolve(set.id);
    expect(fetches()).toBe(1);
    await result.current.resolve(set.id, { fresh: true });
    expect(fetches()).toBe(2);
    roleExpiration = new Date(Date.now() + 2 * 60 * 1000).toISOString();
    await result.current.resolve(set.id, { fresh: true });
    await result.current.resolve(set.id);
    expect(fetches()).toBe(4);
    expect(set.name).toBe("Prod/Admin");
  });

  it("fails a removed set with the missing problem and an SSO refusal as an expired login", async () => {
    const { result } = await mount();
    await expect(result.current.resolve("c-gone")).rejects.toMatchObject({ problem: "missing" });
    let set!: CredentialSet;
    await act(async () => {
      set = await result.current.add(
        { ...ssoDraft, source: { ...ssoDraft.source, sso: { ...ssoDraft.source.sso, roleName: "Gone" } } },
        { UserId: "U", Account: "1", Arn: "a" },
      );
    });
    await expect(result.current.resolve(set.id)).rejects.toMatchObject({ problem: "sso-login-expired" });
  });

  it("moves within each list and ignores targets of the other list", () => {
    const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect(moveWithin(list, "c", "a").map((s) => s.id)).toEqual(["c", "a", "b"]);
    expect(moveWithin(list, "a", null).map((s) => s.id)).toEqual(["b", "c", "a"]);
    expect(moveWithin(list, "a", "elsewhere")).toBe(list);
  });
});
