import type { PointerEvent as ReactPointerEvent } from "react";
import { useRef } from "react";
import { usePersistentState } from "../../lib/usePersistentState";
import {
  DEFAULT_RULE_WIDTHS,
  RULE_COLUMNS,
  resizePair,
  storedWidths,
} from "./ruleColumns";

export interface RulePath {
  host: string;
  path: string;
  pathType: string;
  backend: string;
}

// The "Rules (n)" table of an Ingress detail, its column boundaries draggable and the widths
// kept for the next detail.
export function IngressRulesTable({ paths }: { paths: RulePath[] }) {
  const [stored, setStored] = usePersistentState<number[]>(
    "ingress-rules-cols-v2",
    DEFAULT_RULE_WIDTHS,
    "eks-networking",
  );
  const widths = storedWidths(stored);
  const table = useRef<HTMLTableElement>(null);

  const startDrag = (i: number) => (e: ReactPointerEvent) => {
    const width = table.current?.getBoundingClientRect().width ?? 0;
    if (width <= 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const from = widths;
    const move = (ev: PointerEvent) =>
      setStored(resizePair(from, i, ((ev.clientX - startX) / width) * 100));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <table ref={table} className="w-full table-fixed text-sm">
      <colgroup>
        {widths.map((w, i) => (
          <col key={i} style={{ width: `${w}%` }} />
        ))}
      </colgroup>
      <thead className="text-left text-muted-foreground">
        <tr>
          {RULE_COLUMNS.map((h, i) => (
            <th key={h} className="relative pr-2">
              {h}
              {i < RULE_COLUMNS.length - 1 ? (
                <span
                  role="separator"
                  aria-orientation="vertical"
                  aria-label={`Resize ${h}`}
                  aria-valuenow={Math.round(widths[i])}
                  className="absolute -right-1 top-0 z-10 h-full w-2 cursor-col-resize hover:bg-primary/30"
                  onPointerDown={startDrag(i)}
                />
              ) : null}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {paths.map((p, i) => (
          <tr key={i} className="border-t border-border">
            <td className="truncate">{p.host || "*"}</td>
            <td className="truncate font-mono">{p.path}</td>
            <td>{p.pathType}</td>
            <td className="truncate">{p.backend}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
