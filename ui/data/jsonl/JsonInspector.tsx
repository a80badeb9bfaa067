import { clsx } from "clsx";
import { ChevronDown, ChevronRight, Search } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { useDebouncedValue } from "../../shell/kit/useDebouncedValue";
import { childrenOf, indentedOf, parseJson } from "../../lib/jsonTree";
import type { JsonDoc, JsonNode } from "../../lib/jsonTree";
import { reindentJson } from "../../lib/jsonText";
import {
  findMatches,
  keysAt,
  nodeAt,
  pathLabel,
  positionsOf,
  replacedText,
} from "./jsonTree";
import type { JsonPath, NodePath } from "./jsonTree";

export type JsonInspectorProps = {
  text: string;
  // Absent: read-only.
  onChange?: (text: string) => void;
  title?: string;
  fileName?: string;
  // The member to select when the text loads (keys from the root).
  focusPath?: JsonPath | null;
  selectRootOnLoad?: boolean;
};

const PAGE = 200;
const SEARCH_DELAY_MS = 200;
const OPEN_LEVELS = 2;

// A JSON text as a tree with a search and a pane that shows the clicked value whole. Every value
// is shown and copied as the text writes it.
export function JsonInspector({
  text,
  onChange,
  title = "JSON",
  fileName = "document",
  focusPath = null,
  selectRootOnLoad = false,
}: JsonInspectorProps) {
  const parsed = useMemo(() => parseJson(text), [text]);
  const [selected, setSelected] = useState<NodePath | null>(null);
  const [query, setQuery] = useState("");
  const focusKey = focusPath ? JSON.stringify(focusPath) : "";

  useEffect(() => {
    if (!parsed.ok) {
      setSelected(null);
      return;
    }
    // Our own encoding of the path's names, made just above.
    const focus = focusKey ? (JSON.parse(focusKey) as JsonPath) : null;
    const at = focus ? positionsOf(parsed.doc.root, focus) : undefined;
    if (at) setSelected(at);
    else setSelected(selectRootOnLoad ? [] : null);
  }, [parsed, focusKey, selectRootOnLoad]);

  // A search walks the whole record: it runs once typing pauses, not at every keystroke.
  const wanted = query.trim();
  const searched = useDebouncedValue(wanted, SEARCH_DELAY_MS);
  const matches = useMemo(
    () => (parsed.ok && searched ? findMatches(parsed.doc, searched) : []),
    [parsed, searched],
  );

  if (!parsed.ok) {
    return (
      <section aria-label={title} className="grid gap-2 text-sm">
        <p role="alert" className="text-destructive">
          {parsed.tooBig
            ? `${fileName} is too big to show as a tree (${parsed.problem}); showing it as text.`
            : `${fileName} is not valid JSON (${parsed.problem}); showing it as text.`}
        </p>
        <pre className="max-h-[60vh] overflow-auto whitespace-pre-wrap break-all rounded-md border border-border bg-muted/30 p-2 font-mono text-xs">
          {text}
        </pre>
      </section>
    );
  }

  const { doc } = parsed;
  const chosen = selected ? nodeAt(doc.root, selected) : undefined;
  return (
    <section
      aria-label={title}
      className="grid min-h-0 gap-2 text-sm md:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]"
    >
      <div className="grid min-h-0 content-start gap-2">
        <div className="flex items-center gap-2">
          <span className="font-medium">{title}</span>
          <span className="truncate text-muted-foreground">{fileName}</span>
          <div className="relative ml-auto w-56">
            <Search
              size={14}
              aria-hidden
              className="absolute left-2 top-2.5 text-muted-foreground"
            />
            <Input
              aria-label="Search keys and values"
              placeholder="Search keys and values…"
              className="h-8 pl-7"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
          </div>
        </div>
        {wanted ? (
          <ul
            aria-label="Search results"
            aria-busy={searched !== wanted}
            className="max-h-40 overflow-auto rounded-md border border-border"
          >
            {searched !== wanted ? (
              <li className="p-2 text-muted-foreground">Searching…</li>
            ) : matches.length === 0 ? (
              <li className="p-2 text-muted-foreground">Nothing matches.</li>
            ) : (
              matches.map((m) => (
                <li key={JSON.stringify(m)}>
                  <button
                    type="button"
                    className="w-full truncate px-2 py-0.5 text-left font-mono text-xs hover:bg-muted"
                    onClick={() => setSelected(m)}
                  >
                    {pathLabel(keysAt(doc.root, m) ?? [])}
                  </button>
                </li>
              ))
            )}
          </ul>
        ) : null}
        <div
          role="tree"
          aria-label="Document"
          className="max-h-[60vh] overflow-auto rounded-md border border-border bg-card p-1 font-mono text-xs"
        >
          <TreeNode
            doc={doc}
            name={null}
            node={doc.root}
            path={[]}
            selected={selected}
            onSelect={setSelected}
          />
        </div>
      </div>
      <ValuePane
        doc={doc}
        path={selected}
        node={chosen}
        onChange={
          onChange && chosen
            ? (next) => {
                // Only the edited value changes; every other one stays as written.
                const edited = replacedText(doc, chosen, next);
                onChange(reindentJson(edited) ?? edited);
              }
            : undefined
        }
      />
    </section>
  );
}

