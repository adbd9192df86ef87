import { useEffect, useRef, useState } from "react";
import { AlertTriangle, HelpCircle } from "lucide-react";
import { requiredText, typedTextMatches, useConfirmStore } from "../lib/confirmStore";
import { Button, CloseButton } from "../ui/Button";
import { Modal } from "../ui/Modal";
import { TextField } from "../ui/TextField";

export function ConfirmDialog() {
  const open = useConfirmStore((s) => s.open);
  const options = useConfirmStore((s) => s.options);
  const respond = useConfirmStore((s) => s.respond);
  const [typed, setTyped] = useState("");
  // Each question starts with nothing typed.
  const [typedFor, setTypedFor] = useState(options);
  if (typedFor !== options) {
    setTypedFor(options);
    setTyped("");
  }
  const inputRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  const need = requiredText(options);
  const matches = typedTextMatches(options, typed);
  const danger = options?.variant === "danger";

  useEffect(() => {
    if (!open) return;
    // Focus after the dialog is drawn.
    const t = setTimeout(() => (need !== null ? inputRef.current : confirmRef.current)?.focus(), 0);
    return () => clearTimeout(t);
  }, [open, options, need]);

  if (!open || !options) return null;
  const title = options.title ?? "¿Confirmar?";
  const Icon = danger ? AlertTriangle : HelpCircle;

  return (
    <Modal
      open={open}
      onClose={() => respond(false)}
      role="alertdialog"
      labelledBy="confirm-title"
      layer="confirm"
      dim="55"
      haze="slight"
      box="plain"
      className="w-[min(384px,calc(100vw-32px))]"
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
        <CloseButton size="plain" title="Cerrar" onClick={() => respond(false)} />
      </div>
      {need !== null && (
        <label className="mt-3 block text-[12px] text-text-secondary">
          Escribe <span className="font-mono text-text-primary">{need}</span> para confirmar
          <TextField
            ref={inputRef}
            mono
            value={typed}
            onChange={setTyped}
            onKeyDown={(e) => {
              if (e.key === "Enter" && matches) {
                e.preventDefault();
                respond(true);
              }
            }}
            className="mt-1.5"
          />
        </label>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <Button variant="ghost" onClick={() => respond(false)}>
          {options.cancelLabel ?? "Cancelar"}
        </Button>
        <Button ref={confirmRef} variant={danger ? "danger" : "primary"} disabled={!matches} onClick={() => respond(true)}>
          {options.confirmLabel ?? "Confirmar"}
        </Button>
      </div>
    </Modal>
  );
}
