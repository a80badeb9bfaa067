// What the IAM screen offers its lists and panes: the tab's credentials record, the account
// label of the cache keys and file names, and navigation to a tab with a selection.
import { createContext, useContext } from "react";
import type { BackendCredentials } from "../backendCredentials";
import type { ListId } from "./types";

export interface IamScope {
  credentials: BackendCredentials;
  label: string;
  open: (tab: ListId, key: string) => void;
}

export const IamContext = createContext<IamScope | null>(null);

export function useIam(): IamScope {
  const scope = useContext(IamContext);
  if (!scope) throw new Error("useIam must be used inside the IAM screen");
  return scope;
}
