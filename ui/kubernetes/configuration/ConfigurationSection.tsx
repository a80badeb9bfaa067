import { clsx } from "clsx";
import { Eye, FileCog } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { TONE_TEXT } from "../formats";
import {
  Block,
  Facts,
  LabelsAndAnnotations,
  commonFacts,
} from "../storage/DetailParts";
import { ObjectDetail } from "../storage/ObjectDetail";
import { ObjectSection } from "../storage/ObjectSection";
import type {
  DetailBase,
  KindDef,
  ObjectTarget,
} from "../storage/sectionModel";
import { rowsOf } from "../storage/sectionModel";
import { configColumns } from "./configColumns";
import type { ConfigRow, ConfigRows, DataEntry } from "./configModel";
import { CONFIG_KINDS, percentTone } from "./configModel";
import type { DataState } from "./DataPanel";
import { DataPanel } from "./DataPanel";
import type { SectionProps } from "../sections";

const DASH = "\u2013";

interface ConfigDetail extends DetailBase {
  data: DataEntry[];
  limits: {
    limitType: string;
    resource: string;
    max: string | null;
    min: string | null;
    default: string | null;
    defaultRequest: string | null;
    maxLimitRequestRatio: string | null;
  }[];
  quotas: {
    resource: string;
    used: string;
    hard: string;
    percentUsed: number | null;
  }[];
  valuesWithheld: boolean;
}

const BAR = {
  red: "bg-red-500",
  amber: "bg-amber-500",
  muted: "bg-green-500",
} as const;

function Limits({ d }: { d: ConfigDetail }) {
  const cell = (v: string | null) => (
    <td className="py-1 pr-3 text-right">{v ?? DASH}</td>
  );
  return (
    <Block title="Limits">
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-muted-foreground">
          <tr>
            {[
              "Applies To",
              "Resource",
              "Min",
              "Max",
              "Default Request",
              "Default Limit",
              "Max Limit/Request",
            ].map((h) => (
              <th key={h} className="py-1 pr-3 font-medium">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {d.limits.map((l, i) => (
            <tr key={i} className="border-t border-border">
              <td className="py-1 pr-3">{l.limitType}</td>
              <td className="py-1 pr-3">{l.resource}</td>
              {cell(l.min)}
              {cell(l.max)}
              {cell(l.defaultRequest)}
              {cell(l.default)}
              {cell(l.maxLimitRequestRatio)}
            </tr>
          ))}
        </tbody>
      </table>
    </Block>
  );
}

function Quotas({ d }: { d: ConfigDetail }) {
  return (
    <Block title="Quotas">
      <ul className="flex flex-col gap-2 text-sm">
        {d.quotas.map((q) => {
          const tone =
            q.percentUsed === null ? null : percentTone(q.percentUsed);
          return (
            <li
              key={q.resource}
              aria-label={`quota ${q.resource}`}
              className="flex flex-col gap-1"
            >
              <div className="flex gap-2">
                <span className="font-medium">{q.resource}</span>
                <span>
                  {q.used} / {q.hard}
                </span>
                {tone !== null ? (
                  <span className={clsx("ml-auto", TONE_TEXT[tone])}>
                    {q.percentUsed}%
                  </span>
                ) : null}
              </div>
              {tone !== null && q.percentUsed !== null ? (
                <div className="h-1.5 w-full rounded bg-muted">
                  <div
                    role="progressbar"
                    aria-valuenow={Math.min(q.percentUsed, 100)}
                    className={clsx("h-1.5 rounded", BAR[tone])}
                    style={{ width: `${Math.min(q.percentUsed, 100)}%` }}
                  />
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
    </Block>
  );
}

const EMPTY_DATA: DataState = {
  shown: new Set(),
  wrapped: new Set(),
  pendingCopy: null,
  filter: "",
};

// One object: reveal starts off and, once asked for, stays on for this object.
function ConfigDetailView({
  kind,
  target,
  onBack,
}: {
  kind: KindDef;
  target: ObjectTarget;
  onBack: () => void;
}) {
  const [reveal, setReveal] = useState(false);
  const [data, setData] = useState<DataState>(EMPTY_DATA);
  const secret = kind.id === "secret";
  const askReveal = () => setReveal(true);
  return (
    <ObjectDetail<ConfigDetail>
      family="config"
      kind={kind}
      target={target}
      icon={FileCog}
      onBack={onBack}
      reveal={reveal}
      eventsNote="Kubernetes only keeps events for about an hour by default, and configuration objects rarely emit any."
      yamlExtra={
        secret && !reveal ? (
          <Button size="sm" variant="outline" onClick={askReveal}>
            <Eye size={14} /> Show
          </Button>
        ) : null
      }
      overview={(d) => (
        <div className="flex flex-col gap-4">
          <Facts rows={[...commonFacts(kind, d), ...Object.entries(d.extra)]} />
          {d.data.length > 0 ? (
            <DataPanel
              entries={d.data}
              secret={secret}
              withheld={d.valuesWithheld}
              state={data}
              onState={setData}
              onReveal={askReveal}
            />
          ) : null}
          {d.limits.length > 0 ? <Limits d={d} /> : null}
          {d.quotas.length > 0 ? <Quotas d={d} /> : null}
          {d.data.length === 0 &&
          d.limits.length === 0 &&
          d.quotas.length === 0 ? (
            <p className="text-sm text-muted-foreground">
              No data on this object beyond its metadata.
            </p>
          ) : null}
          <LabelsAndAnnotations detail={d} />
        </div>
      )}
    />
  );
}

export function ConfigurationSection({
  item,
  target,
  onTargetDone,
}: SectionProps) {
  return (
    <ObjectSection<ConfigRows, ConfigRow>
      section="configuration"
      family="config"
      settingsNamespace="eks-configuration"
      kinds={CONFIG_KINDS}
      item={item}
      target={target}
      onTargetDone={onTargetDone}
      icon={FileCog}
      title="Configuration"
      description={
        "Select a cluster above to browse Secrets, ConfigMaps, Limit Ranges, Resource Quotas and Pod Disruption Budgets. Read-only \u2014 and Secret values stay on the cluster until you explicitly reveal them."
      }
      nameWidth={300}
      columns={configColumns}
      useView={(kind, result) => ({
        rows: rowsOf(result, kind.variant),
        notice:
          kind.id === "secret"
            ? "Secret values are not loaded here \u2014 open one and choose Reveal to see them."
            : null,
      })}
      detail={(kind, target, onBack) => (
        <ConfigDetailView
          key={`${target.kind}/${target.namespace}/${target.name}`}
          kind={kind}
          target={target}
          onBack={onBack}
        />
      )}
    />
  );
}
