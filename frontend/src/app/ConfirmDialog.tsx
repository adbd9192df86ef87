import { useEffect, useRef, useState } from "react";
import { AlertTriangle, HelpCircle, X } from "lucide-react";
import { requiredText, typedTextMatches, useConfirmStore } from "../lib/confirmStore";

export function ConfirmDialog() {
  const open = useConfirmStore((s) => s.open);
  const options = useConfirmStore((s) => s.options);
  const respond = useConfirmStore((s) => s.respond);
  const [typed, setTyped] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  const need = requiredText(options);
  const matches = typedTextMatches(options, typed);
  const danger = options?.variant === "danger";

  useEffect(() => {
    if (!open) return;
    setTyped("");
    // Focus after the dialog is drawn.
    const t = setTimeout(() => (need !== null ? inputRef.current : confirmRef.current)?.focus(), 0);
    return () => clearTimeout(t);
  }, [open, options, need]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        respond(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, respond]);

  if (!open || !options) return null;
  const title = options.title ?? "¿Confirmar?";
  const Icon = danger ? AlertTriangle : HelpCircle;

  return (
    <div
      className="anim-fade-in fixed inset-0 z-[70] flex items-center justify-center bg-black/55 backdrop-blur-[2px]"
      onMouseDown={(e) => e.target === e.currentTarget && respond(false)}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        className="anim-zoom-in w-[min(384px,calc(100vw-32px))] rounded-lg border border-bg-border bg-bg-secondary p-4 shadow-2xl shadow-black/50"
      >
        <div className="flex items-start gap-3">
          <span
            className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-full ${
              danger ? "bg-accent-red/15 text-accent-red" : "bg-accent-blue/15 text-accent-blue"
            }`}
          >
            <Icon size={16} />
          </span>
          <div className="min-w-0 flex-1">
            <h2 id="confirm-title" className="text-[13px] font-semibold text-text-primary">
              {title}
            </h2>
            {options.message && (
              <p className="mt-1 whitespace-pre-wrap break-words text-[12px] text-text-secondary">{options.message}</p>
            )}
          </div>
          <button
            type="button"
            aria-label="Cerrar"
            title="Cerrar"
            onClick={() => respond(false)}
            className="rounded p-0.5 text-text-muted hover:bg-bg-hover hover:text-text-primary"
          >
            <X size={14} />
          </button>
        </div>
        {need !== null && (
          <label className="mt-3 block text-[12px] text-text-secondary">
            Escribe <span className="font-mono text-text-primary">{need}</span> para confirmar
            <input
              ref={inputRef}
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && matches) {
                  e.preventDefault();
                  respond(true);
                }
              }}
              autoComplete="off"
              spellCheck={false}
              className="mt-1.5 w-full select-text rounded border border-bg-border bg-bg-tertiary px-2 py-1.5 font-mono text-[12px] text-text-primary outline-none focus:border-accent-blue"
            />
          </label>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <button
            type="button"
            onClick={() => respond(false)}
            className="rounded px-3 py-1.5 text-[12px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
          >
            {options.cancelLabel ?? "Cancelar"}
          </button>
          <button
            ref={confirmRef}
            type="button"
            disabled={!matches}
            onClick={() => respond(true)}
            className={`rounded px-3 py-1.5 text-[12px] font-medium text-white disabled:cursor-not-allowed disabled:opacity-40 ${
              danger ? "bg-accent-red hover:bg-accent-red/90" : "bg-accent-blue hover:bg-accent-blue/90"
            }`}
          >
            {options.confirmLabel ?? "Confirmar"}
          </button>
        </div>
      </div>
    </div>
  );
}
