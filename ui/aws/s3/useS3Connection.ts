import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../lib/ipc";
import { toast } from "../../lib/toast";
import type { AwsKeys } from "../signer";
import {
  useAccountSession,
  useTabMemory,
  useTabState,
} from "../tabs/AccountScope";
import type { S3Service } from "./service";
import { s3Calls } from "./service";

export type ConnectionState =
  "initializing" | "connecting" | "connected" | "failed";

export interface S3Connection {
  state: ConnectionState;
  error: string | null;
  region: string;
  connectTo: (region: string) => Promise<void>;
  retry: () => void;
}

export const DEFAULT_REGION = "us-east-1";

// The tab's S3 connection: made once the tab has keys, made again when they change, and
// replaced when a bucket lives in another region. A tab switched away from and back keeps it.
export function useS3Connection(
  service: S3Service,
  keys: AwsKeys | null,
): S3Connection {
  const session = useAccountSession();
  const { reportFailure } = session;
  const signature = keys
    ? [keys.accessKeyId, keys.secretAccessKey, keys.sessionToken ?? ""].join(
        "\n",
      )
    : "";
  const [memo, setMemo] = useTabMemory<{
    signature: string;
    region: string;
  } | null>("s3-connection", null);
  const [region, setRegion] = useTabState("s3-current-region", DEFAULT_REGION);
  const [state, setState] = useState<ConnectionState>(
    memo && memo.signature === signature ? "connected" : "initializing",
  );
  const [error, setError] = useState<string | null>(null);
  const run = useRef(0);
  const calls = useMemo(() => s3Calls(service), [service]);

  const connectTo = useCallback(
    async (target: string) => {
      if (!keys) {
        toast({
          title: "Missing credentials",
          description: "AWS credentials not available",
          variant: "destructive",
        });
        return;
      }
      const mine = ++run.current;
      setState("connecting");
      setError(null);
      try {
        await calls.connect(
          {
            access_key_id: keys.accessKeyId,
            secret_access_key: keys.secretAccessKey,
            session_token: keys.sessionToken,
          },
          target,
        );
        if (run.current !== mine) return;
        setMemo({ signature, region: target });
        setRegion(target);
        setState("connected");
      } catch (failure) {
        if (run.current !== mine) return;
        setMemo(null);
        setState("failed");
        if (reportFailure(failure)) return;
        setError(errorText(failure));
        toast({
          title: "Connection Failed",
          description:
            failure instanceof Error
              ? failure.message
              : "Failed to connect to S3",
          variant: "destructive",
        });
      }
    },
    [keys, calls, signature, setMemo, setRegion, reportFailure],
  );

  const connectedWith = memo?.signature ?? null;
  useEffect(() => {
    if (!keys || connectedWith === signature) return;
    // New keys for a live connection keep its region; a first connect starts in us-east-1.
    void connectTo(connectedWith !== null ? region : DEFAULT_REGION);
    // Only a change of keys starts a connect here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature]);

  useEffect(
    () => () => {
      run.current += 1;
    },
    [],
  );

  return {
    state,
    error,
    region,
    connectTo,
    retry: () => void connectTo(DEFAULT_REGION),
  };
}
