// The IAM actions tool: action browser, policy editor and role builder over the offline
// catalogue. Takes a policy handed over by other screens on start and on each open-tool event.
import { clsx } from "clsx";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../../lib/components/Button";
import { takePolicyHandover } from "../../lib/policyHandover";
import { useFillHeight } from "../../lib/useFillHeight";
import { usePersistentState } from "../../lib/usePersistentState";
import { OPEN_TOOL_EVENT } from "../../shell/openTool";
import { ActionsBrowser } from "./ActionsBrowser";
import { useCatalogInfo } from "./api";
import {
  DEFAULT_POLICY,
  NAMESPACE,
  type PolicyType,
  type Tab,
  addToPolicy,
  isPolicyObject,
} from "./model";
import { PolicyBuilder } from "./PolicyBuilder";
import { RoleBuilder } from "./RoleBuilder";

const TABS: { id: Tab; label: string }[] = [
  { id: "actions", label: "Actions" },
  { id: "policy", label: "Policy builder" },
  { id: "role", label: "Role builder" },
];

function CatalogBadge() {
  const info = useCatalogInfo();
  let text = "Loading catalog…";
  if (info.isError) text = "Catalog unavailable";
  else if (info.data)
    text = `Catalog ${info.data.generatedAt.slice(0, 10)} · ${info.data.serviceCount} services · ${info.data.actionCount.toLocaleString()} actions`;
  return (
    <span
      className="text-xs text-muted-foreground"
      title={info.data ? `Snapshot of ${info.data.source}` : undefined}
    >
      {text}
    </span>
  );
}

export function IamActionsTool() {
  const [tab, setTab] = usePersistentState<Tab>("tab", "actions", NAMESPACE);
  const [policyText, setPolicyText, , policyLoaded] = usePersistentState(
    "policy-text",
    DEFAULT_POLICY,
    NAMESPACE,
  );
  const [policyType, setPolicyType] = usePersistentState<PolicyType>(
    "policy-type",
    "identity",
    NAMESPACE,
  );
  // Adding to text that is not a policy object would replace it: ask first.
  const [pendingAdd, setPendingAdd] = useState<string[] | null>(null);
  const frame = useRef<HTMLDivElement>(null);
  const height = useFillHeight(frame);

  const takeHandover = useCallback(() => {
    const handed = takePolicyHandover();
    if (handed) {
      setPolicyText(handed.text);
      setPolicyType(handed.type);
      setTab("policy");
    }
  }, [setPolicyText, setPolicyType, setTab]);

  useEffect(() => {
    if (!policyLoaded) return;
    takeHandover();
    const onOpen = () => takeHandover();
    window.addEventListener(OPEN_TOOL_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_TOOL_EVENT, onOpen);
  }, [policyLoaded, takeHandover]);

  const add = useCallback(
    (keys: string[]) => {
      if (!isPolicyObject(policyText)) {
        setPendingAdd(keys);
        setTab("policy");
        return;
      }
      setPolicyText((text) => addToPolicy(text, keys));
      setTab("policy");
    },
    [policyText, setPolicyText, setTab],
  );

  return (
    <div ref={frame} className="flex flex-col gap-2" style={{ height }}>
      <div className="flex items-center gap-1" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            role="tab"
            aria-selected={tab === t.id}
            onClick={() => setTab(t.id)}
            className={clsx(
              "rounded px-3 py-1 text-sm",
              tab === t.id
                ? "bg-primary text-primary-foreground"
                : "hover:bg-muted",
            )}
          >
            {t.label}
          </button>
        ))}
        <span className="ml-auto">
          <CatalogBadge />
        </span>
      </div>
      {pendingAdd && (
        <div
          role="alert"
          className="flex items-center gap-2 rounded border border-amber-400 bg-amber-50 p-2 text-sm dark:bg-amber-950"
        >
          <span>
            The policy text is not a JSON object. Replace it with a new policy
            holding the {pendingAdd.length} action(s)?
          </span>
          <Button
            size="sm"
            onClick={() => {
              setPolicyText(addToPolicy(policyText, pendingAdd));
              setPendingAdd(null);
            }}
          >
            Replace text
          </Button>
          <Button
            size="sm"
            variant="outline"
            onClick={() => setPendingAdd(null)}
          >
            Keep my text
          </Button>
        </div>
      )}
      <div className="min-h-0 flex-1">
        {tab === "actions" && <ActionsBrowser onAddToPolicy={add} />}
        {tab === "policy" && (
          <PolicyBuilder
            text={policyText}
            onText={setPolicyText}
            policyType={policyType}
            onPolicyType={setPolicyType}
          />
        )}
        {tab === "role" && <RoleBuilder policyText={policyText} />}
      </div>
    </div>
  );
}
