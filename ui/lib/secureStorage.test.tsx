import { act, render, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A back end in miniature: envelopes "sealed" under the current key id, and the older
// text-encryption call that opens a value when given the page-held key it was made with.
const backend = {
  kid: "k1",
  origin: "existing" as string,
  backupPath: null as string | null,
  statusFails: 0,
  calls: [] as string[],
};

vi.mock("./log", () => ({ debug: vi.fn(), error: vi.fn(), info: vi.fn(), warn: vi.fn(), trace: vi.fn() }));
vi.mock("./ipc", () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
    backend.calls.push(name);
    switch (name) {
      case "secure_store_status":
        if (backend.statusFails > 0) {
          backend.statusFails -= 1;
          throw "Cannot read the app key file: Permission denied";
        }
        return { keyId: backend.kid, origin: backend.origin, backupPath: backend.backupPath };
      case "secure_encrypt":
        return { v: 2, kid: backend.kid, ciphertext: `sealed:${args.plaintext as string}`, nonce: "n" };
      case "secure_decrypt": {
        const envelope = args.envelope as { kid: string; ciphertext: string };
        if (envelope.kid !== backend.kid) throw "KEY_CHANGED: encrypted with another app key (the key file was replaced)";
        return envelope.ciphertext.replace(/^sealed:/, "");
      }
      case "decrypt_text": {
        const { ciphertext } = args.encryptedData as { ciphertext: string };
        const prefix = `${args.keyBase64 as string}:`;
        return ciphertext.startsWith(prefix)
          ? { success: true, plaintext: ciphertext.slice(prefix.length), error: null }
          : { success: false, plaintext: null, error: "Decryption failed" };
      }
    }
    throw `Command ${name} not found`;
  }),
}));

import { dismiss, useToast } from "./toast";
import { SecureStoreNotices } from "./SecureStoreNotices";
import {
  ensureSecureStore,
  getSecureItem,
  onSecureStoreEvent,
  resetSecureStoreForTests,
  setSecureItem,
} from "./secureStorage";
import type { SecureStoreEvent } from "./secureStorage";
import { useSecureState } from "./useSecureState";

const PROFILES = "stratodesk-encrypted-aws-shared-credentials-profiles";
const AUTH_KEYS = "stratodesk-encrypted-aws-auth-aws-credentials";
const AUTH_ID = "stratodesk-encrypted-aws-auth-aws-identity";
const R2 = "stratodesk-encrypted-r2-r2-credentials";
const PLAY_KEYS = "stratodesk-aws-playground-credentials";
const PLAY_ID = "stratodesk-aws-playground-identity";
const old = (key: string, text: string) => JSON.stringify({ ciphertext: `${key}:${text}`, nonce: "x" });
const sealedUnder = (kid: string, text: string) => JSON.stringify({ v: 2, kid, ciphertext: `sealed:${text}`, nonce: "n" });

beforeEach(() => {
  localStorage.clear();
  resetSecureStoreForTests();
  Object.assign(backend, { kid: "k1", origin: "existing", backupPath: null, statusFails: 0, calls: [] });
});
afterEach(() => {
  vi.useRealTimers();
  act(() => dismiss());
});

describe("migration of values sealed with page-held keys", () => {
  it("seals entries opened by either old key and plain playground JSON, then drops both keys", async () => {
    localStorage.setItem("stratodesk-production-key", "PROD");
    localStorage.setItem("stratodesk-aws-playground-encryption-key", "PLAY");
    localStorage.setItem(PROFILES, old("PROD", '[{"id":"c-1"}]'));
    localStorage.setItem(AUTH_KEYS, old("PLAY", '{"accessKeyId":"AKIA"}'));
    localStorage.setItem(PLAY_ID, '{"Arn":"arn:aws:iam::1:user/a"}');
    await ensureSecureStore();
    for (const key of [PROFILES, AUTH_KEYS, PLAY_ID]) {
      expect(JSON.parse(localStorage.getItem(key)!)).toMatchObject({ v: 2, kid: "k1" });
    }
    expect(await getSecureItem(PROFILES)).toBe('[{"id":"c-1"}]');
    expect(await getSecureItem(AUTH_KEYS)).toBe('{"accessKeyId":"AKIA"}');
    expect(await getSecureItem(PLAY_ID)).toBe('{"Arn":"arn:aws:iam::1:user/a"}');
    expect(localStorage.getItem("stratodesk-production-key")).toBeNull();
    expect(localStorage.getItem("stratodesk-aws-playground-encryption-key")).toBeNull();
  });

  it("leaves what it cannot open untouched and keeps the old keys for the next load", async () => {
    localStorage.setItem("stratodesk-aws-playground-encryption-key", "PLAY");
    const unopened = old("OTHER", "x");
    localStorage.setItem(R2, unopened);
    localStorage.setItem(AUTH_ID, '{"Arn":"plain"}');
    await ensureSecureStore();
    expect(localStorage.getItem(R2)).toBe(unopened);
    expect(localStorage.getItem(AUTH_ID)).toBe('{"Arn":"plain"}');
    expect(localStorage.getItem("stratodesk-aws-playground-encryption-key")).toBe("PLAY");
    expect(await getSecureItem(AUTH_ID)).toBeNull();
  });

  it("runs once for many early readers", async () => {
    localStorage.setItem(PLAY_KEYS, '{"accessKeyId":"AKIA"}');
    await Promise.all([getSecureItem(PLAY_KEYS), getSecureItem(PLAY_KEYS), setSecureItem(PROFILES, "[]")]);
    expect(backend.calls.filter((c) => c === "secure_store_status")).toHaveLength(1);
    expect(backend.calls.filter((c) => c === "secure_encrypt")).toHaveLength(2);
  });
});

