import type { ComponentProps, ReactNode } from "react";
import type { ExplorerPaneProps } from "../../../lib/explorer";
import { ExplorerPane, SplitScreen } from "../../../lib/explorer";
import { BulkFavoritesButton } from "../../../lib/FavoriteControls";
import { CsvButton, Fetching } from "./controls";
import type { FavoriteDialogsProps, FavoriteWiring } from "./favorites";
import { FavoriteDialogs, OpenFavoriteToggle } from "./favorites";
import { countLabel } from "./model";

// The panes of the network screens. Each screen declares what its panes hold; the order of
// the header's controls and the count's wording are the same everywhere.

type Csv = ComponentProps<typeof CsvButton>;
type Common = Pick<
  ExplorerPaneProps,
  "title" | "filters" | "search" | "filterRow" | "children"
> & { fetching: boolean; csv: Csv };

// The list pane: its count, the controls before the spinner (a region select), the CSV
// export and the bulk favourites button.
export function ListPane<R>({
  loaded,
  shown,
  all,
  before,
  fav,
  csv,
  fetching,
  ...pane
}: Common & {
  loaded: boolean;
  shown: number;
  all: number;
  before?: ReactNode;
  // The list's favourites, where its rows can be saved.
  fav?: FavoriteWiring<R>;
}) {
  return (
    <ExplorerPane
      {...pane}
      count={countLabel(loaded, shown, all)}
      leading={
        <>
          {before}
          <Fetching on={fetching} />
          <CsvButton {...csv} />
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
export function DetailPane<R extends { id: string }>({
  loaded,
  shown,
  all,
  selected,
  heading,
  fav,
  row,
  csv,
  fetching,
  onClose,
  ...pane
}: Common & {
  loaded: boolean;
  shown: number;
  all: number;
  selected: string | null;
  heading: ReactNode;
  fav: FavoriteWiring<R>;
  row: R | null;
  onClose: () => void;
}) {
  return (
    <ExplorerPane
      {...pane}
      count={loaded ? countLabel(true, shown, all) : undefined}
      leading={
        selected ? (
          <>
            {heading}
            <Fetching on={fetching} />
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
