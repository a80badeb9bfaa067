// The split lives with the rest of the list–detail frame in lib/explorer.
export {
  clampSplit,
  MIN_PANE_PERCENT,
  SplitPanes,
  SplitScreen,
} from "../../../lib/explorer/SplitPanes";
export type { SplitPanesProps } from "../../../lib/explorer/SplitPanes";
