import { useEffect, useId, useState } from "react";
import { Loader2, Plus, Trash2 } from "lucide-react";
import { errorText } from "../../../lib/bridge";
import { invoke, type ColumnInfo, type ForeignKeyInfo } from "../../../lib/commands";
import { ask_confirm } from "../../../lib/confirmStore";
import { useSettingsStore } from "../../../lib/settingsStore";
import { useToastStore } from "../../../lib/toastStore";
import { Modal } from "../../../ui/Modal";
import { REFERENTIAL_ACTIONS, foreign_key_statement, q } from "./designerModel";
import { run_statements } from "./run";

interface ListProps {
  connectionId: string;
  database: string;
  table: string;
  foreignKeys: readonly ForeignKeyInfo[];
  columns: readonly ColumnInfo[];
  loading: boolean;
  onRefresh: () => Promise<void>;
}

export function ForeignKeyList({ connectionId, database, table, foreignKeys, columns, loading, onRefresh }: ListProps) {
  const addToast = useToastStore((s) => s.addToast);
  const [creating, setCreating] = useState(false);

  const remove = async (fk: ForeignKeyInfo) => {
    if (useSettingsStore.getState().confirmDestructive) {
      const yes = await ask_confirm({
        title: "Eliminar clave foránea",
        message: `Se eliminará la clave foránea "${fk.name}".`,
        confirmLabel: "Eliminar",
        variant: "danger",
      });
      if (!yes) return;
    }
    try {
      await run_statements(connectionId, database, [`ALTER TABLE ${q(table)} DROP FOREIGN KEY ${q(fk.name)}`]);
      addToast(`FK "${fk.name}" eliminada`, "success");
      await onRefresh();
    } catch (e) {
      addToast(errorText(e), "error");
    }
  };

  return (
    <div className="flex flex-col gap-2 p-3 text-sm" data-testid="fk-list">
      <div className="flex items-center gap-2">
        <span className="text-text-secondary">{foreignKeys.length} claves foráneas</span>
        <div className="flex-1" />
        <button type="button" className="flex items-center gap-1 rounded border border-bg-border px-2 py-0.5" onClick={() => setCreating(true)}>
          <Plus size={12} /> Añadir FK
        </button>
      </div>
      {loading && foreignKeys.length === 0 ? (
        <Loader2 size={16} className="animate-spin text-text-muted" />
      ) : foreignKeys.length === 0 ? (
        <div className="text-text-muted">Sin claves foráneas en esta tabla</div>
      ) : (
        <table className="text-left">
          <thead className="text-xs text-text-secondary">
            <tr>
              <th className="px-2">Nombre</th>
              <th className="px-2">Columnas</th>
              <th className="px-2">Referencia</th>
              <th className="px-2">ON UPDATE</th>
              <th className="px-2">ON DELETE</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {foreignKeys.map((fk) => (
              <tr key={fk.name} data-fk={fk.name} className="border-t border-bg-border">
                <td className="px-2 font-mono">{fk.name}</td>
                <td className="px-2 font-mono">{fk.columns.join(", ")}</td>
                <td className="px-2 font-mono">
                  {fk.referenced_table} ({fk.referenced_columns.join(", ")})
                </td>
                <td className="px-2">{fk.on_update}</td>
                <td className="px-2">{fk.on_delete}</td>
                <td className="px-2">
                  <button type="button" title="Eliminar" aria-label="Eliminar" onClick={() => void remove(fk)}>
                    <Trash2 size={12} className="text-accent-red" />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {creating && (
        <ForeignKeyEditor
          connectionId={connectionId}
          database={database}
          table={table}
          columns={columns}
          onClose={() => setCreating(false)}
          onRefresh={onRefresh}
        />
      )}
    </div>
  );
}

function Chips({ names, chosen, onToggle }: { names: readonly string[]; chosen: readonly string[]; onToggle: (n: string) => void }) {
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

const toggled = (list: readonly string[], n: string) => (list.includes(n) ? list.filter((x) => x !== n) : [...list, n]);

function ForeignKeyEditor({
  connectionId,
  database,
  table,
  columns,
  onClose,
  onRefresh,
}: {
  connectionId: string;
  database: string;
  table: string;
  columns: readonly ColumnInfo[];
  onClose: () => void;
  onRefresh: () => Promise<void>;
}) {
  const addToast = useToastStore((s) => s.addToast);
  const titleId = useId();
  const [name, setName] = useState(`fk_${table}_1`);
  const [local, setLocal] = useState<string[]>([]);
  const [tables, setTables] = useState<string[]>([]);
  const [refTable, setRefTable] = useState("");
  const [refColumns, setRefColumns] = useState<string[]>([]);
  const [refChosen, setRefChosen] = useState<string[]>([]);
  const [onUpdate, setOnUpdate] = useState("RESTRICT");
  const [onDelete, setOnDelete] = useState("RESTRICT");
  const [showSql, setShowSql] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    invoke("list_tables", { connectionId, database }).then(setTables, () => setTables([]));
  }, [connectionId, database]);

  const chooseTable = (t: string) => {
    setRefTable(t);
    setRefChosen([]);
    setRefColumns([]);
    if (t === "") return;
    invoke("list_columns", { connectionId, database, table: t }).then(
      (cs) => setRefColumns(cs.map((c) => c.name)),
      () => setRefColumns([]),
    );
  };

  const sql = foreign_key_statement(table, name, local, refTable, refChosen, onUpdate, onDelete);

  const save = async () => {
    if (local.length === 0 || refTable === "" || refChosen.length === 0) {
      addToast("Completa columnas locales, tabla y columnas referenciadas", "error");
      return;
    }
    if (local.length !== refChosen.length) {
      addToast("Debe haber el mismo número de columnas local y referenciada", "error");
      return;
    }
    setSaving(true);
    try {
      await run_statements(connectionId, database, [sql]);
      addToast("Clave foránea creada", "success");
      await onRefresh();
      onClose();
    } catch (e) {
      addToast(errorText(e), "error");
    } finally {
      setSaving(false);
    }
  };

  const select = "rounded border border-bg-border bg-bg-primary px-1";
  return (
    <Modal open onClose={onClose} labelledBy={titleId} layer="dialog" box="plain" className="w-[34rem]">
      <h2 id={titleId} className="mb-3 font-medium">
        Nueva clave foránea
      </h2>
      <div className="flex flex-col gap-2 text-sm">
        <label className="flex flex-col gap-0.5">
          Nombre constraint
          <input aria-label="Nombre constraint" className={`${select} font-mono`} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <div>
          Columnas de esta tabla
          <Chips names={columns.map((c) => c.name)} chosen={local} onToggle={(n) => setLocal(toggled(local, n))} />
        </div>
        <label className="flex flex-col gap-0.5">
          Tabla referenciada
          <select aria-label="Tabla referenciada" className={select} value={refTable} onChange={(e) => chooseTable(e.target.value)}>
            <option value="">Seleccionar…</option>
            {tables.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <div>
          Columnas referenciadas
          <Chips names={refColumns} chosen={refChosen} onToggle={(n) => setRefChosen(toggled(refChosen, n))} />
        </div>
        <div className="flex gap-3">
          <label className="flex flex-col gap-0.5">
            ON UPDATE
            <select aria-label="ON UPDATE" className={select} value={onUpdate} onChange={(e) => setOnUpdate(e.target.value)}>
              {REFERENTIAL_ACTIONS.map((a) => (
                <option key={a}>{a}</option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-0.5">
            ON DELETE
            <select aria-label="ON DELETE" className={select} value={onDelete} onChange={(e) => setOnDelete(e.target.value)}>
              {REFERENTIAL_ACTIONS.map((a) => (
                <option key={a}>{a}</option>
              ))}
            </select>
          </label>
        </div>
        <button type="button" className="self-start text-xs text-accent-blue" onClick={() => setShowSql((v) => !v)}>
          {showSql ? "Ocultar" : "Ver"} SQL
        </button>
        {showSql && <pre className="whitespace-pre-wrap break-all rounded bg-bg-primary p-2 font-mono text-xs">{sql}</pre>}
        <div className="mt-2 flex justify-end gap-2">
          <button type="button" className="rounded border border-bg-border px-3 py-1" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="rounded bg-accent-blue px-3 py-1 text-white disabled:opacity-50" disabled={saving} onClick={() => void save()}>
            {saving ? "Guardando…" : "Guardar"}
          </button>
        </div>
      </div>
    </Modal>
  );
}
