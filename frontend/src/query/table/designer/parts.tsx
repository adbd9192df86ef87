import { useState, type ReactNode } from "react";
import { Plus, Trash2 } from "lucide-react";
import { errorText } from "../../../lib/bridge";
import { ask_confirm } from "../../../lib/confirmStore";
import { useSettingsStore } from "../../../lib/settingsStore";
import { useToastStore } from "../../../lib/toastStore";
import { run_statements } from "./run";

/** Where a structure statement runs, and how the structure on screen is read again after it. */
export interface StructurePlace {
  connectionId: string;
  database: string;
  onRefresh: () => Promise<void>;
}

/**
 * Drops a key or an index of the table: asks first when the settings want
 * destructive changes confirmed, then runs the statement and reloads the
 * structure; a failure is shown as a toast.
 */
export async function drop_after_confirm(
  { connectionId, database, onRefresh }: StructurePlace,
  { title, message, statement, done }: { title: string; message: string; statement: string; done: string },
): Promise<void> {
  const addToast = useToastStore.getState().addToast;
  if (useSettingsStore.getState().confirmDestructive) {
    const yes = await ask_confirm({ title, message, confirmLabel: "Eliminar", variant: "danger" });
    if (!yes) return;
  }
  try {
    await run_statements(connectionId, database, [statement]);
    addToast(done, "success");
    await onRefresh();
  } catch (e) {
    addToast(errorText(e), "error");
  }
}

/**
 * The saving state of an editor dialog and the run of its statement: on
 * success it says so, reloads the structure and closes the dialog; a failure
 * is shown and the dialog stays open with what the user typed.
 */
export function useStatementSave({ connectionId, database, onRefresh }: StructurePlace, onClose: () => void) {
  const [saving, setSaving] = useState(false);
  const apply = async (sql: string, done: string) => {
    const addToast = useToastStore.getState().addToast;
    setSaving(true);
    try {
      await run_statements(connectionId, database, [sql]);
      addToast(done, "success");
      await onRefresh();
      onClose();
    } catch (e) {
      addToast(errorText(e), "error");
    } finally {
      setSaving(false);
    }
  };
  return { saving, apply };
}

/** The head of a structure list: how many there are, and the button that adds one. */
export function ListHead({ summary, addLabel, onAdd }: { summary: string; addLabel: string; onAdd: () => void }) {
  return (
    <div className="flex items-center gap-2">
      <span className="text-text-secondary">{summary}</span>
      <div className="flex-1" />
      <button type="button" className="flex items-center gap-1 rounded border border-bg-border px-2 py-0.5" onClick={onAdd}>
        <Plus size={12} /> {addLabel}
      </button>
    </div>
  );
}

/** A structure list's table: its column heads, and a last one over the rows' buttons. */
export function StructureTable({ headers, children }: { headers: readonly string[]; children: ReactNode }) {
  return (
    <table className="text-left">
      <thead className="text-xs text-text-secondary">
        <tr>
          {headers.map((h) => (
            <th key={h} className="px-2">
              {h}
            </th>
          ))}
          <th />
        </tr>
      </thead>
      <tbody>{children}</tbody>
    </table>
  );
}

export function DropButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" title="Eliminar" aria-label="Eliminar" onClick={onClick}>
      <Trash2 size={12} className="text-accent-red" />
    </button>
  );
}

export const toggled = (list: readonly string[], n: string) => (list.includes(n) ? list.filter((x) => x !== n) : [...list, n]);

/** Column names to pick, in the order clicked; a chosen one is pressed. */
export function Chips({ names, chosen, onToggle }: { names: readonly string[]; chosen: readonly string[]; onToggle: (n: string) => void }) {
  return (
    <div className="mt-1 flex flex-wrap gap-1">
      {names.map((n) => (
        <button
          key={n}
          type="button"
          aria-pressed={chosen.includes(n)}
          className={`rounded border px-1.5 font-mono text-xs ${chosen.includes(n) ? "border-accent-blue bg-accent-blue/20" : "border-bg-border"}`}
          onClick={() => onToggle(n)}
        >
          {n}
        </button>
      ))}
    </div>
  );
}

/** The foot of an editor dialog: the statement it will run (shown on demand), Cancel and the save button. */
export function EditorFoot({
  sql,
  saving,
  saveLabel,
  onClose,
  onSave,
}: {
  sql: string;
  saving: boolean;
  saveLabel: string;
  onClose: () => void;
  onSave: () => void;
}) {
  const [showSql, setShowSql] = useState(false);
  return (
    <>
      <button type="button" className="self-start text-xs text-accent-blue" onClick={() => setShowSql((v) => !v)}>
        {showSql ? "Ocultar" : "Ver"} SQL
      </button>
      {showSql && <pre className="whitespace-pre-wrap break-all rounded bg-bg-primary p-2 font-mono text-xs">{sql}</pre>}
      <div className="mt-2 flex justify-end gap-2">
        <button type="button" className="rounded border border-bg-border px-3 py-1" onClick={onClose}>
          Cancelar
        </button>
        <button type="button" className="rounded bg-accent-blue-fill px-3 py-1 text-white disabled:opacity-50" disabled={saving} onClick={onSave}>
          {saving ? "Guardando…" : saveLabel}
        </button>
      </div>
    </>
  );
}
