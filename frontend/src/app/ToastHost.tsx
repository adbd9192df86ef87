import { useEffect, useRef, useState } from "react";
import { AlertCircle, CheckCircle2, Copy, FolderOpen, Info, X } from "lucide-react";
import { invoke } from "../lib/commands";
import { TOAST_MS, useToastStore, type Toast } from "../lib/toastStore";

const LEAVE_MS = 200;

interface Shown {
  toast: Toast;
  leaving: boolean;
}

/** Keeps removed toasts on screen a moment longer so that they can slide out. */
function useLeavingToasts(toasts: Toast[]): Shown[] {
  const [shown, setShown] = useState<Shown[]>(() => toasts.map((toast) => ({ toast, leaving: false })));
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    setShown((prev) => {
      const live = new Set(toasts.map((t) => t.id));
      const next: Shown[] = prev.map((s) => (live.has(s.toast.id) ? { toast: s.toast, leaving: false } : { ...s, leaving: true }));
      const known = new Set(prev.map((s) => s.toast.id));
      for (const t of toasts) if (!known.has(t.id)) next.push({ toast: t, leaving: false });
      for (const s of next) {
        if (s.leaving && !timers.current.has(s.toast.id)) {
          const id = s.toast.id;
          timers.current.set(
            id,
            setTimeout(() => {
              timers.current.delete(id);
              setShown((cur) => cur.filter((c) => !(c.toast.id === id && c.leaving)));
            }, LEAVE_MS),
          );
        }
      }
      return next;
    });
  }, [toasts]);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending.values()) clearTimeout(t);
      pending.clear();
    };
  }, []);

  return shown;
}

export function ToastHost() {
  const toasts = useToastStore((s) => s.toasts);
  const shown = useLeavingToasts(toasts);
  return (
    <div
      className="pointer-events-none fixed bottom-4 right-4 z-[60] flex w-[min(448px,calc(100vw-32px))] flex-col items-stretch gap-2"
      aria-live="polite"
    >
      {shown.map((s) => (
        <ToastCard key={s.toast.id} toast={s.toast} leaving={s.leaving} />
      ))}
    </div>
  );
}

const LOOK = {
  success: { border: "border-accent-green/60", icon: CheckCircle2, iconClass: "text-accent-green", bar: "bg-accent-green/50" },
  error: { border: "border-accent-red/60", icon: AlertCircle, iconClass: "text-accent-red", bar: "bg-accent-red/50" },
  info: { border: "border-bg-border", icon: Info, iconClass: "text-accent-blue", bar: "bg-accent-blue/50" },
} as const;

function ToastCard({ toast, leaving }: { toast: Toast; leaving: boolean }) {
  const removeToast = useToastStore((s) => s.removeToast);
  const look = LOOK[toast.type] ?? LOOK.info;
  const Icon = look.icon;
  const duration = toast.durationMs || TOAST_MS;

  const { detailPath } = toast;

  const openFolder = (path: string) => {
    invoke("tessarond_open_folder", { filePath: path }).catch((e) => console.error("tessarond_open_folder:", e));
  };
  const copyPath = () => {
    try {
      navigator.clipboard.writeText(detailPath ?? "").catch((e) => console.error("clipboard:", e));
    } catch (e) {
      console.error("clipboard:", e);
    }
  };

  return (
    <div
      role={toast.type === "error" ? "alert" : "status"}
      data-toast-type={toast.type}
      className={`pointer-events-auto relative overflow-hidden rounded-lg border bg-bg-secondary shadow-xl shadow-black/40 ${look.border} ${
        leaving ? "anim-toast-out" : "anim-toast-in"
      }`}
    >
      <div className="flex items-start gap-2.5 px-3 py-2.5">
        <Icon size={16} className={`mt-px shrink-0 ${look.iconClass}`} />
        <div className="min-w-0 flex-1">
          <p className="whitespace-pre-wrap break-words text-[12px] font-medium text-text-primary" data-testid="toast-message">
            {toast.message}
          </p>
          {detailPath && (
            <>
              <p
                title={detailPath}
                className="mt-1 max-h-24 select-text overflow-auto break-all font-mono text-[10px] text-text-secondary"
              >
                {detailPath}
              </p>
              <div className="mt-2 flex items-center gap-1.5">
                <button
                  type="button"
                  onClick={() => openFolder(toast.actionPath ?? detailPath)}
                  className="flex items-center gap-1 rounded bg-bg-tertiary px-2 py-1 text-[11px] text-text-primary hover:bg-bg-hover"
                >
                  <FolderOpen size={12} />
                  {toast.actionLabel ?? "Abrir carpeta"}
                </button>
                <button
                  type="button"
                  title="Copiar ruta"
                  aria-label="Copiar ruta"
                  onClick={copyPath}
                  className="flex items-center rounded bg-bg-tertiary px-2 py-1 text-text-secondary hover:bg-bg-hover hover:text-text-primary"
                >
                  <Copy size={12} />
                </button>
              </div>
            </>
          )}
        </div>
        <button
          type="button"
          aria-label="Cerrar"
          onClick={() => removeToast(toast.id)}
          className="shrink-0 rounded p-0.5 text-text-muted hover:bg-bg-hover hover:text-text-primary"
        >
          <X size={13} />
        </button>
      </div>
      <div
        className={`toast-timer absolute bottom-0 left-0 h-0.5 w-full ${look.bar}`}
        style={{ animationDuration: `${duration}ms` }}
        aria-hidden="true"
      />
    </div>
  );
}
