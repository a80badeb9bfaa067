export { COLOR_OPTIONS, toneOf } from "./palette";
export type { BadgeTone, ColorOption } from "./palette";
export {
  countActive,
  FILTER_ACTIVE_BORDER,
  NO_AUTOFILL,
  positiveNumber,
} from "./filters";
export { compareValues, sortRows } from "./sort";
export type { SortState } from "./sort";
export { useDebouncedValue } from "./useDebouncedValue";
export { useClientWidth } from "./useClientWidth";
export { useGridColumns } from "./useGridColumns";
export type { GridColumns } from "./useGridColumns";
export type { FittedWidths, GridColumn } from "./gridColumns";
export {
  Panel,
  PanelHeader,
  PanelResizeHandle,
  SectionLabel,
  WHOLE_NAME,
} from "./Panel";
export { CopyText, FieldCard } from "./FieldCard";
export type { Field } from "./FieldCard";
export { FilterChip, ToggleChip, ToneBadge } from "./Chips";
export { ClearFiltersButton, EmptyState, FilterBar, NoMatch } from "./Filters";
export { OptionSelect } from "./OptionSelect";
export { TypeToConfirm } from "./TypeToConfirm";
export { GridHeader, SortHeader } from "./GridHeader";
