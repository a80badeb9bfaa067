import type { ToolEntry } from "./catalog";
import { isDisabled, toolHeading } from "./catalog";
import { ToolBoundary } from "./ToolBoundary";
import { toolScreens } from "./toolScreens";

export type ToolViewProps = { tool: ToolEntry; onHome: () => void };

export function ToolView({ tool, onHome }: ToolViewProps) {
  if (isDisabled(tool.id)) {
    return (
      <div className="py-8">
        <h1 className="text-2xl font-bold">Feature Disabled</h1>
        <p className="mt-2 text-muted-foreground">
          This feature is currently disabled for development purposes.
        </p>
      </div>
    );
  }
  const heading = toolHeading(tool);
  const Screen = toolScreens[tool.id];
  const screen = Screen ? (
    <ToolBoundary toolId={tool.id} title={tool.title} onHome={onHome}>
      <Screen />
    </ToolBoundary>
  ) : (
    <div
      data-testid="tool-frame"
      aria-label={`${tool.title} screen`}
      className="flex min-h-64 items-center justify-center rounded-lg border border-dashed border-border p-6"
    >
      <p className="text-sm text-muted-foreground">
        {`${tool.title} is not part of this build.`}
      </p>
    </div>
  );
  if (heading === null) return screen;
  return (
    <div className="py-6">
      <h1 className="mb-4 text-2xl font-bold">{heading}</h1>
      {screen}
    </div>
  );
}
