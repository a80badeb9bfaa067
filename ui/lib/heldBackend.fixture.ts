import { act } from "@testing-library/react";

// A back end whose answers come only when a test lets them, as a busy machine's do: each call
// of readiness, sealing and opening waits in `held` until released. Sealing is "sealed:" and
// the text; `debug` gathers the page's debug log lines.
export const held: (() => void)[] = [];
export const debug: string[] = [];

export function heldInvoke(
  name: string,
  args: Record<string, unknown>,
): Promise<unknown> {
  return new Promise((resolve, reject) => {
    held.push(() => {
      if (name === "secure_store_status")
        resolve({ keyId: "k1", origin: "existing", backupPath: null });
      else if (name === "secure_encrypt")
        resolve({
          v: 2,
          kid: "k1",
          ciphertext: `sealed:${args.plaintext as string}`,
          nonce: "n",
        });
      else if (name === "secure_decrypt")
        resolve(
          (args.envelope as { ciphertext: string }).ciphertext.replace(
            /^sealed:/,
            "",
          ),
        );
      else reject(new Error(`Command ${name} not found`));
    });
  });
}

export const sealed = (plaintext: string) =>
  JSON.stringify({
    v: 2,
    kid: "k1",
    ciphertext: `sealed:${plaintext}`,
    nonce: "n",
  });

// The plaintext kept under a key, or null.
export function kept(key: string): string | null {
  const text = localStorage.getItem(key);
  if (text === null) return null;
  return (JSON.parse(text) as { ciphertext: string }).ciphertext.replace(
    /^sealed:/,
    "",
  );
}

// Answers every call waiting now (newest first when `reverse`), then those that follow, until
// the back end has nothing more to do.
export async function release(reverse = false): Promise<void> {
  do {
    await act(async () => {
      const batch = held.splice(0);
      (reverse ? batch.reverse() : batch).forEach((go) => go());
      await new Promise((r) => setTimeout(r, 0));
    });
  } while (held.length > 0);
}

// Answers only the calls waiting now.
export async function releaseOnce(): Promise<void> {
  await act(async () => {
    held.splice(0).forEach((go) => go());
    await new Promise((r) => setTimeout(r, 0));
  });
}

export function resetHeldBackend(): void {
  held.length = 0;
  debug.length = 0;
}
