import type { ReactNode } from "react";
import { useState } from "react";
import { useEksConnection } from "./ClusterContext";
import {
  CommandsDrawer,
  RowCommandMenu,
  commandConnectionOf,
} from "./KubectlCommands";
import type { CommandTarget } from "./kubectl";

// A list's row menu of commands and the side sheet its "Show all commands" opens.
export function useRowCommands<R>(targetOf: (row: R) => CommandTarget): {
  rowAction: (row: R) => ReactNode;
  drawer: ReactNode;
} {
  const { connection } = useEksConnection();
  const [shown, setShown] = useState<CommandTarget | null>(null);
  return {
    rowAction: (row) => (
      <RowCommandMenu
        target={targetOf(row)}
        onOpenAll={() => setShown(targetOf(row))}
      />
    ),
    drawer: (
      <CommandsDrawer
        connection={commandConnectionOf(connection)}
        target={shown}
        onClose={() => setShown(null)}
      />
    ),
  };
}
