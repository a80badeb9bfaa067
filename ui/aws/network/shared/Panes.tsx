import type { ComponentProps, ReactNode } from "react";
import type { ExplorerPaneProps } from "../../../lib/explorer";
import { ExplorerPane, SplitScreen } from "../../../lib/explorer";
import { BulkFavoritesButton } from "../../../lib/FavoriteControls";
import { CsvButton, Fetching } from "./controls";
import type { FavoriteDialogsProps, FavoriteWiring } from "./favorites";
import { FavoriteDialogs, OpenFavoriteToggle } from "./favorites";
import { paneFilters } from "./filters";
import { countLabel } from "./model";
import type { Listing } from "./useListing";

// The panes of the network screens. Each screen declares what its panes hold; the order of
// the header's controls and the count's wording are the same everywhere.

type Csv = ComponentProps<typeof CsvButton>;
type Common<R> = Pick<ExplorerPaneProps, "title" | "filterRow" | "children"> & {
  // The list the pane shows: its count, filters, search and spinner.
  list: Listing<R>;
};

// The header's filter reset and the search of the pane's list.
const listControls = <R,>(list: Listing<R>) => ({
  filters: paneFilters(list, list.table.sort, list.table.setSort),
  search: list.search,
});

// The list pane: its count, the controls before the spinner (a region select), the CSV
// export (off while no row is shown) and the bulk favourites button.
export function ListPane<R>({
  list,
  before,
  fav,
  csv,
  ...pane
}: Common<R> & {
  csv: Omit<Csv, "disabled">;
  before?: ReactNode;
  // The list's favourites, where its rows can be saved.
  fav?: FavoriteWiring<R>;
}) {
  const shown = list.shown.length;
  return (
    <ExplorerPane
      {...pane}
      {...listControls(list)}
      count={countLabel(!!list.query.data, shown, list.all.length)}
      leading={
        <>
          {before}
          <Fetching on={list.query.isFetching} />
          <CsvButton {...csv} disabled={shown === 0} />
          {fav ? (
            <BulkFavoritesButton
              disabled={shown === 0}
              onClick={() => fav.setBulkOpen(true)}
            />
          ) : null}
        </>
      }
    />
  );
}

// The detail pane of the row chosen above: what names it, its favourite toggle and its
// export; a Close button that lets it go.
export function DetailPane<R extends { id: string }, L>({
  list,
  selected,
  heading,
  fav,
  row,
  csv,
  onClose,
  ...pane
}: Common<L> & {
  csv: Csv;
  selected: string | null;
  heading: ReactNode;
  fav: FavoriteWiring<R>;
  row: R | null;
  onClose: () => void;
}) {
  return (
    <ExplorerPane
      {...pane}
      {...listControls(list)}
      count={
        list.query.data
          ? countLabel(true, list.shown.length, list.all.length)
          : undefined
      }
      leading={
        selected ? (
          <>
            {heading}
            <Fetching on={list.query.isFetching} />
            <OpenFavoriteToggle wiring={fav} id={selected} row={row} />
            <CsvButton {...csv} />
          </>
        ) : null
      }
      close={{ disabled: !selected, onClick: onClose }}
    />
  );
}

// The two panes over each other, with the favourite dialogs of the list's rows.
export function FavoriteSplit<R extends { id: string }>({
  storageKey,
  defaultPercent = 40,
  top,
  bottom,
  dialogs,
}: {
  storageKey: string;
  defaultPercent?: number;
  top: ReactNode;
  bottom: ReactNode;
  dialogs: FavoriteDialogsProps<R>;
}) {
  return (
    <SplitScreen
      storageKey={storageKey}
      defaultPercent={defaultPercent}
      top={top}
      bottom={bottom}
    >
      <FavoriteDialogs {...dialogs} />
    </SplitScreen>
  );
}
