// Stands in for the explorer until it lands: an account tab that connects S3 and opens the
// preview of a bucket and key the test types in.
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { AwsSharedCredentialsProvider } from "../../aws/credentials/AwsSharedCredentialsProvider";
import { previewBlockReason, useObjectPreview } from "../../aws/s3/preview";
import { s3Service } from "../../aws/s3/service";
import type { AwsKeys } from "../../aws/signer";
import { AccountTabsFrame } from "../../aws/tabs/AccountTabsFrame";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { PathPromptHost } from "../../lib/components/PathPromptHost";
import { Toaster } from "../../lib/components/Toaster";
import { TooltipProvider } from "../../lib/components/Tooltip";
import { errorText, initIpc } from "../../lib/ipc";
import { createQueryClient } from "../../lib/network";
import "../../shell/index.css";

function Previewer({ keys, conn }: { keys: AwsKeys; conn: string }) {
  const service = useMemo(() => s3Service(conn), [conn]);
  const [state, setState] = useState("connecting");
  const [bucket, setBucket] = useState("");
  const [key, setKey] = useState("");
  const [size, setSize] = useState("0");
  const [changes, setChanges] = useState(0);
  useEffect(() => {
    service
      .call("s3_connect", {
        credentials: {
          access_key_id: keys.accessKeyId,
          secret_access_key: keys.secretAccessKey,
          session_token: keys.sessionToken ?? null,
          region: "us-east-1",
        },
      })
      .then(
        () => setState("connected"),
        (e: unknown) => setState(`error: ${errorText(e)}`),
      );
  }, [keys, service]);
  const preview = useObjectPreview({
    service,
    bucket,
    onChanged: () => setChanges((c) => c + 1),
  });
  const object = { Key: key, Size: Number(size) };
  return (
    <div className="space-y-2 p-4">
      <p>S3: {state}</p>
      <Input
        aria-label="Bucket"
        value={bucket}
        onChange={(e) => setBucket(e.target.value)}
      />
      <Input
        aria-label="Key"
        value={key}
        onChange={(e) => setKey(e.target.value)}
      />
      <Input
        aria-label="Size"
        value={size}
        onChange={(e) => setSize(e.target.value)}
      />
      <p aria-label="Block reason">
        {previewBlockReason(object) ?? "previewable"}
      </p>
      <p aria-label="Listing drops">{changes}</p>
      <Button
        disabled={state !== "connected"}
        onClick={() => preview.open(object)}
      >
        Preview
      </Button>
      {preview.element}
    </div>
  );
}

initIpc();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <AwsSharedCredentialsProvider>
          <div className="p-6">
            <AccountTabsFrame
              namespace="s3-preview-harness"
              toolName="S3 preview"
            >
              {(keys, tab) => <Previewer keys={keys} conn={tab.id} />}
            </AccountTabsFrame>
          </div>
          <Toaster />
          <PathPromptHost />
        </AwsSharedCredentialsProvider>
      </TooltipProvider>
    </QueryClientProvider>
  </StrictMode>,
);
