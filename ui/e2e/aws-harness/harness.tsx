// A stand-in AWS tool inside the account tab frame: it shows the tab's keys and asks STS, with
// the page's own signer, who they belong to.
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { AwsSharedCredentialsProvider } from "../../aws/credentials/AwsSharedCredentialsProvider";
import { authenticateAwsCredentials } from "../../aws/signer";
import type { AwsKeys } from "../../aws/signer";
import { AccountTabsFrame } from "../../aws/tabs/AccountTabsFrame";
import { Button } from "../../lib/components/Button";
import { Toaster } from "../../lib/components/Toaster";
import { TooltipProvider } from "../../lib/components/Tooltip";
import { initIpc } from "../../lib/ipc";
import { createQueryClient } from "../../lib/network";
import { SecureStoreNotices } from "../../lib/SecureStoreNotices";
import "../../shell/index.css";

function WhoAmI({ keys }: { keys: AwsKeys }) {
  const [answer, setAnswer] = useState("");
  return (
    <div className="space-y-2 p-4">
      <p>Access key: {keys.accessKeyId}</p>
      <Button
        onClick={() =>
          void authenticateAwsCredentials(keys).then((o) => setAnswer(o.data ? `Caller: ${o.data.Arn}` : `Error: ${o.error}`))
        }
      >
        Who am I
      </Button>
      {answer ? <p>{answer}</p> : null}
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
            <AccountTabsFrame namespace="harness-explorer" toolName="Harness">
              {(keys) => <WhoAmI keys={keys} />}
            </AccountTabsFrame>
          </div>
          <Toaster />
          <SecureStoreNotices />
        </AwsSharedCredentialsProvider>
      </TooltipProvider>
    </QueryClientProvider>
  </StrictMode>,
);
