export const OPEN_TOOL_EVENT = "stratodesk:open-tool";

export interface OpenToolDetail {
  id: string;
}

// Asks the shell to open a tool, exactly as a click on its card would. Unknown ids are ignored.
export function requestOpenTool(id: string): void {
  window.dispatchEvent(
    new CustomEvent<OpenToolDetail>(OPEN_TOOL_EVENT, { detail: { id } }),
  );
}
