import { toast } from "../../lib/toast";

// Removes the entry at `index` unless it is the last one, which lists must keep.
export function removeAt<T>(
  list: T[],
  index: number,
  sentence: string,
): T[] | null {
  if (list.length <= 1) {
    toast({
      title: "Cannot remove",
      description: sentence,
      variant: "destructive",
    });
    return null;
  }
  return list.filter((_, i) => i !== index);
}