describe("reading sealed values", () => {
  it.each([
    ["text that is not JSON", "not json"],
    ["JSON that is no envelope", '{"a":1}'],
    ["a version given as text", '{"v":"2","kid":"k1","ciphertext":"sealed:x","nonce":"n"}'],
  ])("answers null for %s and keeps it", async (_what, stored) => {
    localStorage.setItem(PROFILES, stored);
    expect(await getSecureItem(PROFILES)).toBeNull();
    expect(localStorage.getItem(PROFILES)).toBe(stored);
  });

  it("deletes entries of another key and reports them in one grouped toast", async () => {
    for (const key of [AUTH_KEYS, AUTH_ID, R2]) localStorage.setItem(key, sealedUnder("old", "x"));
    const { result } = renderHook(() => useToast());
    render(<SecureStoreNotices />);
    await Promise.all([AUTH_KEYS, AUTH_ID, R2].map((k) => getSecureItem(k)));
    for (const key of [AUTH_KEYS, AUTH_ID, R2]) expect(localStorage.getItem(key)).toBeNull();
    await waitFor(() => expect(result.current.toasts.filter((t) => t.open)).toHaveLength(1));
    const shown = result.current.toasts.filter((t) => t.open);
    expect(shown[0].title).toBe("Saved credentials were reset");
    expect(shown[0].description).toBe(
      "App AWS sign-in, Cloudflare R2 credentials: the app's key file was removed or replaced, so they cannot be decrypted. Add them again.",
    );
  });

  it("keeps entries of another key while the key file was just replaced, so the backup can bring them back", async () => {
    Object.assign(backend, { origin: "replaced-invalid", backupPath: null });
    const events: SecureStoreEvent[] = [];
    onSecureStoreEvent((e) => events.push(e));
    const stored = sealedUnder("old", "x");
    localStorage.setItem(AUTH_KEYS, stored);
    expect(await getSecureItem(AUTH_KEYS)).toBeNull();
    expect(localStorage.getItem(AUTH_KEYS)).toBe(stored);
    expect(events).toEqual([{ type: "key-replaced", backupPath: null }]);
  });

  it("says so once when the store is unavailable, then recovers on the next read", async () => {
    backend.statusFails = 1;
    const events: SecureStoreEvent[] = [];
    localStorage.setItem(PROFILES, sealedUnder("k1", "[1]"));
    await expect(getSecureItem(PROFILES)).rejects.toBe("Cannot read the app key file: Permission denied");
    onSecureStoreEvent((e) => events.push(e));
    expect(await getSecureItem(PROFILES)).toBe("[1]");
    expect(events).toEqual([{ type: "unavailable", message: "Cannot read the app key file: Permission denied" }]);
  });
});

describe("useSecureState", () => {
  it("loads, writes changes sealed and does not write the initial value back after clear", async () => {
    localStorage.setItem(AUTH_ID, sealedUnder("k1", '{"Arn":"a"}'));
    const { result } = renderHook(() => useSecureState<{ Arn: string } | null>("aws-identity", null, "aws-auth"));
    await waitFor(() => expect(result.current[3]).toBe(true));
    expect(result.current[0]).toEqual({ Arn: "a" });
    expect(result.current[4]).toBe(true);
    const encrypts = () => backend.calls.filter((c) => c === "secure_encrypt").length;
    expect(encrypts()).toBe(0);
    act(() => result.current[2]());
    expect(localStorage.getItem(AUTH_ID)).toBeNull();
    await act(async () => {});
    expect(encrypts()).toBe(0);
    act(() => result.current[1]({ Arn: "b" }));
    await waitFor(() => expect(localStorage.getItem(AUTH_ID)).not.toBeNull());
    expect(JSON.parse(localStorage.getItem(AUTH_ID)!)).toMatchObject({ v: 2, ciphertext: 'sealed:{"Arn":"b"}' });
  });
});
