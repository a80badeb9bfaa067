import { Check, Terminal } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Menu, MenuItem, MenuSeparator } from "../lib/components/Menu";
import { Select } from "../lib/components/Select";
import { Input } from "../lib/components/Input";
import { CopyButton } from "../lib/CopyButton";
import type { ConnectionSpec } from "./clusterModel";
import { SideSheet } from "./ConnectionLogSheet";
import type { CommandConnection, CommandTarget, KubeCommand } from "./kubectl";
import {
  FAMILY_HEADINGS,
  displayKind,
  offeredCommands,
  offeredMenuCommands,
} from "./kubectl";

export function commandConnectionOf(
  spec: ConnectionSpec | null,
): CommandConnection | null {
  if (!spec) return null;
  return spec.kind === "eks"
    ? { kind: "eks", region: spec.region, clusterName: spec.clusterName }
    : { kind: "kubeconfig", context: spec.context };
}

function byFamily(list: KubeCommand[]) {
  return FAMILY_HEADINGS.map(([family, heading]) => ({
    family,
    heading,
    commands: list.filter((c) => c.family === family),
  })).filter((g) => g.commands.length > 0);
}

export function RowCommandMenu({
  target,
  onOpenAll,
}: {
  target: CommandTarget;
  onOpenAll: () => void;
}) {
  const offer = useMemo(() => offeredMenuCommands(target), [target]);
  const groups = byFamily(offer.commands);
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <span onClick={(e) => e.stopPropagation()}>
      <Menu
        align="end"
        label="Kubectl commands"
        trigger={
          <button
            type="button"
            title="Kubectl commands"
            aria-label="Kubectl commands"
            className="rounded p-1 text-muted-foreground hover:bg-muted"
          >
            <Terminal size={14} />
          </button>
        }
      >
        {offer.refusal ? (
          <p className="max-w-64 px-2 py-1 text-xs text-muted-foreground">
            {offer.refusal}
          </p>
        ) : null}
        <div className="flex gap-2">
          {groups.map((g) => (
            <div key={g.family} className="min-w-36">
              <div className="px-2 py-1 text-xs font-semibold text-muted-foreground">
                {g.heading}
              </div>
              {g.commands.map((c) => (
                <MenuItem
                  key={c.label}
                  onSelect={(e) => {
                    e.preventDefault();
                    navigator.clipboard
                      .writeText(c.command)
                      .then(() => {
                        setCopied(c.label);
                        clearTimeout(timer.current);
                        timer.current = setTimeout(() => setCopied(null), 1500);
                      })
                      .catch(() => {});
                  }}
                >
                  <span title={c.command} className="flex items-center gap-1">
                    {copied === c.label ? <Check size={12} /> : null}
                    {c.label}
                  </span>
                </MenuItem>
              ))}
            </div>
          ))}
        </div>
        <MenuSeparator />
        <MenuItem onSelect={onOpenAll}>Show all commands</MenuItem>
      </Menu>
    </span>
  );
}

export function CommandPanel({
  connection,
  target,
  containers,
  helmRevisions,
  chartRef,
}: {
  connection: CommandConnection | null;
  target: CommandTarget;
  containers?: string[];
  helmRevisions?: number[];
  chartRef?: string;
}) {
  const [container, setContainer] = useState(containers?.[0] ?? "");
  const [helmRevision, setHelmRevision] = useState("");
  const [chart, setChart] = useState("");
  const offer = useMemo(
    () =>
      offeredCommands(connection, target, {
        container: container || undefined,
        helmRevision: helmRevision || undefined,
        chartRef: chart || chartRef || undefined,
      }),
    [connection, target, container, helmRevision, chart, chartRef],
  );
  const list = offer.commands;
  const helm = target.kind === "helmRelease";
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p className="text-muted-foreground">
        Copied to your clipboard, never run from here — this viewer is
        read-only. The namespace is already filled in. Use the same cluster
        context in your terminal.
      </p>
      <div className="flex flex-wrap gap-2">
        {helm && helmRevisions && helmRevisions.length > 0 ? (
          <Select
            value={helmRevision || undefined}
            onValueChange={setHelmRevision}
            placeholder="Previous"
            ariaLabel="Revision"
            options={helmRevisions.map((n) => ({
              value: String(n),
              label: `Revision ${n}`,
            }))}
          />
        ) : null}
        {helm ? (
          <Input
            aria-label="Chart"
            className="w-56"
            value={chart}
            placeholder={chartRef || "repo/chart"}
            onChange={(e) => setChart(e.target.value)}
          />
        ) : null}
        {!helm && containers && containers.length > 0 ? (
          <Select
            value={container}
            onValueChange={setContainer}
            ariaLabel="Container"
            options={containers.map((c) => ({ value: c, label: c }))}
          />
        ) : null}
      </div>
      {offer.refusal ? (
        <p role="alert" className="text-destructive">
          {offer.refusal}
        </p>
      ) : null}
      {byFamily(list).map((g) => (
        <section key={g.family} className="flex flex-col gap-2">
          <h3 className="font-semibold">{g.heading}</h3>
          {g.commands.map((c) => (
            <div key={c.label} className="rounded-md border border-border p-2">
              <div className="flex items-center gap-2">
                <span className="font-medium">
                  {c.label}
                  {c.hint ? (
                    <span className="font-normal text-muted-foreground">
                      {" "}
                      - {c.hint}
                    </span>
                  ) : null}
                </span>
                {c.mutating ? (
                  <span className="rounded border border-amber-400 px-1 text-xs text-amber-700 dark:text-amber-300">
                    changes
                  </span>
                ) : null}
              </div>
              <div className="mt-1 flex items-start gap-1">
                <CopyButton text={c.command} title={`Copy ${c.label}`} />
                <code className="min-w-0 flex-1 select-text whitespace-pre-wrap break-all font-mono text-xs">
                  {c.command}
                </code>
              </div>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

export function CommandsDrawer({
  connection,
  target,
  onClose,
  containers,
}: {
  connection: CommandConnection | null;
  target: CommandTarget | null;
  onClose: () => void;
  containers?: string[];
}) {
  return (
    <SideSheet
      open={target !== null}
      onOpenChange={(o) => !o && onClose()}
      title={target ? `${displayKind(target)} / ${target.name}` : "Commands"}
    >
      {target ? (
        <CommandPanel
          connection={connection}
          target={target}
          containers={containers}
        />
      ) : null}
    </SideSheet>
  );
}
