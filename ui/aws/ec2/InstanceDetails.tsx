import { clsx } from "clsx";
import { Server, X } from "lucide-react";
import { CopyButton } from "../../lib/CopyButton";
import { FavoriteToggle } from "../../lib/FavoriteControls";
import { Button } from "../../lib/components/Button";
import { usePersistentState } from "../../lib/usePersistentState";
import { keptLinesStyle } from "../../lib/virtualRows";
import { Panel, PanelHeader, ToneBadge } from "../../shell/kit";
import type { AwsKeys } from "../signer";
import { ActionButtons } from "./ActionButtons";
import {
  NetworkBody,
  OptimizationBody,
  OverviewBody,
  RawBody,
} from "./DetailBodies";
import { NAMESPACE, ssmCommand, stateTone } from "./model";
import { ConsoleBody, StorageBody } from "./OnDemandBodies";
import type {
  InstanceAction,
  InstanceRow,
  InstanceStatus,
  OptimizerRecommendation,
} from "./types";

const TABS = [
  { value: "overview", label: "Overview" },
  { value: "storage", label: "Storage" },
  { value: "network", label: "Network" },
  { value: "optimizer", label: "Optimization" },
  { value: "console", label: "Console output" },
  { value: "raw", label: "Raw JSON" },
] as const;

export type InstanceDetailsProps = {
  row: InstanceRow | undefined;
  status: InstanceStatus | undefined;
  advice: OptimizerRecommendation | undefined;
  adviceLoading: boolean;
  adviceError: unknown;
  region: string;
  keys: AwsKeys;
  starred: boolean;
  starBusy: boolean;
  onStar: (row: InstanceRow) => void;
  onAction: (action: InstanceAction, ids: string[]) => void;
  onClose: () => void;
};

export function InstanceDetails({
  row,
  status,
  advice,
  adviceLoading,
  adviceError,
  region,
  keys,
  starred,
  starBusy,
  onStar,
  onAction,
  onClose,
}: InstanceDetailsProps) {
  // One choice for the whole tool, not per account tab.
  const [tab, setTab] = usePersistentState<string>(
    "detail-tab",
    "overview",
    NAMESPACE,
  );
  const current = TABS.some((t) => t.value === tab) ? tab : "overview";

  if (!row) {
    return (
      <Panel>
        <PanelHeader title="Instance" />
        <p className="p-6 text-sm text-muted-foreground">
          Click an instance name above to see its details.
        </p>
      </Panel>
    );
  }
  const ssm = ssmCommand(region, row.instanceId);
  return (
    <Panel>
      <PanelHeader
        nameTitle
        icon={<Server size={14} />}
        title={row.name || row.instanceId}
        leading={
          // Wraps under the name when the pane is narrow: every control stays whole and usable.
          <div className="flex flex-wrap items-center gap-1">
            <ToneBadge
              tone={stateTone(row.state)}
              title={row.stateReason ?? undefined}
            >
              {row.state}
            </ToneBadge>
            <FavoriteToggle
              on={starred}
              busy={starBusy}
              onClick={() => onStar(row)}
            />
            <span
              title={ssm}
              className="inline-flex items-center gap-1 text-xs text-muted-foreground"
            >
              <CopyButton text={ssm} title={ssm} iconSize={12} /> SSM command
            </span>
            <ActionButtons
              ids={[row.instanceId]}
              states={[row.state]}
              onAction={onAction}
            />
          </div>
        }
      >
        <Button size="sm" variant="ghost" onClick={onClose}>
          <X size={12} /> Close
        </Button>
      </PanelHeader>
      <div
        role="tablist"
        aria-label="Instance details"
        className="flex shrink-0 gap-1 border-b border-border px-2"
        onKeyDown={(e) => {
          const step =
            e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
          if (step === 0) return;
          e.preventDefault();
          const at = TABS.findIndex((t) => t.value === current);
          const next = (at + step + TABS.length) % TABS.length;
          setTab(TABS[next].value);
          const tabs =
            e.currentTarget.querySelectorAll<HTMLElement>("[role=tab]");
          tabs.item(next)?.focus();
        }}
      >
        {TABS.map((t) => (
          <button
            key={t.value}
            type="button"
            role="tab"
            aria-selected={current === t.value}
            tabIndex={current === t.value ? 0 : -1}
            onClick={() => setTab(t.value)}
            className={clsx(
              "border-b-2 px-3 py-1 text-sm",
              current === t.value
                ? "border-primary font-medium"
                : "border-transparent text-muted-foreground hover:bg-muted/50",
            )}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div
        role="tabpanel"
        aria-label={TABS.find((t) => t.value === current)?.label}
        className="overflow-auto"
        // Its lines are field rows of 33 px (the first a card's heading) under the body's
        // top padding; the bottom padding may scroll.
        style={keptLinesStyle("0.75rem", "2.0625rem")}
      >
        {current === "overview" ? (
          <OverviewBody row={row} status={status} />
        ) : null}
        {current === "storage" ? (
          <StorageBody row={row} region={region} keys={keys} />
        ) : null}
        {current === "network" ? <NetworkBody row={row} /> : null}
        {current === "optimizer" ? (
          <OptimizationBody
            advice={advice}
            loading={adviceLoading}
            error={adviceError}
          />
        ) : null}
        {current === "console" ? (
          <ConsoleBody
            key={row.instanceId}
            row={row}
            region={region}
            keys={keys}
          />
        ) : null}
        {current === "raw" ? <RawBody row={row} /> : null}
      </div>
    </Panel>
  );
}
