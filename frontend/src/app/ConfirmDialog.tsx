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
  const cancelRef = useRef<HTMLButtonElement>(null);

  const need = requiredText(options);
  const matches = typedTextMatches(options, typed);
  const danger = options?.variant === "danger";

  // The caret starts in the text to type; else on the answer that loses
  // nothing when Enter is pressed by habit: cancel for a dangerous question.
  const focusCancel = need === null && danger;
  useEffect(() => {
    if (!open) return;
    // A new question replacing the one shown moves the caret again.
    const t = setTimeout(() => (need !== null ? inputRef.current : focusCancel ? cancelRef.current : confirmRef.current)?.focus(), 0);
    return () => clearTimeout(t);
  }, [open, options, need, focusCancel]);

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
            data-autofocus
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
        <Button ref={cancelRef} variant="ghost" data-autofocus={focusCancel || undefined} onClick={() => respond(false)}>
          {options.cancelLabel ?? "Cancelar"}
        </Button>
        <Button
          ref={confirmRef}
          variant={danger ? "danger" : "primary"}
          data-autofocus={(need === null && !danger) || undefined}
          disabled={!matches}
          onClick={() => respond(true)}
        >
          {options.confirmLabel ?? "Confirmar"}
        </Button>
      </div>
    </Modal>
  );
}
