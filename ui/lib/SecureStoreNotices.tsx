import { useEffect } from "react";
import { labelOf, onSecureStoreEvent } from "./secureStorage";
import { toast } from "./toast";

const LOST_GROUPING_MS = 600;

// Turns secure-store events into toasts; mounted once at the page root.
export function SecureStoreNotices() {
  useEffect(() => {
    const pending = new Set<string>();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const unsubscribe = onSecureStoreEvent((event) => {
      if (event.type === "lost") {
        pending.add(labelOf(event.storageKey));
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = undefined;
          const labels = [...pending].join(", ");
          pending.clear();
          toast({
            title: "Saved credentials were reset",
            description: `${labels}: the app's key file was removed or replaced, so they cannot be decrypted. Add them again.`,
            variant: "destructive",
          });
        }, LOST_GROUPING_MS);
      } else if (event.type === "key-replaced") {
        toast({
          title: "App key file was invalid",
          description: `A new key was created. The old file was kept as ${event.backupPath ?? "a backup"}; restoring it recovers credentials saved with it.`,
        });
      } else {
        toast({
          title: "Credentials cannot be saved",
          description: `The app key could not be loaded, so credentials are kept only until the app quits. ${event.message}`,
          variant: "destructive",
        });
      }
    });
    return () => {
      unsubscribe();
      if (timer) clearTimeout(timer);
    };
  }, []);
  return null;
}
