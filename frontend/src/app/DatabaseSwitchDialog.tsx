import { AlertTriangle } from "lucide-react";
import type { DropOfChosen, OtherDatabase, WriteElsewhere } from "../lib/commands";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Modal";

/** How a script that changes other databases is to be imported. */
export type SwitchAnswer = "cancel" | "chosen" | "as-written";

/** One line per database the script changes besides the chosen one. */
export function switchLines(others: OtherDatabase[]): string[] {
  return others.map((o) => `El script cambia de base de datos: ${o.database} (${o.changes.join(", ")}).`);
}

/** What the script does that the user is asked about before it runs. */
export interface SwitchFindings {
  others: OtherDatabase[];
  dropsChosen: DropOfChosen | null;
  writes?: WriteElsewhere[];
  reads?: { database: string }[];
}

/** Whether the script must be asked about at all. */
export function needsQuestion(findings: SwitchFindings): boolean {
  return (
    findings.others.length > 0 ||
    findings.dropsChosen !== null ||
    (findings.writes?.length ?? 0) > 0 ||
    (findings.reads?.length ?? 0) > 0
  );
}

/**
 * The question's lines, and whether "Importar en «…»" is offered: only when
 * the statements it leaves out name one other database, and the script does
 * not drop the chosen one (leaving out that drop would not keep what it
 * holds: the script goes on as if it were empty).
 */
export function switchQuestion(database: string, findings: SwitchFindings): { lines: string[]; offerChosen: boolean } {
  const lines: string[] = [];
  const drop = findings.dropsChosen;
  if (drop) {
    lines.push(
      drop.lost > 0
        ? `El script borra la base de datos «${database}» entera (DROP DATABASE, línea ${drop.line}) y no vuelve a crear ${drop.lost} de sus triggers, rutinas y eventos: se perderán.`
        : `El script borra la base de datos «${database}» entera (DROP DATABASE, línea ${drop.line}).`,
    );
  }
  const writes = findings.writes ?? [];
  const first = writes[0];
  if (first) {
    lines.push(`El script escribe en otras bases de datos: ${first.database} (sentencia ${first.statement}, línea ${first.line}).`);
  } else if (findings.others.length > 1) {
    lines.push(`El script trabaja con varias bases de datos: ${findings.others.map((o) => o.database).join(", ")}.`);
  }
  lines.push(...switchLines(findings.others));
  for (const w of writes.slice(1)) lines.push(`El script escribe en ${w.database} (sentencia ${w.statement}, línea ${w.line}).`);
  for (const r of findings.reads ?? []) lines.push(`El script lee de ${r.database}.`);
  return { lines, offerChosen: !drop && !first && findings.others.length <= 1 && needsQuestion(findings) };
}

/**
 * The question asked before a script that switches to, creates or drops
 * another database runs in the chosen one. Nothing has run while it is
 * open; Escape, a press outside and "Cancelar" leave it so.
 */
export function DatabaseSwitchDialog({
  database,
  findings,
  onAnswer,
}: {
  database: string;
  findings: SwitchFindings | null;
  onAnswer: (answer: SwitchAnswer) => void;
}) {
  const question = switchQuestion(database, findings ?? { others: [], dropsChosen: null });
  return (
    <Modal
      open={findings !== null}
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
          {question.lines.map((line) => (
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
        {question.offerChosen && (
          <Button variant="primary" onClick={() => onAnswer("chosen")}>
            Importar en «{database}»
          </Button>
        )}
        <Button variant="secondary" onClick={() => onAnswer("as-written")}>
          Ejecutar tal cual
        </Button>
      </div>
    </Modal>
  );
}
