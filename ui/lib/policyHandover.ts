// The page-wide hand-over of one policy to the IAM actions tool: the sender fills the slot and
// fires the open-tool event; the tool takes the slot (emptying it) when it starts and on every
// open-tool event while it is mounted.
import { requestOpenTool } from "../shell/openTool";

export type PolicyType = "identity" | "trust";

export interface PolicyHandover {
  text: string;
  type: PolicyType;
}

export const IAM_ACTIONS_TOOL = "iam-actions";

let pending: PolicyHandover | null = null;

// A second hand-over before the tool takes the first replaces it.
export function openInIamActions(text: string, type: PolicyType): void {
  pending = { text, type };
  requestOpenTool(IAM_ACTIONS_TOOL);
}

export function takePolicyHandover(): PolicyHandover | null {
  const taken = pending;
  pending = null;
  return taken;
}
