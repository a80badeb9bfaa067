import { ExternalLink } from "lucide-react";
import { Component } from "react";
import type { ErrorInfo, ReactNode } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { Button } from "../lib/components/Button";
import { Dialog } from "../lib/components/Dialog";
import { invoke } from "../lib/ipc";
import { Logo } from "./Logo";
import type { OfferedUpdate } from "./useUpdater";
import { CHANGELOG_URL, PROGRAM_NAME } from "./version";

// Falls back to the raw notes when the Markdown cannot be rendered.
class NotesBoundary extends Component<
  { raw: string; children: ReactNode },
  { failed: boolean }
> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: Error, info: ErrorInfo) {
    console.warn(
      "Release notes could not be rendered:",
      error,
      info.componentStack,
    );
  }
  render() {
    return this.state.failed ? (
      <pre className="whitespace-pre-wrap text-sm">{this.props.raw}</pre>
    ) : (
      this.props.children
    );
  }
}

export type UpdateDialogProps = {
  update: OfferedUpdate;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  installing: boolean;
  onInstall: () => void;
};

function releaseDate(date: string | null | undefined): string {
  if (!date) return "";
  const parsed = new Date(date);
  return Number.isNaN(parsed.getTime()) ? date : parsed.toLocaleDateString();
}

export function UpdateDialog({
  update,
  open,
  onOpenChange,
  installing,
  onInstall,
}: UpdateDialogProps) {
  const notes = update.body ?? "";
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !installing && onOpenChange(next)}
      title={
        <span className="flex items-center gap-2">
          <Logo size={24} /> Update Available
        </span>
      }
      description={`${PROGRAM_NAME} ${update.version} (${releaseDate(update.date)}) is now is available.`}
      footer={
        <>
          <Button
            variant="outline"
            disabled={installing}
            onClick={() => onOpenChange(false)}
          >
            Not Now
          </Button>
          <Button disabled={installing} onClick={onInstall}>
            {installing ? "Installing..." : "Install Update"}
          </Button>
        </>
      }
    >
      <div className="prose-sm max-h-72 overflow-y-auto rounded-md [overflow-wrap:anywhere] [&_pre]:whitespace-pre-wrap border border-border p-3 text-sm [&_a]:text-primary [&_a]:underline [&_h1]:font-semibold [&_h2]:font-semibold [&_li]:ml-5 [&_ul]:list-disc">
        <NotesBoundary raw={notes}>
          {/* Release notes come from the network: raw HTML in them is dropped, never rendered. */}
          <Markdown
            remarkPlugins={[remarkGfm]}
            skipHtml
            components={{
              a: ({ href, children }) => (
                <a
                  href={href}
                  onClick={(e) => {
                    e.preventDefault();
                    if (href && /^https:\/\//.test(href))
                      void invoke("plugin:opener|open_url", { url: href });
                  }}
                >
                  {children}
                </a>
              ),
            }}
          >
            {notes}
          </Markdown>
        </NotesBoundary>
      </div>
      <a
        href={CHANGELOG_URL}
        className="mt-3 inline-flex items-center gap-1 text-sm text-primary underline"
        onClick={(e) => {
          e.preventDefault();
          void invoke("plugin:opener|open_url", { url: CHANGELOG_URL });
        }}
      >
        View full changelog → <ExternalLink size={12} aria-hidden />
      </a>
    </Dialog>
  );
}
