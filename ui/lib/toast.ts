import type { ReactNode } from "react";
import { useSyncExternalStore } from "react";

export interface ToastInput {
  title?: string;
  description?: ReactNode;
  variant?: "default" | "destructive";
  action?: ReactNode;
  duration?: number;
}

export interface Toast extends ToastInput {
  id: string;
  open: boolean;
}

const DEFAULT_DURATION = 2500;
const REMOVE_DELAY = 1_000_000;

let counter = 0;
let toasts: Toast[] = [];
const listeners = new Set<() => void>();
const closeTimers = new Map<string, ReturnType<typeof setTimeout>>();
const removeTimers = new Map<string, ReturnType<typeof setTimeout>>();

function emit(next: Toast[]): void {
  toasts = next;
  for (const listener of listeners) listener();
}

function scheduleRemove(id: string): void {
  if (removeTimers.has(id)) return;
  removeTimers.set(
    id,
    setTimeout(() => {
      removeTimers.delete(id);
      emit(toasts.filter((t) => t.id !== id));
    }, REMOVE_DELAY),
  );
}

export function dismiss(id?: string): void {
  for (const t of toasts) {
    if (id === undefined || t.id === id) {
      const timer = closeTimers.get(t.id);
      if (timer) clearTimeout(timer);
      closeTimers.delete(t.id);
      scheduleRemove(t.id);
    }
  }
  emit(
    toasts.map((t) =>
      id === undefined || t.id === id ? { ...t, open: false } : t,
    ),
  );
}

// Shows one toast; at most one is held, so a new one replaces any other at once.
export function toast(input: ToastInput): {
  id: string;
  dismiss: () => void;
  update: (next: ToastInput) => void;
} {
  counter = (counter + 1) % Number.MAX_SAFE_INTEGER;
  const id = String(counter);
  for (const t of toasts) {
    const timer = closeTimers.get(t.id);
    if (timer) clearTimeout(timer);
    closeTimers.delete(t.id);
  }
  emit([{ ...input, id, open: true }]);
  closeTimers.set(
    id,
    setTimeout(() => dismiss(id), input.duration ?? DEFAULT_DURATION),
  );
  return {
    id,
    dismiss: () => dismiss(id),
    update: (next) =>
      emit(toasts.map((t) => (t.id === id ? { ...t, ...next } : t))),
  };
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useToast(): {
  toasts: Toast[];
  toast: typeof toast;
  dismiss: typeof dismiss;
} {
  const current = useSyncExternalStore(subscribe, () => toasts);
  return { toasts: current, toast, dismiss };
}

// Announces a failed command as a destructive toast with the back end's text.
export function toastError(title: string, error: unknown): void {
  toast({
    title,
    description: error instanceof Error ? error.message : String(error),
    variant: "destructive",
  });
}
