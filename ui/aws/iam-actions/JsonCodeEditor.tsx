// The policy text in a JSON code editor: line numbers, folding, active line, wrapping, and the
// findings as underlined diagnostics in a lint gutter.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { json } from "@codemirror/lang-json";
import { foldKeymap } from "@codemirror/language";
import { type Diagnostic, lintGutter, setDiagnostics } from "@codemirror/lint";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { baseExtensions, showText } from "./codeMirror";
import type { ShownFinding } from "./findings";

export interface JsonCodeEditorHandle {
  select: (from: number, to: number) => void;
}

const SEVERITY: Record<ShownFinding["severity"], Diagnostic["severity"]> = {
  error: "error",
  security: "error",
  warning: "warning",
  suggestion: "info",
};

export function diagnosticsOf(
  findings: ShownFinding[],
  length: number,
): Diagnostic[] {
  return findings.map((f) => {
    const from = Math.min(f.from, length);
    return {
      from,
      to: Math.min(Math.max(f.to, from), length),
      severity: SEVERITY[f.severity],
      message: f.message,
      source: f.source === "aws" ? `Access Analyzer · ${f.code}` : f.code,
    };
  });
}

export const JsonCodeEditor = forwardRef<
  JsonCodeEditorHandle,
  {
    text: string;
    onText: (t: string) => void;
    findings: ShownFinding[];
    // The text the findings were computed for: they are shown only while the editor holds it.
    findingsText: string;
    label: string;
  }
>(function JsonCodeEditor(
  { text, onText, findings, findingsText, label },
  ref,
) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const changed = useRef(onText);
  changed.current = onText;

  useEffect(() => {
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: text,
        extensions: [
          ...baseExtensions(),
          lintGutter(),
          history(),
          keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap]),
          json(),
          EditorView.contentAttributes.of({
            "aria-label": label,
            "aria-multiline": "true",
            role: "textbox",
          }),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) changed.current(u.state.doc.toString());
          }),
        ],
      }),
    });
    view.current = editor;
    return () => {
      editor.destroy();
      view.current = null;
    };
    // Created once; the text follows below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A text set from outside (a sample, the builder, a hand-over) replaces the document.
  useEffect(() => showText(view.current, text), [text]);

  useEffect(() => {
    const editor = view.current;
    if (!editor) return;
    const doc = editor.state.doc;
    const current = doc.toString() === findingsText;
    editor.dispatch(
      setDiagnostics(
        editor.state,
        current ? diagnosticsOf(findings, doc.length) : [],
      ),
    );
  }, [findings, findingsText, text]);

  useImperativeHandle(ref, () => ({
    select: (from, to) => {
      const editor = view.current;
      if (!editor) return;
      const length = editor.state.doc.length;
      const anchor = Math.min(from, length);
      editor.dispatch({
        selection: { anchor, head: Math.min(Math.max(to, anchor), length) },
        effects: EditorView.scrollIntoView(anchor, { y: "center" }),
      });
      editor.focus();
    },
  }));

  return (
    <div
      ref={host}
      className="h-full min-h-0 overflow-hidden"
      data-testid="policy-code"
    />
  );
});