type TreeNodeProps = {
  doc: JsonDoc;
  name: string | null;
  node: JsonNode;
  path: NodePath;
  selected: NodePath | null;
  onSelect: (path: NodePath) => void;
};

function startsWith(path: NodePath, prefix: NodePath): boolean {
  return prefix.length <= path.length && prefix.every((k, i) => path[i] === k);
}

function TreeNode({
  doc,
  name,
  node,
  path,
  selected,
  onSelect,
}: TreeNodeProps) {
  const onPath = selected !== null && startsWith(selected, path);
  const [open, setOpen] = useState(path.length < OPEN_LEVELS);
  const [shown, setShown] = useState(PAGE);
  const expanded = open || (onPath && selected.length > path.length);
  const isSelected =
    selected !== null &&
    selected.length === path.length &&
    startsWith(selected, path);
  const container = node.kind === "object" || node.kind === "array";
  const kids = container && expanded ? childrenOf(node) : [];
  const label = name === null ? "root" : name;
  return (
    <div
      role="treeitem"
      aria-selected={isSelected}
      aria-expanded={container ? expanded : undefined}
    >
      <div
        className={clsx(
          "flex items-center gap-1 rounded px-1",
          isSelected ? "bg-primary/15" : "hover:bg-muted",
        )}
      >
        {container ? (
          <button
            type="button"
            aria-label={expanded ? `Collapse ${label}` : `Expand ${label}`}
            className="text-muted-foreground"
            onClick={() => setOpen(!expanded)}
          >
            {expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          </button>
        ) : (
          <span className="w-3" />
        )}
        <button
          type="button"
          className="flex min-w-0 gap-1 text-left"
          onClick={() => onSelect(path)}
        >
          <span className="text-sky-700 dark:text-sky-300">{label}</span>
          <span className="truncate text-muted-foreground">
            {summaryOf(doc, node)}
          </span>
        </button>
      </div>
      {kids.length ? (
        <div role="group" className="ml-3 border-l border-border/60 pl-1">
          {kids.slice(0, shown).map(([key, child], i) => (
            <TreeNode
              key={i}
              doc={doc}
              name={key}
              node={child}
              path={[...path, i]}
              selected={selected}
              onSelect={onSelect}
            />
          ))}
          {kids.length > shown ? (
            <button
              type="button"
              className="px-1 text-primary"
              onClick={() => setShown(shown + PAGE)}
            >
              Show {Math.min(PAGE, kids.length - shown)} more of{" "}
              {kids.length - shown}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function summaryOf(doc: JsonDoc, node: JsonNode): string {
  if (node.kind === "array") return `[${node.items.length}]`;
  if (node.kind === "object") return `{${node.members.length}}`;
  const t = doc.text.slice(node.start, Math.min(node.end, node.start + 81));
  return t.length > 80 ? `${t.slice(0, 80)}…` : t;
}

function ValuePane({
  doc,
  path,
  node,
  onChange,
}: {
  doc: JsonDoc;
  path: NodePath | null;
  node: JsonNode | undefined;
  // Called with the draft, a JSON text.
  onChange?: (next: string) => void;
}) {
  const shown = node === undefined ? "" : indentedOf(doc, node);
  const [draft, setDraft] = useState(shown);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    setDraft(shown);
    setProblem(null);
  }, [shown]);
  if (path === null || node === undefined) {
    return (
      <aside
        aria-label="Value"
        className="rounded-md border border-dashed border-border p-3 text-muted-foreground"
      >
        Click any value to inspect it
      </aside>
    );
  }
  return (
    <aside aria-label="Value" className="grid min-h-0 content-start gap-2">
      <div className="flex items-center gap-2">
        <code className="truncate text-xs">
          {pathLabel(keysAt(doc.root, path) ?? [])}
        </code>
        <span className="rounded bg-muted px-1.5 text-xs">{node.kind}</span>
        <CopyButton text={shown} title="Copy this value" />
      </div>
      {onChange ? (
        <>
          <textarea
            aria-label="Edit value"
            className="h-48 w-full rounded-md border border-border bg-background p-2 font-mono text-xs"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          {problem ? (
            <p role="alert" className="text-xs text-destructive">
              {problem}
            </p>
          ) : null}
          <Button
            size="sm"
            disabled={draft === shown}
            onClick={() => {
              const checked = parseJson(draft);
              if (checked.ok) onChange(draft);
              else setProblem(checked.problem);
            }}
          >
            Apply
          </Button>
        </>
      ) : (
        <pre
          aria-label="Selected value"
          className="max-h-[60vh] overflow-auto whitespace-pre-wrap break-all rounded-md border border-border bg-muted/30 p-2 font-mono text-xs"
        >
          {shown}
        </pre>
      )}
    </aside>
  );
}
