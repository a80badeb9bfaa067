import { Play, RotateCcw, Square } from "lucide-react";
import { Button } from "../../lib/components/Button";
import { ACTION_LABELS, actionEnabled } from "./model";
import type { InstanceAction } from "./types";

export type ActionButtonsProps = {
  ids: string[];
  states: string[];
  onAction: (action: InstanceAction, ids: string[]) => void;
};

const BUTTONS: { action: InstanceAction; icon: typeof Play }[] = [
  { action: "start", icon: Play },
  { action: "stop", icon: Square },
  { action: "reboot", icon: RotateCcw },
];

// The ids are copied when pressed, so a later change of selection cannot widen the action.
export function ActionButtons({ ids, states, onAction }: ActionButtonsProps) {
  return (
    <>
      {BUTTONS.map(({ action, icon: Icon }) => (
        <Button
          key={action}
          size="sm"
          variant="outline"
          disabled={!actionEnabled(action, states)}
          onClick={() => onAction(action, [...ids])}
        >
          <Icon size={12} /> {ACTION_LABELS[action]}
        </Button>
      ))}
    </>
  );
}
