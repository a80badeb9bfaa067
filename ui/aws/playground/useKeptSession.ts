import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import {
  getSecureItem,
  removeSecureItem,
  setSecureItem,
} from "../../lib/secureStorage";
import type { CallerIdentity } from "../signer";
import { normalizeAccountId } from "../signer";
import type { PlaygroundKeys } from "./model";

const KEYS_ENTRY = "stratodesk-aws-playground-credentials";
const IDENTITY_ENTRY = "stratodesk-aws-playground-identity";

export interface Session {
  keys: PlaygroundKeys;
  identity: CallerIdentity;
}

// Never the parser's message: it quotes the text, which holds the keys.
const loadFailure = (error: unknown) =>
  error instanceof SyntaxError
    ? "the stored text is not JSON"
    : errorText(error);

// The playground's session, kept sealed. The stored one shows once read (and `onRestored` runs),
// unless the user signed in or out meanwhile: then their choice stands, as every kept state's
// does. Both entries are written, or removed, at once, so a sign-out drops a sign-in's writes
// still being sealed.
export function useKeptSession(onRestored: () => void) {
  const [session, setSession] = useState<Session | null>(null);
  const acted = useRef(false);
  const restored = useRef(onRestored);
  restored.current = onRestored;

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [keysText, identityText] = await Promise.all([
          getSecureItem(KEYS_ENTRY),
          getSecureItem(IDENTITY_ENTRY),
        ]);
        if (!live || acted.current || !keysText || !identityText) return;
        const identity = JSON.parse(identityText) as CallerIdentity;
        const keys = JSON.parse(keysText) as PlaygroundKeys;
        setSession({
          keys,
          identity: {
            ...identity,
            Account: normalizeAccountId(identity.Account, identity.Arn),
          },
        });
        restored.current();
      } catch (error) {
        void log.debug(
          `Failed to load stored credentials: ${loadFailure(error)}`,
        );
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  const keep = useCallback(async (next: Session) => {
    acted.current = true;
    setSession(next);
    await Promise.all([
      setSecureItem(KEYS_ENTRY, JSON.stringify(next.keys)).catch(
        (error: unknown) =>
          log.debug(`Failed to store AWS credentials: ${errorText(error)}`),
      ),
      setSecureItem(IDENTITY_ENTRY, JSON.stringify(next.identity)).catch(
        (error: unknown) =>
          log.debug(`Failed to store AWS identity: ${errorText(error)}`),
      ),
    ]);
  }, []);

  const forget = useCallback(() => {
    acted.current = true;
    removeSecureItem(KEYS_ENTRY);
    removeSecureItem(IDENTITY_ENTRY);
    setSession(null);
  }, []);

  return { session, keep, forget };
}
