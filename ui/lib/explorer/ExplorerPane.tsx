// The frame of one pane in a list–detail screen: a header (title, count, the pane's own
// controls, "Clear filters" / "Reset", Close), an optional filter row, and the body. Screens
// give only what differs; `QueryBody` words the body's error and waiting states.
import type { ReactNode } from "react";
import { AwsErrorCard } from "../AwsErrorCard";
import { Panel, PanelHeader } from "../../shell/kit";
import type { PaneFilters } from "./paneControls";
import {
  CloseButton,
  CountChip,
  FilterReset,
  FilterRow,
  Loading,
  SearchBox,
} from "./paneControls";

export type ExplorerPaneProps = {
  title: ReactNode;
  // The count chip's text; no chip without it.
  count?: string;
  // After the count: the pane's selects, spinners and buttons.
  leading?: ReactNode;
  filters?: PaneFilters;
  // A Close button (a detail pane's); disabled while nothing is open.
  close?: { disabled: boolean; onClick: () => void };
  // The filter row under the header: the text search first, then `filterRow`; none without
  // either.
  search?: {
    value: string;
    onChange: (text: string) => void;
    placeholder: string;
  };
  filterRow?: ReactNode;
  children: ReactNode;
};

export function ExplorerPane({
  title,
  count,
  leading,
  filters,
  close,
  search,
  filterRow,
  children,
}: ExplorerPaneProps) {
  return (
    <Panel>
      <PanelHeader
        title={title}
        leading={
          count !== undefined || leading ? (
            <>
              {count !== undefined ? <CountChip text={count} /> : null}
              {leading}
            </>
          ) : null
        }
      >
        {filters ? <FilterReset {...filters} /> : null}
        {close ? <CloseButton {...close} /> : null}
      </PanelHeader>
      {search || filterRow ? (
        <FilterRow>
          {search ? <SearchBox {...search} /> : null}
          {filterRow}
        </FilterRow>
      ) : null}
      {children}
    </Panel>
  );
}

export function PaneError({ error }: { error: unknown }) {
  return (
    <div className="p-3">
      <AwsErrorCard error={error} />
    </div>
  );
}

export type QueryState = {
  isError: boolean;
  error: unknown;
  isPending: boolean;
};

export type QueryBodyProps = {
  query: QueryState;
  // The waiting line, e.g. "Loading VPCs…".
  loading: string;
  children: () => ReactNode;
  error?: (error: unknown) => ReactNode;
};

// A pane body that waits for its query: the error (an AWS error card unless `error` words it
// otherwise), the waiting line, then the content.
export function QueryBody({ query, loading, children, error }: QueryBodyProps) {
  if (query.isError)
    return error ? error(query.error) : <PaneError error={query.error} />;
  if (query.isPending) return <Loading text={loading} />;
  return children();
}
