import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import {
  HighlightStyle,
  StreamLanguage,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  syntaxHighlighting,
} from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import {
  Compartment,
  EditorState,
  RangeSetBuilder,
  StateEffect,
  StateField,
} from "@codemirror/state";
import {
  Decoration,
  EditorView,
  ViewPlugin,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import type { DecorationSet, ViewUpdate } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { useEffect, useRef } from "react";
import { firstMatchFrom } from "./findMatches";
import type { Matches } from "./findMatches";

// Each syntax's language, loaded only when a file needs it.
const LANGUAGES: Record<string, () => Promise<Extension>> = {
  JSON: () => import("@codemirror/lang-json").then((m) => m.json()),
  JavaScript: () =>
    import("@codemirror/lang-javascript").then((m) =>
      m.javascript({ jsx: true, typescript: true }),
    ),
  HTML: () => import("@codemirror/lang-html").then((m) => m.html()),
  CSS: () => import("@codemirror/lang-css").then((m) => m.css()),
  Markdown: () => import("@codemirror/lang-markdown").then((m) => m.markdown()),
  XML: () => import("@codemirror/lang-xml").then((m) => m.xml()),
  SQL: () => import("@codemirror/lang-sql").then((m) => m.sql()),
  Python: () => import("@codemirror/lang-python").then((m) => m.python()),
  Rust: () => import("@codemirror/lang-rust").then((m) => m.rust()),
  Java: () => import("@codemirror/lang-java").then((m) => m.java()),
  Go: () => import("@codemirror/lang-go").then((m) => m.go()),
  YAML: () => import("@codemirror/lang-yaml").then((m) => m.yaml()),
  "C#": () =>
    import("@codemirror/legacy-modes/mode/clike").then((m) =>
      StreamLanguage.define(m.csharp),
    ),
  Ruby: () =>
    import("@codemirror/legacy-modes/mode/ruby").then((m) =>
      StreamLanguage.define(m.ruby),
    ),
  Swift: () =>
    import("@codemirror/legacy-modes/mode/swift").then((m) =>
      StreamLanguage.define(m.swift),
    ),
};

interface FindState {
  matches: Matches;
  current: number;
}

const setFind = StateEffect.define<FindState>();
const findField = StateField.define<FindState>({
  create: () => ({ matches: { starts: [], lengths: [] }, current: 0 }),
  update: (value, tr) => {
    for (const e of tr.effects) if (e.is(setFind)) return e.value;
    return value;
  },
});

const matchMark = Decoration.mark({ class: "cm-find-match" });
const currentMark = Decoration.mark({ class: "cm-find-current" });

// Only the matches on screen are marked, so a search with a million hits stays cheap.
const findMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(update: ViewUpdate) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        update.transactions.some((t) => t.effects.some((e) => e.is(setFind)))
      ) {
        this.decorations = this.build(update.view);
      }
    }
    build(view: EditorView): DecorationSet {
      const { matches, current } = view.state.field(findField);
      const builder = new RangeSetBuilder<Decoration>();
      const length = view.state.doc.length;
      for (const { from, to } of view.visibleRanges) {
        for (
          let i = firstMatchFrom(matches.starts, from);
          i < matches.starts.length && matches.starts[i] < to;
          i++
        ) {
          const start = matches.starts[i];
          const end = Math.min(length, start + matches.lengths[i]);
          if (end > start)
            builder.add(start, end, i === current ? currentMark : matchMark);
        }
      }
      return builder.finish();
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

const look = EditorView.theme({
  "&": {
    height: "100%",
    fontSize: "12px",
    backgroundColor: "var(--color-background, white)",
    color: "var(--color-foreground, black)",
  },
  ".cm-gutters": {
    backgroundColor: "var(--color-card, #f5f5f5)",
    color: "var(--color-muted-foreground, #6c6c6c)",
  },
  ".cm-scroller": {
    fontFamily: "var(--font-mono)",
  },
  ".cm-find-match": { backgroundColor: "rgb(254 240 138)", color: "black" },
  ".cm-find-current": { backgroundColor: "rgb(251 146 60)", color: "black" },
});

const editability = (editable: boolean, label: string): Extension => [
  EditorState.readOnly.of(!editable),
  EditorView.contentAttributes.of({
    "aria-label": editable ? "Editor" : label,
  }),
];

// Colours that read on the dark theme's navy; the default style stays for the light one.
const darkColours = HighlightStyle.define(
  [
    { tag: tags.keyword, color: "#c792ea" },
    { tag: [tags.string, tags.special(tags.string)], color: "#c3e88d" },
    { tag: [tags.number, tags.bool, tags.null, tags.atom], color: "#f78c6c" },
    { tag: tags.comment, color: "#7f8ea3", fontStyle: "italic" },
    { tag: [tags.propertyName, tags.attributeName], color: "#82aaff" },
    { tag: [tags.typeName, tags.className, tags.tagName], color: "#ffcb6b" },
    {
      tag: [
        tags.definition(tags.variableName),
        tags.function(tags.variableName),
      ],
      color: "#89ddff",
    },
    { tag: tags.invalid, color: "#ff5370" },
  ],
  { themeType: "dark" },
);

export const isDark = () => document.documentElement.classList.contains("dark");
export const themeOf = (dark: boolean): Extension => [
  EditorView.theme({}, { dark }),
  syntaxHighlighting(dark ? darkColours : defaultHighlightStyle),
];

export type CodeEditorProps = {
  value: string;
  onChange?: (value: string) => void;
  editable?: boolean;
  wrap: boolean;
  syntax: string;
  matches?: Matches;
  current?: number;
  // The search the matches belong to: a new search or step moves the selection to its match.
  query?: string;
  label: string;
};

// The code editor of the text view: line numbers, active line, folding, syntax colours;
// read-only unless `editable`.
export function CodeEditor({
  value,
  onChange,
  editable = false,
  wrap,
  syntax,
  matches,
  current = 0,
  query = "",
  label,
}: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const changed = useRef(onChange);
  changed.current = onChange;
  const compartments = useRef({
    language: new Compartment(),
    wrap: new Compartment(),
    editable: new Compartment(),
    theme: new Compartment(),
  });

  useEffect(() => {
    const c = compartments.current;
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          highlightActiveLine(),
          foldGutter(),
          history(),
          keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap]),
          c.theme.of(themeOf(isDark())),
          findField,
          findMarks,
          look,
          c.language.of([]),
          c.wrap.of(wrap ? EditorView.lineWrapping : []),
          c.editable.of(editability(editable, label)),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) changed.current?.(u.state.doc.toString());
          }),
        ],
      }),
    });
    view.current = editor;
    // Follow the page's light or dark switch while open.
    const watcher = new MutationObserver(() =>
      editor.dispatch({ effects: c.theme.reconfigure(themeOf(isDark())) }),
    );
    watcher.observe(document.documentElement, {
      attributes: true,
      attributeFilter: ["class"],
    });
    return () => {
      watcher.disconnect();
      editor.destroy();
      view.current = null;
    };
    // The editor is made once; later prop changes reach it through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Entering or leaving edit mode always brings the text back to `value`, also when the edits
  // never reached a render (Cancel right after typing).
  useEffect(() => {
    const editor = view.current;
    if (editor && editor.state.doc.toString() !== value) {
      editor.dispatch({
        changes: { from: 0, to: editor.state.doc.length, insert: value },
      });
    }
  }, [value, editable]);

  useEffect(() => {
    view.current?.dispatch({
      effects: compartments.current.wrap.reconfigure(
        wrap ? EditorView.lineWrapping : [],
      ),
    });
  }, [wrap]);

  useEffect(() => {
    view.current?.dispatch({
      effects: compartments.current.editable.reconfigure(
        editability(editable, label),
      ),
    });
  }, [editable, label]);

  useEffect(() => {
    let live = true;
    const load = LANGUAGES[syntax];
    const apply = (ext: Extension) => {
      if (live)
        view.current?.dispatch({
          effects: compartments.current.language.reconfigure(ext),
        });
    };
    if (load) load().then(apply, () => apply([]));
    else apply([]);
    return () => {
      live = false;
    };
  }, [syntax]);

  const found = useRef<Matches>({ starts: [], lengths: [] });
  found.current = matches ?? { starts: [], lengths: [] };
  useEffect(() => {
    view.current?.dispatch({
      effects: setFind.of({ matches: found.current, current }),
    });
  }, [matches, current]);

  // Typing in the editor re-runs the search but must not pull the cursor away.
  useEffect(() => {
    const editor = view.current;
    const start = found.current.starts[current];
    if (
      !editor ||
      query === "" ||
      start === undefined ||
      start > editor.state.doc.length
    )
      return;
    const end = Math.min(
      editor.state.doc.length,
      start + found.current.lengths[current],
    );
    editor.dispatch({
      selection: { anchor: start, head: end },
      effects: EditorView.scrollIntoView(start, { y: "center" }),
    });
  }, [query, current]);

  return (
    <div
      ref={host}
      role="region"
      aria-label={label}
      data-syntax={syntax}
      className="min-h-0 flex-1 overflow-hidden"
    />
  );
}
