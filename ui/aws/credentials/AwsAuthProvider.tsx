import { useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { persistentStorage } from "../../lib/storage";
import { useSecureState } from "../../lib/useSecureState";
import { authenticateAwsCredentials } from "../signer";
import type { AwsKeys, CallerIdentity } from "../signer";

// The older single sign-in of the whole page, still used by the IAM policy editor.
export interface AwsAuth {
  isAuthenticated: boolean;
  credentials: AwsKeys | null;
  identity: CallerIdentity | null;
  authenticate: (keys: AwsKeys) => Promise<void>;
  logout: () => Promise<void>;
  checkTokenExpiration: () => boolean;
}

const Context = createContext<AwsAuth | null>(null);

const S3_EXPLORER_KEYS = ["s3-selected-bucket", "s3-is-bucket-view", "s3-search-prefix", "s3-page-size", "s3-bucket-filter"];

export function AwsAuthProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const [credentials, setCredentials, clearCredentials, keysLoaded] = useSecureState<AwsKeys | null>("aws-credentials", null, "aws-auth");
  const [identity, setIdentity, clearIdentity, identityLoaded] = useSecureState<CallerIdentity | null>("aws-identity", null, "aws-auth");
  const [signedIn, setSignedIn] = useState(false);

  const logout = useCallback(async () => {
    clearCredentials();
    clearIdentity();
    setSignedIn(false);
    queryClient.removeQueries({ predicate: (q) => q.queryKey[0] !== "eks" });
    for (const name of S3_EXPLORER_KEYS) {
      const key = `stratodesk-s3-explorer-${name}`;
      try {
        await persistentStorage.removeItem(key);
      } catch (error) {
        console.warn(`Failed to clear ${key}:`, error);
      }
    }
    console.info("Cleared all AWS explorer persistent state");
  }, [clearCredentials, clearIdentity, queryClient]);

  useEffect(() => {
    if (!keysLoaded || !identityLoaded) return;
    if (identity && typeof identity.Account !== "string") {
      setIdentity({ ...identity, Account: String(identity.Account) });
    }
    if (credentials && identity) {
      setSignedIn(true);
    } else if (credentials && !identity) {
      void authenticateAwsCredentials(credentials).then((outcome) => {
        if (outcome.data) {
          setIdentity({ ...outcome.data, Account: String(outcome.data.Account) });
          setSignedIn(true);
        } else void logout();
      });
    }
    // Runs once both sealed values have loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keysLoaded, identityLoaded]);

  const authenticate = useCallback(
    async (keys: AwsKeys) => {
      const outcome = await authenticateAwsCredentials(keys);
      if (outcome.error || !outcome.data) throw new Error(outcome.error ?? "Authentication failed");
      setCredentials(keys);
      setIdentity({ ...outcome.data, Account: String(outcome.data.Account) });
      setSignedIn(true);
    },
    [setCredentials, setIdentity],
  );

  const value = useMemo<AwsAuth>(
    () => ({ isAuthenticated: signedIn, credentials, identity, authenticate, logout, checkTokenExpiration: () => false }),
    [signedIn, credentials, identity, authenticate, logout],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useAwsAuth(): AwsAuth {
  const value = useContext(Context);
  if (!value) throw new Error("useAwsAuth must be used within an AwsAuthProvider");
  return value;
}
