import { afterEach, describe, expect, it } from "vitest";
import { OPEN_TOOL_EVENT } from "../shell/openTool";
import { openInIamActions, takePolicyHandover } from "./policyHandover";

describe("policy hand-over", () => {
  afterEach(() => void takePolicyHandover());

  it("fills the slot, asks for the IAM actions tool, and empties on the first take", () => {
    const opened: unknown[] = [];
    const listen = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener(OPEN_TOOL_EVENT, listen);
    openInIamActions('{"a":1}', "identity");
    openInIamActions('{"b":2}', "trust");
    window.removeEventListener(OPEN_TOOL_EVENT, listen);
    expect(opened).toEqual([{ id: "iam-actions" }, { id: "iam-actions" }]);
    expect(takePolicyHandover()).toEqual({ text: '{"b":2}', type: "trust" });
    expect(takePolicyHandover()).toBeNull();
  });
});
