import { toast } from "../../lib/toast";
import type { LiveDeletion } from "./LiveSectionWatch";

interface Shown {
  kind: string;
  name: string;
  namespace: string;
}

// True when the deletion is of the object whose detail is open; the toast says where the
// screen went.
export function closesOpenDetail(
  open: Shown | null,
  gone: LiveDeletion,
): open is Shown {
  if (
    !open ||
    open.kind !== gone.kind ||
    open.name !== gone.name ||
    open.namespace !== gone.namespace
  )
    return false;
  toast({
    title: `${gone.name} was deleted`,
    description: "Returned to the list.",
  });
  return true;
}
