import { Download } from "lucide-react";
import { useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Menu, MenuItem, MenuSeparator } from "../components/Menu";
import { RadioGroup } from "../components/RadioGroup";
import { Spinner } from "../components/Spinner";
import { Tooltip } from "../components/Tooltip";
import { saveDialog } from "../dialogs";
import { errorText, invoke } from "../ipc";
import { toast } from "../toast";
import type { ResourceColumn, TableData } from "./model";
import { plural, toTableData } from "./model";

type Format = "csv" | "tsv" | "json" | "jsonl";

interface ExportBundle {
  csv: string;
  tsv: string;
  json: string;
  jsonl: string;
}

const FORMATS: { value: Format; label: string; hint: string; copy: string }[] =
  [
    {
      value: "csv",
      label: "CSV",
      hint: "Comma separated — opens in any spreadsheet",
      copy: "Copy CSV (Comma)",
    },
    {
      value: "tsv",
      label: "TSV",
      hint: "Tab separated — pastes cleanly into a sheet",
      copy: "Copy TSV (Tab)",
    },
    {
      value: "json",
      label: "JSON",
      hint: "One array of objects",
      copy: "Copy JSON",
    },
    {
      value: "jsonl",
      label: "JSONL",
      hint: "One object per line — for jq and streaming",
      copy: "Copy JSONL",
    },
  ];

export type TableExportMenuProps<R> = {
  columns: readonly ResourceColumn<R>[];
  rows: readonly R[];
  label: string;
};

const rowsWord = (n: number) => `${n} ${plural(n, "row", "rows")}`;
const columnsWord = (n: number) => `${n} ${plural(n, "column", "columns")}`;

export function TableExportMenu<R>({
  columns,
  rows,
  label,
}: TableExportMenuProps<R>) {
  const [bundle, setBundle] = useState<ExportBundle | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [data, setData] = useState<TableData | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [format, setFormat] = useState<Format>("csv");
  const [saving, setSaving] = useState(false);
  const empty = rows.length === 0;

  const prepare = async () => {
    const table = toTableData(columns, rows);
    setData(table);
    setBundle(null);
    setPreparing(true);
    try {
      setBundle(
        await invoke<ExportBundle>("table_export_formats", { data: table }),
      );
    } catch (error) {
      toast({
        title: "Could not prepare the export",
        description: errorText(error),
        variant: "destructive",
      });
    } finally {
      setPreparing(false);
    }
  };

  const copy = async (f: (typeof FORMATS)[number]) => {
    if (!bundle || !data) return;
    try {
      await navigator.clipboard.writeText(bundle[f.value]);
      toast({
        title: `Copied ${rowsWord(data.rows.length)} as ${f.value.toUpperCase()}`,
        description: `${columnsWord(data.headers.length)}, as shown.`,
      });
    } catch (error) {
      toast({
        title: "Could not copy",
        description: errorText(error),
        variant: "destructive",
      });
    }
  };

  const save = async () => {
    const table = data ?? toTableData(columns, rows);
    setSaving(true);
    try {
      const name = await invoke<string>("table_export_file_name", {
        label,
        format,
      });
      const path = await saveDialog({
        title: `Export ${label}`,
        defaultPath: name,
        filters: [{ name: format.toUpperCase(), extensions: [format] }],
      });
      if (!path) return;
      const written = await invoke<string>("table_export_save", {
        data: table,
        format,
        filePath: path,
      });
      setDialogOpen(false);
      toast({ title: "Table exported", description: written });
    } catch (error) {
      toast({
        title: "Could not save",
        description: errorText(error),
        variant: "destructive",
      });
    } finally {
      setSaving(false);
    }
  };

  const header =
    preparing || !data
      ? "Preparing…"
      : `${rowsWord(data.rows.length)} · ${data.headers.length} visible ${plural(data.headers.length, "column", "columns")}`;

  const trigger = (
    <Button
      variant="outline"
      size="sm"
      disabled={empty}
      title={empty ? undefined : "Export the visible columns and rows"}
    >
      <Download size={14} /> Export
    </Button>
  );

  return (
    <>
      {empty ? (
        <Tooltip content="Nothing to export">
          <span tabIndex={0} title="Nothing to export" className="inline-flex">
            {trigger}
          </span>
        </Tooltip>
      ) : (
        <Menu
          align="end"
          label={header}
          onOpenChange={(open) => {
            if (open) void prepare();
          }}
          trigger={trigger}
        >
          {FORMATS.map((f) => (
            <MenuItem
              key={f.value}
              disabled={!bundle}
              onSelect={() => void copy(f)}
            >
              {f.copy}
            </MenuItem>
          ))}
          <MenuSeparator />
          <MenuItem onSelect={() => setDialogOpen(true)}>
            Save to file…
          </MenuItem>
        </Menu>
      )}
      <Dialog
        open={dialogOpen}
        onOpenChange={(open) => !saving && setDialogOpen(open)}
        title={`Export ${label}`}
        description={`${rowsWord((data ?? toTableData(columns, rows)).rows.length)} and the ${columnsWord(
          (data ?? toTableData(columns, rows)).headers.length,
        )} currently shown, in the order shown.`}
        footer={
          <>
            <Button
              variant="outline"
              disabled={saving}
              onClick={() => setDialogOpen(false)}
            >
              Cancel
            </Button>
            <Button disabled={saving} onClick={() => void save()}>
              {saving ? <Spinner size={14} /> : null}
              Save
            </Button>
          </>
        }
      >
        <RadioGroup
          label="Format"
          value={format}
          onValueChange={(v) => setFormat(v as Format)}
          options={FORMATS.map((f) => ({
            value: f.value,
            label: f.label,
            hint: f.hint,
          }))}
        />
      </Dialog>
    </>
  );
}
