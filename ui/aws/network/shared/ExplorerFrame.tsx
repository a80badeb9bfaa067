import type { LucideIcon } from "lucide-react";
import type { ComponentType } from "react";
import type { AwsKeys } from "../../signer";
import { AccountTabsFrame } from "../../tabs/AccountTabsFrame";

type Explorer = ComponentType<{ keys: AwsKeys }>;
type Frame = { namespace: string; toolName: string; icon: LucideIcon };

// A network screen: its explorer in account tabs, filling the window's height.
export function ExplorerFrame({
  namespace,
  toolName,
  icon: Icon,
  explorer: Explorer,
}: Frame & { explorer: Explorer }) {
  return (
    <AccountTabsFrame
      namespace={namespace}
      toolName={toolName}
      icon={<Icon size={32} />}
      fillHeight
    >
      {(keys) => <Explorer keys={keys} />}
    </AccountTabsFrame>
  );
}

// The screen component of a network tool, as the tool table loads it.
export function explorerScreen(frame: Frame, explorer: Explorer) {
  return function NetworkScreen() {
    return <ExplorerFrame {...frame} explorer={explorer} />;
  };
}
