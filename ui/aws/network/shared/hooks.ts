import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect } from "react";
import type { FavoriteItem } from "../../../lib/favorites";
import * as log from "../../../lib/log";
import { saveTextWithDialog } from "../../../lib/dialogs";
import { exportFileName, toCsv } from "../../../lib/format";
import { toast } from "../../../lib/toast";
import { useAccountSession } from "../../tabs/AccountScope";
import { errorMessage } from "./model";

// The account and ARN behind the tab's credentials, when known.
export function useIdentity(): { account: string; arn: string } {
  const { credential } = useAccountSession();
  return {
    account: credential?.identity?.Account ?? "",
    arn: credential?.identity?.Arn ?? "",
  };
}

// Hands a failed list query to the tab once, so credential problems open its repair panel.
export function useReportFailure(error: unknown): void {
  const { reportFailure } = useAccountSession();
  useEffect(() => {
    if (error) reportFailure(error);
  }, [error, reportFailure]);
}

// A favourites family, loaded when the screen opens and again after each change.
export function useFavoriteFamily(
  family: string,
  load: () => Promise<FavoriteItem[]>,
  failurePrefix: string,
): { items: FavoriteItem[]; reload: () => Promise<void> } {
  const client = useQueryClient();
  const query = useQuery({
    queryKey: ["favorites", family],
    queryFn: async () => {
      try {
        return await load();
      } catch (error) {
        void log.error(`${failurePrefix}${errorMessage(error)}`);
        throw error;
      }
    },
    retry: false,
  });
  const reload = useCallback(
    () => client.invalidateQueries({ queryKey: ["favorites", family] }),
    [client, family],
  );
  return { items: query.data ?? [], reload };
}

// Builds the rows, then saves them as CSV through the save dialog; failures become a toast.
export async function exportCsv(
  word: string,
  label: string,
  rows: () => Promise<unknown[][]> | unknown[][],
): Promise<void> {
  try {
    const text = toCsv(await rows());
    await saveTextWithDialog(
      exportFileName(word, label, "csv"),
      text,
      "csv",
      "CSV",
    );
  } catch (error) {
    const message = errorMessage(error);
    void log.error(`Export failed: ${message}`);
    toast({
      title: "Export failed",
      description: message,
      variant: "destructive",
    });
  }
}
