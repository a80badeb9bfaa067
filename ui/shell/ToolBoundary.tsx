import { Component, Fragment } from "react";
import type { ErrorInfo, ReactNode } from "react";
import { Button } from "../lib/components/Button";
import * as log from "../lib/log";

export type ToolBoundaryProps = {
  toolId: string;
  title: string;
  onHome: () => void;
  children: ReactNode;
};

type ToolBoundaryState = {
  failure: { message: string } | null;
  attempt: number;
};

// What a thrown value says: anything may be thrown, not only an Error.
function describeThrown(thrown: unknown): string {
  if (thrown instanceof Error) return thrown.message || thrown.name;
  if (typeof thrown === "string") return thrown;
  try {
    return String(thrown);
  } catch {
    return "an unreadable error";
  }
}

// Keeps a tool's failure inside its own view: without it React unmounts the whole page and the
// window goes blank. React offers this only as a class. "Try again" mounts the tool afresh.
export class ToolBoundary extends Component<
  ToolBoundaryProps,
  ToolBoundaryState
> {
  state: ToolBoundaryState = { failure: null, attempt: 0 };

  static getDerivedStateFromError(thrown: unknown) {
    return { failure: { message: describeThrown(thrown) } };
  }

  // The screen shows the failure; the application log keeps it, naming the tool, for later.
  componentDidCatch(thrown: unknown, info: ErrorInfo) {
    const where = (info.componentStack ?? "")
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l.length > 0)
      .slice(0, 5)
      .join(" < ");
    void log.error(
      `tool ${this.props.toolId} stopped working: ${describeThrown(thrown)}${where ? ` (in ${where})` : ""}`,
    );
  }

  render() {
    const { failure, attempt } = this.state;
    if (failure === null) {
      return <Fragment key={attempt}>{this.props.children}</Fragment>;
    }
    const { title, onHome } = this.props;
    return (
      <section
        role="alert"
        aria-label={`${title} failed`}
        className="grid max-w-3xl gap-3 rounded-lg border border-destructive/50 bg-destructive/5 p-4"
      >
        <h2 className="text-lg font-semibold">{`${title} stopped working`}</h2>
        <pre className="max-h-60 overflow-auto whitespace-pre-wrap break-words font-mono text-xs">
          {failure.message}
        </pre>
        <p className="text-sm text-muted-foreground">
          The rest of the app still works.
        </p>
        <div className="flex gap-2">
          <Button
            onClick={() =>
              this.setState((s) => ({ failure: null, attempt: s.attempt + 1 }))
            }
          >
            Try again
          </Button>
          <Button variant="outline" onClick={onHome}>
            Back to home
          </Button>
        </div>
      </section>
    );
  }
}
