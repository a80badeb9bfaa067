import { clsx } from "clsx";
import type { ReactNode } from "react";
import { CodeEditor } from "../../aws/s3/preview/CodeEditor";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { Tag } from "../DetailHeader";
import { ageText, TONE_TEXT } from "../formats";
import { Block, Facts } from "../storage/DetailParts";
import { HelmStatus } from "./HelmStatus";
import type {
  HelmReleaseDetail,
  HelmRevisionRow,
  ValuesView,
} from "./helmModel";
import {
  VALUES_EMPTY,
  VALUES_HINT,
  dateText,
  valuesOf,
  valuesText,
} from "./helmModel";

const dash = (text: string | null | undefined) => text || "\u2014";

function Table({
  label,
  headers,
  rows,
}: {
  label: string;
  headers: string[];
  rows: { key: string; cells: ReactNode[]; onClick?: () => void }[];
}) {
  return (
    <table aria-label={label} className="w-full text-left text-sm">
      <thead>
        <tr className="border-b border-border text-xs text-muted-foreground">
          {headers.map((h) => (
            <th key={h} className="px-2 py-1 font-medium">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr
            key={r.key}
            onClick={r.onClick}
            className={clsx(
              "border-b border-border/60",
              r.onClick && "cursor-pointer hover:bg-muted/50",
            )}
          >
            {r.cells.map((c, i) => (
              <td key={i} className="px-2 py-1 align-top">
                {c}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function WrapBox({
  wrap,
  onWrap,
}: {
  wrap: boolean;
  onWrap: (wrap: boolean) => void;
}) {
  return (
    <label className="flex items-center gap-1">
      <input
        type="checkbox"
        checked={wrap}
        onChange={(e) => onWrap(e.target.checked)}
      />{" "}
      Wrap
    </label>
  );
}

export function OverviewTab({ detail: d }: { detail: HelmReleaseDetail }) {
  return (
    <div className="flex flex-col gap-4">
      <Facts
        rows={[
          ["Chart", `${d.chartName}-${d.chartVersion}`],
          ["Namespace", d.namespace],
          ["Age", ageText(d.ageSeconds)],
          ["Created", dateText(d.firstDeployed)],
          ["Status", <HelmStatus key="s" status={d.status} />],
          ["Revision", `${d.revision} / ${d.revisionCount}`],
          ["App Version", d.appVersion],
          ["Last Deployed", dateText(d.lastDeployed)],
          ...(d.description
            ? ([["Description", d.description]] as [string, ReactNode][])
            : []),
        ]}
      />
      <Block title="Chart">
        <Facts
          rows={[
            ["Name", d.chartName],
            ["Version", d.chartVersion],
            ["Type", d.chartType || "application"],
            ["API Version", d.chartApiVersion],
            ...(d.chartDescription
              ? ([["Description", d.chartDescription]] as [string, ReactNode][])
              : []),
            ...(d.chartHome
              ? ([["Home", d.chartHome]] as [string, ReactNode][])
              : []),
            ...(d.chartSources.length
              ? ([
                  [
                    "Sources",
                    <span key="src" className="whitespace-pre-line">
                      {d.chartSources.join("\n")}
                    </span>,
                  ],
                ] as [string, ReactNode][])
              : []),
          ]}
        />
        <div className="flex flex-wrap gap-1">
          {d.chartKeywords.map((k) => (
            <Tag key={k}>{k}</Tag>
          ))}
          {d.chartDeprecated ? (
            <span
              title="The chart author has marked this chart deprecated; it will stop receiving updates"
              className="rounded border border-amber-500 px-1 text-xs text-amber-700"
            >
              deprecated chart
            </span>
          ) : null}
        </div>
      </Block>
      {d.dependencies.length > 0 ? (
        <Block title={`Dependencies (${d.dependencies.length})`}>
          <Table
            label="Dependencies"
            headers={["Name", "Version", "Repository", "Condition"]}
            rows={d.dependencies.map((dep, i) => ({
              key: String(i),
              cells: [
                dep.alias ? `${dep.alias} (${dep.name})` : dep.name,
                dep.version,
                dash(dep.repository),
                dash(dep.condition),
              ],
            }))}
          />
        </Block>
      ) : null}
      {d.hooks.length > 0 ? (
        <Block title={`Hooks (${d.hooks.length})`}>
          <p className="text-sm text-muted-foreground">
            Hooks run outside the normal manifest, at the points listed below. A
            failed hook is a common reason an upgrade never completes.
          </p>
          <Table
            label="Hooks"
            headers={["Name", "Kind", "Events", "Weight", "Last Run"]}
            rows={d.hooks.map((h, i) => ({
              key: String(i),
              cells: [
                h.name,
                h.kind,
                h.events.length ? h.events.join(", ") : "\u2014",
                h.weight,
                h.lastRunPhase ? (
                  <span
                    title={dateText(h.lastRunStarted)}
                    className={
                      TONE_TEXT[
                        h.lastRunPhase === "Failed"
                          ? "red"
                          : h.lastRunPhase === "Succeeded"
                            ? "green"
                            : "muted"
                      ]
                    }
                  >
                    {h.lastRunPhase}
                  </span>
                ) : (
                  "never"
                ),
              ],
            }))}
          />
        </Block>
      ) : null}
    </div>
  );
}

export function ManifestTab({
  detail,
  wrap,
  onWrap,
  onReveal,
}: {
  detail: HelmReleaseDetail;
  wrap: boolean;
  onWrap: (wrap: boolean) => void;
  onReveal: () => void;
}) {
  const objects = detail.resources.filter((r) => !r.isHook).length;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <WrapBox wrap={wrap} onWrap={onWrap} />
        <span className="text-muted-foreground">{objects} objects</span>
        {detail.manifestRedacted ? (
          <Button size="sm" variant="outline" onClick={onReveal}>
            Reveal Secret values
          </Button>
        ) : null}
        <CopyButton text={detail.manifest} title="Copy manifest" />
      </div>
      {detail.manifestRedacted ? (
        <p className={clsx("text-sm", TONE_TEXT.amber)}>
          This chart creates one or more Secrets. Their values are hidden until
          you reveal them.
        </p>
      ) : null}
      <div className="h-[560px] overflow-hidden rounded-md border border-border">
        <CodeEditor
          value={detail.manifest}
          wrap={wrap}
          syntax="YAML"
          label="Manifest"
        />
      </div>
    </div>
  );
}

const VIEWS: [ValuesView, string][] = [
  ["user", "Yours"],
  ["computed", "Computed"],
  ["defaults", "Chart defaults"],
];

export function ValuesTab({
  detail,
  view,
  onView,
  wrap,
  onWrap,
}: {
  detail: HelmReleaseDetail;
  view: ValuesView;
  onView: (view: ValuesView) => void;
  wrap: boolean;
  onWrap: (wrap: boolean) => void;
}) {
  const text = valuesText(valuesOf(detail, view));
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        {VIEWS.map(([id, label]) => (
          <Button
            key={id}
            size="sm"
            variant={view === id ? "default" : "outline"}
            aria-pressed={view === id}
            onClick={() => onView(id)}
          >
            {label}
          </Button>
        ))}
        <WrapBox wrap={wrap} onWrap={onWrap} />
        <CopyButton text={text} title="Copy values" />
      </div>
      <p className="text-sm text-muted-foreground">{VALUES_HINT[view]}</p>
      {text ? (
        <div className="h-[520px] overflow-hidden rounded-md border border-border">
          <CodeEditor value={text} wrap={wrap} syntax="YAML" label="Values" />
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">{VALUES_EMPTY[view]}</p>
      )}
    </div>
  );
}

export function ResourcesTab({ detail }: { detail: HelmReleaseDetail }) {
  if (detail.resources.length === 0) {
    return (
      <p className="text-sm text-muted-foreground">
        This release's manifest contains no objects.
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm text-muted-foreground">
        Parsed from the manifest Helm recorded for this revision — what the
        release created, not a live check of what is still there.
      </p>
      <Table
        label="Resources"
        headers={["Name", "Namespace", "Kind", "API Version", "Template"]}
        rows={detail.resources.map((r, i) => ({
          key: String(i),
          cells: [
            <span key="n" className="flex items-center gap-1">
              {dash(r.name)}
              {r.isHook ? (
                <Tag title="Created by a chart hook rather than the manifest">
                  hook
                </Tag>
              ) : null}
            </span>,
            r.namespace,
            r.kind,
            dash(r.apiVersion),
            dash(r.source),
          ],
        }))}
      />
    </div>
  );
}

export function HistoryTab({
  history,
  onPick,
}: {
  history: HelmRevisionRow[] | null;
  onPick: (revision: number) => void;
}) {
  if (history === null) return <Spinner />;
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm text-muted-foreground">
        Every revision Helm still stores. Select one to inspect its values,
        resources and manifest — any of them can be rolled back to.
      </p>
      <Table
        label="History"
        headers={[
          "Revision",
          "Status",
          "Chart",
          "App Version",
          "Updated",
          "Age",
          "Description",
        ]}
        rows={history.map((h) => ({
          key: String(h.revision),
          onClick: () => onPick(h.revision),
          cells: [
            <span key="r" className="flex items-center gap-1">
              {h.revision}
              {h.isCurrent ? <Tag>current</Tag> : null}
            </span>,
            <HelmStatus key="s" status={h.status} />,
            h.chart,
            dash(h.appVersion),
            dateText(h.updated),
            <span key="a" className="block text-right">
              {ageText(h.ageSeconds)}
            </span>,
            dash(h.description),
          ],
        }))}
      />
    </div>
  );
}

export function NotesTab({ notes }: { notes: string }) {
  if (!notes.trim()) {
    return (
      <p className="text-sm text-muted-foreground">
        This chart printed no notes.
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2 text-sm text-muted-foreground">
        Rendered when the release was installed
        <CopyButton text={notes} title="Copy notes" />
      </div>
      <pre className="max-h-[560px] overflow-auto whitespace-pre-wrap rounded-md border border-border bg-muted/30 p-3 font-mono text-xs">
        {notes}
      </pre>
    </div>
  );
}
