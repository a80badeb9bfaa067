import { dateTimeText, sinceText } from "./model";

// "<distance> ago" with the local date and time as tooltip; "—" when absent.
export function TimeCell({ iso }: { iso: string | null }) {
  if (!iso) return <span className="text-muted-foreground">—</span>;
  return <span title={dateTimeText(iso)}>{sinceText(iso)}</span>;
}
