import { create } from "zustand";

export type ToastType = "success" | "error" | "info";

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  durationMs: number;
  detailPath?: string;
  actionLabel?: string;
  actionPath?: string;
}

export interface ToastState {
  toasts: Toast[];
  addToast: (message: string, type?: ToastType) => void;
  addDownloadToast: (path: string) => void;
  removeToast: (id: string) => void;
}

export const TOAST_MS = 4000;
export const DOWNLOAD_TOAST_MS = 12000;

// Removal timers live outside the state: they are not something to draw.
const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();

function newToastId(taken: readonly Toast[]): string {
  for (;;) {
    const id = Math.random().toString(36).slice(2, 10) || "0";
    if (!taken.some((t) => t.id === id)) return id;
  }
}

export const useToastStore = create<ToastState>()((set, get) => {
  const pushToast = (toast: Omit<Toast, "id">) => {
    const id = newToastId(get().toasts);
    set((s) => ({ toasts: [...s.toasts, { ...toast, id }] }));
    toastTimers.set(
      id,
      setTimeout(() => {
        toastTimers.delete(id);
        set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
      }, toast.durationMs),
    );
  };

  return {
    toasts: [],
    addToast: (message, type = "info") => pushToast({ message, type, durationMs: TOAST_MS }),
    addDownloadToast: (path) =>
      pushToast({
        message: "Backup descargado correctamente",
        type: "success",
        durationMs: DOWNLOAD_TOAST_MS,
        detailPath: path,
        actionLabel: "Abrir carpeta",
        actionPath: path,
      }),
    removeToast: (id) => {
      const timer = toastTimers.get(id);
      if (timer !== undefined) {
        clearTimeout(timer);
        toastTimers.delete(id);
      }
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    },
  };
});

/** Shorthand for code outside components. */
export function toast(message: string, type: ToastType = "info"): void {
  useToastStore.getState().addToast(message, type);
}
