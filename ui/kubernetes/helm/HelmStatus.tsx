import { TONE_TEXT } from "../formats";
import { helmStatusTone, statusLabel } from "./helmModel";

// A release status as its label, in its colour.
export function HelmStatus({
  status,
  title,
}: {
  status: string;
  title?: string;
}) {
  const tone = helmStatusTone(status);
  return (
    <span className={tone ? TONE_TEXT[tone] : undefined} title={title}>
      {statusLabel(status)}
    </span>
  );
}
