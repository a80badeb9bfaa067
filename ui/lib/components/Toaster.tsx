import { clsx } from "clsx";
import { X } from "lucide-react";
import { useToast } from "../toast";

// The one toast host; the shell mounts it once.
export function Toaster() {
  const { toasts, dismiss } = useToast();
  return (
    <div className="pointer-events-none fixed bottom-4 right-4 z-[60] flex w-96 max-w-[calc(100vw-2rem)] flex-col gap-2">
      {toasts
        .filter((t) => t.open)
        .map((t) => (
          <div
            key={t.id}
            role={t.variant === "destructive" ? "alert" : "status"}
            className={clsx(
              "pointer-events-auto relative rounded-lg border p-4 pr-9 shadow-lg",
              t.variant === "destructive"
                ? "border-red-700 bg-red-600 text-white"
                : "border-border bg-card text-foreground",
            )}
          >
            {t.title ? (
              <div className="text-sm font-semibold">{t.title}</div>
            ) : null}
            {t.description ? (
              <div className="mt-1 text-sm opacity-90 break-words">
                {t.description}
              </div>
            ) : null}
            {t.action ? <div className="mt-2">{t.action}</div> : null}
            <button
              type="button"
              aria-label="Close"
              className="absolute right-2 top-2 rounded p-1 opacity-70 hover:opacity-100"
              onClick={() => dismiss(t.id)}
            >
              <X size={14} />
            </button>
          </div>
        ))}
    </div>
  );
}
