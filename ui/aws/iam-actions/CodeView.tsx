// A read-only code view with line numbers, folding and highlighting by file extension.
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { useEffect, useRef } from "react";
import { baseExtensions, languageFor, showText } from "./codeMirror";

export function CodeView({
  text,
  ext,
  label,
  testId,
}: {
  text: string;
  ext: string;
  label: string;
  testId?: string;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const language = useRef(new Compartment());

  useEffect(() => {
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: "",
        extensions: [
          ...baseExtensions(),
          EditorState.readOnly.of(true),
          EditorView.contentAttributes.of({ "aria-label": label }),
          language.current.of([]),
        ],
      }),
    });
    view.current = editor;
    return () => {
      editor.destroy();
      view.current = null;
    };
  }, [label]);

  useEffect(() => {
    let live = true;
    void languageFor(ext).then((lang) => {
      if (live)
        view.current?.dispatch({ effects: language.current.reconfigure(lang) });
    });
    return () => {
      live = false;
    };
  }, [ext]);

  useEffect(() => showText(view.current, text), [text]);

  return (
    <div
      ref={host}
      className="h-full min-h-0 overflow-hidden"
      data-testid={testId}
    />
  );
}
