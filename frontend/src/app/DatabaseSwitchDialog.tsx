import { AlertTriangle } from "lucide-react";
import type { OtherDatabase } from "../lib/commands";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Modal";

/** How a script that changes other databases is to be imported. */
export type SwitchAnswer = "cancel" | "chosen" | "as-written";

/** One line per database the script changes besides the chosen one. */
export function switchLines(others: OtherDatabase[]): string[] {
  return others.map((o) => `El script cambia de base de datos: ${o.database} (${o.changes.join(", ")}).`);
}

/**
 * The question asked before a script that switches to, creates or drops
 * another database runs in the chosen one. Nothing has run while it is
 * open; Escape, a press outside and "Cancelar" leave it so.
 */
export function DatabaseSwitchDialog({
  database,
  others,
  onAnswer,
}: {
  database: string;
  others: OtherDatabase[] | null;
  onAnswer: (answer: SwitchAnswer) => void;
}) {
  return (
    <Modal
      open={others !== null}
      onClose={() => onAnswer("cancel")}
      role="alertdialog"
      labelledBy="database-switch-lines"
      layer="confirm"
      dim="55"
      haze="slight"
      box="plain"
      className="w-[min(448px,calc(100vw-32px))]"
    >
      <div className="flex items-start gap-3">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent-yellow/15 text-accent-yellow">
          <AlertTriangle size={16} />
        </span>
        <div id="database-switch-lines" className="min-w-0 flex-1 text-[12px] text-text-primary">
          {switchLines(others ?? []).map((line) => (
            <p key={line} className="break-words">
              {line}
            </p>
          ))}
        </div>
      </div>
      <div className="mt-4 flex flex-wrap justify-end gap-2">
        <Button variant="ghost" data-autofocus onClick={() => onAnswer("cancel")}>
          Cancelar
        </Button>
        <Button variant="primary" onClick={() => onAnswer("chosen")}>
          Importar en «{database}»
        </Button>
        <Button variant="secondary" onClick={() => onAnswer("as-written")}>
          Ejecutar tal cual
        </Button>
      </div>
    </Modal>
  );
}
