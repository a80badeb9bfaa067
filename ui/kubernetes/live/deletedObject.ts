import { toast } from "../../lib/toast";
import type { ObjectTarget } from "../storage/sectionModel";
import { sameObject } from "../storage/sectionModel";
import type { LiveDeletion } from "./LiveSectionWatch";

// When the watch reports the open object deleted, the detail closes back to the list and says
// why. Answers whether it closed.
export function closeIfDeleted(
  open: ObjectTarget | null,
  gone: LiveDeletion,
  close: () => void,
  clusterScoped = false,
): boolean {
  if (!open || !sameObject(open, gone, clusterScoped)) return false;
  close();
  toast({
    title: `${gone.name} was deleted`,
    description: "Returned to the list.",
  });
  return true;
}
