import { saveTextWithDialog } from "../dialogs";
import { exportFileName, toCsv } from "../format";
import * as log from "../log";
import { toast } from "../toast";

const messageOf = (error: unknown) =>
  typeof error === "string"
    ? error
    : error instanceof Error
      ? error.message
      : String(error);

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
    const message = messageOf(error);
    void log.error(`Export failed: ${message}`);
    toast({
      title: "Export failed",
      description: message,
      variant: "destructive",
    });
  }
}
