// The list–detail frame every explorer screen builds on: a split of two panes, each an
// `ExplorerPane` (header with count, own controls, "Clear filters" / "Reset", Close; a filter
// row; a body that waits for its query through `QueryBody`), and CSV export with one failure
// toast. Screens give only their columns, filters and cells.
export { ExplorerPane, PaneError, QueryBody } from "./ExplorerPane";
export type {
  ExplorerPaneProps,
  QueryBodyProps,
  QueryState,
} from "./ExplorerPane";
export {
  CloseButton,
  CountChip,
  Fetching,
  FilterReset,
  FilterRow,
  Loading,
  NO_SORT,
  PaneNotice,
  SearchBox,
} from "./paneControls";
export type { PaneFilters } from "./paneControls";
export {
  clampSplit,
  MIN_PANE_PERCENT,
  SplitPanes,
  SplitScreen,
} from "./SplitPanes";
export type { SplitPanesProps } from "./SplitPanes";
export { exportCsv } from "./exportCsv";
