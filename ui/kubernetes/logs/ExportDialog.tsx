import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { saveDialog } from "../../lib/dialogs";
import { errorText } from "../../lib/ipc";
import { toast } from "../../lib/toast";
import type { RangeState, RangeValue } from "./model";
import { RANGES, millisWindow, thousands } from "./model";

export interface ExportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  range: RangeState;
  retained: number;
  nameHint: string;
  onExport: (
    path: string,
    jsonLines: boolean,
    sinceMillis: number | null,
    untilMillis: number | null,
  ) => Promise<string>;
}

export function ExportDialog(p: ExportDialogProps) {
  const [format, setFormat] = useState<"log" | "jsonl">("log");
  const [range, setRange] = useState<RangeState>(p.range);
  useEffect(() => {
    if (p.open) setRange(p.range);
  }, [p.open, p.range]);
  const label = RANGES.find((r) => r.value === range.value)?.label ?? "";
  const note =
    range.value === "all"
      ? `All held lines (${thousands(p.retained)})`
      : range.value === "custom"
        ? "Lines inside the custom From / To window"
        : `Lines in ${label}`;
  const run = async () => {
    const ext = format === "log" ? "log" : "jsonl";
    const path = await saveDialog({
      title: "Export logs",
      defaultPath: `logs-${p.nameHint}-${Date.now()}.${ext}`,
      filters:
        format === "log"
          ? [{ name: "Log file", extensions: ["log", "txt"] }]
          : [{ name: "JSON Lines", extensions: ["jsonl"] }],
    });
    if (!path) return;
    const w = millisWindow(range);
    try {
      const written = await p.onExport(
        path,
        format === "jsonl",
        w.sinceMillis,
        w.untilMillis,
      );
      p.onOpenChange(false);
      toast({ title: "Logs exported", description: written });
    } catch (e) {
      toast({
        title: "Export failed",
        description: errorText(e),
        variant: "destructive",
      });
    }
  };
  return (
    <Dialog
      open={p.open}
      onOpenChange={p.onOpenChange}
      title="Export logs"
      footer={<Button onClick={() => void run()}>Export</Button>}
    >
      <div className="flex flex-col gap-3 text-sm">
        <fieldset className="flex flex-col gap-1">
          <legend className="font-semibold">Format</legend>
          <label className="flex items-center gap-2">
            <input
              type="radio"
              checked={format === "log"}
              onChange={() => setFormat("log")}
            />
            Log file — timestamp, pod, message
          </label>
          <label className="flex items-center gap-2">
            <input
              type="radio"
              checked={format === "jsonl"}
              onChange={() => setFormat("jsonl")}
            />
            JSONL — one object per line
          </label>
        </fieldset>
        <label className="flex flex-col gap-1">
          <span className="font-semibold">Range timeline</span>
          <select
            aria-label="Export range"
            className="h-8 rounded-md border border-border bg-background px-2"
            value={range.value}
            onChange={(e) =>
              setRange({ ...range, value: e.target.value as RangeValue })
            }
          >
            {RANGES.map((r) => (
              <option key={r.value} value={r.value}>
                {r.label}
              </option>
            ))}
          </select>
        </label>
        <p className="text-muted-foreground">{note}</p>
      </div>
    </Dialog>
  );
}
