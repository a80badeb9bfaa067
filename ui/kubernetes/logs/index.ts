// What other Kubernetes sections use of the log viewer: the embedded viewer for a detail's
// "Logs" tab, and the hand-over of a target to the full viewer ("View logs").
export { EmbeddedLogViewer } from "./EmbeddedLogViewer";
export type { EmbeddedLogViewerProps } from "./EmbeddedLogViewer";
export { requestLogs } from "./pendingLogs";
export { forgetLogTab } from "./keptTarget";
export type { LogSelector, PendingTarget } from "./model";
