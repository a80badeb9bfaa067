// What the tool's code views share: gutters, folding, wrapping and highlighting, and the
// languages of the role exports (HCL has no CodeMirror mode, so a small one is here).
import { foldGutter, StreamLanguage } from "@codemirror/language";
import type { StreamParser } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import {
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  lineNumbers,
} from "@codemirror/view";
import { isDark, themeOf } from "../s3/preview/CodeEditor";

const look = EditorView.theme({
  "&": { height: "100%", fontSize: "12px" },
  ".cm-scroller": {
    fontFamily: "var(--font-mono)",
  },
});

export const baseExtensions = (): Extension[] => [
  lineNumbers(),
  highlightActiveLineGutter(),
  highlightActiveLine(),
  foldGutter(),
  // The page's light or dark colours as they are when the view opens.
  themeOf(isDark()),
  EditorView.lineWrapping,
  look,
];

// Replaces a view's document with a text set from outside, unless it already holds it.
export function showText(view: EditorView | null, text: string): void {
  if (!view || view.state.doc.toString() === text) return;
  view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
  });
}

// Terraform's HCL, enough to colour what the renderer writes: comments, strings with
// interpolations, heredocs, numbers, literals and block keywords.
const hclParser: StreamParser<{ heredoc: string | null }> = {
  startState: () => ({ heredoc: null }),
  token(stream, state) {
    if (state.heredoc !== null) {
      if (
        stream.sol() &&
        stream.match(new RegExp(`^\\s*${state.heredoc}\\s*$`))
      ) {
        state.heredoc = null;
        return "string";
      }
      stream.skipToEnd();
      return "string";
    }
    if (stream.eatSpace()) return null;
    if (stream.match("#") || stream.match("//")) {
      stream.skipToEnd();
      return "comment";
    }
    const here = stream.match(/^<<-?([A-Za-z_]+)/) as RegExpMatchArray | null;
    if (here) {
      state.heredoc = here[1];
      return "string";
    }
    if (stream.match(/^"(?:[^"\\]|\\.)*"?/)) return "string";
    if (stream.match(/^-?\d+(\.\d+)?/)) return "number";
    if (stream.match(/^(true|false|null)\b/)) return "atom";
    if (
      stream.match(
        /^(resource|data|variable|output|locals|module|provider|terraform)\b/,
      )
    )
      return "keyword";
    if (stream.match(/^[A-Za-z_][\w-]*/)) return "variableName";
    stream.next();
    return null;
  },
};

export async function languageFor(ext: string): Promise<Extension> {
  switch (ext) {
    case "json":
      return (await import("@codemirror/lang-json")).json();
    case "yaml":
      return (await import("@codemirror/lang-yaml")).yaml();
    case "sh":
      return StreamLanguage.define(
        (await import("@codemirror/legacy-modes/mode/shell")).shell,
      );
    case "tf":
      return StreamLanguage.define(hclParser);
    default:
      return [];
  }
}
