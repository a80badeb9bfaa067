import type { LucideIcon } from "lucide-react";
import type { ComponentType } from "react";
import type { AwsKeys } from "../../signer";
import { AccountTabsFrame } from "../../tabs/AccountTabsFrame";

// A network screen: its explorer in account tabs, filling the window's height.
export function ExplorerFrame({
  namespace,
  toolName,
  icon: Icon,
  explorer: Explorer,
}: {
  namespace: string;
  toolName: string;
  icon: LucideIcon;
  explorer: ComponentType<{ keys: AwsKeys }>;
}) {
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
