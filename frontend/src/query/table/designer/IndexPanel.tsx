import { useId, useState } from "react";
import { Loader2, Pencil, Plus, Trash2 } from "lucide-react";
import { errorText } from "../../../lib/bridge";
import type { ColumnInfo, IndexInfo } from "../../../lib/commands";
import { ask_confirm } from "../../../lib/confirmStore";
import { useSettingsStore } from "../../../lib/settingsStore";
import { useToastStore } from "../../../lib/toastStore";
import { Modal } from "../../../ui/Modal";
import { index_statement, q, type IndexKind } from "./designerModel";
import { run_statements } from "./run";

interface ListProps {
  connectionId: string;
  database: string;
  table: string;
  indexes: readonly IndexInfo[];
  columns: readonly ColumnInfo[];
  loading: boolean;
  onRefresh: () => Promise<void>;
}

function badge(ix: IndexInfo): string {
  if (ix.name === "PRIMARY") return "PRIMARY KEY";
  if (ix.unique) return "UNIQUE";
  return ix.index_type || "INDEX";
}

export function IndexList({ connectionId, database, table, indexes, columns, loading, onRefresh }: ListProps) {
  const addToast = useToastStore((s) => s.addToast);
  const [editing, setEditing] = useState<IndexInfo | "new" | null>(null);

  const remove = async (ix: IndexInfo) => {
    if (useSettingsStore.getState().confirmDestructive) {
      const yes = await ask_confirm({
        title: "Eliminar índice",
        message: `Se eliminará el índice "${ix.name}".`,
        confirmLabel: "Eliminar",
        variant: "danger",
      });
      if (!yes) return;
    }
    try {
      await run_statements(connectionId, database, [`ALTER TABLE ${q(table)} DROP INDEX ${q(ix.name)}`]);
      addToast(`Índice "${ix.name}" eliminado`, "success");
      await onRefresh();
    } catch (e) {
      addToast(errorText(e), "error");
    }
  };

  return (
    <div className="flex flex-col gap-2 p-3 text-sm" data-testid="index-list">
      <div className="flex items-center gap-2">
        <span className="text-text-secondary">{indexes.length} índices</span>
        <div className="flex-1" />
        <button type="button" className="flex items-center gap-1 rounded border border-bg-border px-2 py-0.5" onClick={() => setEditing("new")}>
          <Plus size={12} /> Añadir índice
        </button>
      </div>
      {loading && indexes.length === 0 ? (
        <Loader2 size={16} className="animate-spin text-text-muted" />
      ) : (
        <table className="text-left">
          <thead className="text-xs text-text-secondary">
            <tr>
              <th className="px-2">Nombre</th>
              <th className="px-2">Tipo</th>
              <th className="px-2">Columnas</th>
              <th className="px-2">Único</th>
              <th className="px-2">Comentario</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {indexes.map((ix) => (
              <tr key={ix.name} data-index={ix.name} className="border-t border-bg-border" onDoubleClick={() => ix.name !== "PRIMARY" && setEditing(ix)}>
                <td className="px-2 font-mono">{ix.name}</td>
                <td className="px-2">
                  <span className="rounded bg-bg-tertiary px-1 text-xs">{badge(ix)}</span>
                </td>
                <td className="px-2 font-mono">{ix.columns.join(", ")}</td>
                <td className="px-2">{ix.unique ? "Sí" : "No"}</td>
                <td className="px-2 text-text-secondary">{ix.comment || "—"}</td>
                <td className="px-2">
                  {ix.name !== "PRIMARY" && (
                    <span className="flex gap-1">
                      <button type="button" title="Editar" aria-label="Editar" onClick={() => setEditing(ix)}>
                        <Pencil size={12} />
                      </button>
                      <button type="button" title="Eliminar" aria-label="Eliminar" onClick={() => void remove(ix)}>
                        <Trash2 size={12} className="text-accent-red" />
                      </button>
                    </span>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editing !== null && (
        <IndexEditor
          connectionId={connectionId}
          database={database}
          table={table}
          index={editing === "new" ? null : editing}
          columns={columns}
          onClose={() => setEditing(null)}
          onRefresh={onRefresh}
        />
      )}
    </div>
  );
}

function initialKind(ix: IndexInfo | null): IndexKind {
  if (!ix) return "INDEX";
  if (ix.name === "PRIMARY") return "PRIMARY";
  if (ix.unique) return "UNIQUE";
  const t = ix.index_type.toUpperCase();
  if (t === "FULLTEXT" || t === "SPATIAL") return t;
  return "INDEX";
}

function IndexEditor({
  connectionId,
  database,
  table,
  index,
  columns,
  onClose,
  onRefresh,
}: {
  connectionId: string;
  database: string;
  table: string;
  index: IndexInfo | null;
  columns: readonly ColumnInfo[];
  onClose: () => void;
  onRefresh: () => Promise<void>;
}) {
  const addToast = useToastStore((s) => s.addToast);
  const titleId = useId();
  const [name, setName] = useState(index?.name ?? `idx_${table}_1`);
  const [kind, setKind] = useState<IndexKind>(initialKind(index));
  const [chosen, setChosen] = useState<string[]>(index?.columns ?? []);
  const [comment, setComment] = useState(index?.comment ?? "");
  const [showSql, setShowSql] = useState(false);
  const [saving, setSaving] = useState(false);

  const sql = index_statement(table, kind, name, chosen, comment, index?.name ?? null);
  const toggle = (c: string) => setChosen((cs) => (cs.includes(c) ? cs.filter((x) => x !== c) : [...cs, c]));

  const save = async () => {
    if (chosen.length === 0) {
      addToast("Selecciona al menos una columna", "error");
      return;
    }
    if (!index && kind !== "PRIMARY" && name.trim() === "") {
      addToast("Nombre del índice obligatorio", "error");
      return;
    }
    setSaving(true);
    try {
      await run_statements(connectionId, database, [sql]);
      addToast(index ? "Índice actualizado" : "Índice creado", "success");
      await onRefresh();
      onClose();
    } catch (e) {
      addToast(errorText(e), "error");
    } finally {
      setSaving(false);
    }
  };

  const kinds: { id: IndexKind; label: string }[] = [
    { id: "INDEX", label: "INDEX" },
    { id: "UNIQUE", label: "UNIQUE" },
    { id: "FULLTEXT", label: "FULLTEXT" },
    { id: "SPATIAL", label: "SPATIAL" },
    ...(index ? [] : [{ id: "PRIMARY" as const, label: "PRIMARY KEY" }]),
  ];

  return (
    <Modal open onClose={onClose} labelledBy={titleId} layer="dialog" box="plain" className="w-[32rem]">
      <h2 id={titleId} className="mb-3 font-medium">
        {index ? `Índice: ${index.name}` : "Nuevo índice"}
      </h2>
      <div className="flex flex-col gap-2 text-sm">
        <label className="flex flex-col gap-0.5">
          Tipo
          <select aria-label="Tipo" className="rounded border border-bg-border bg-bg-primary px-1" value={kind} onChange={(e) => setKind(e.target.value as IndexKind)}>
            {kinds.map((k) => (
              <option key={k.id} value={k.id}>
                {k.label}
              </option>
            ))}
          </select>
        </label>
        {kind !== "PRIMARY" && (
          <label className="flex flex-col gap-0.5">
            Nombre
            <input aria-label="Nombre" className="rounded border border-bg-border bg-bg-primary px-1 font-mono" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
        )}
        <div>
          Columnas (orden)
          <div className="mt-1 flex flex-wrap gap-1">
            {columns.map((c) => (
              <button
                key={c.name}
                type="button"
                aria-pressed={chosen.includes(c.name)}
                className={`rounded border px-1.5 font-mono text-xs ${chosen.includes(c.name) ? "border-accent-blue bg-accent-blue/20" : "border-bg-border"}`}
                onClick={() => toggle(c.name)}
              >
                {c.name}
              </button>
            ))}
          </div>
          {chosen.length > 0 && <div className="mt-1 text-xs text-text-secondary">Orden: {chosen.join(" → ")}</div>}
        </div>
        <label className="flex flex-col gap-0.5">
          Comentario
          <input aria-label="Comentario" className="rounded border border-bg-border bg-bg-primary px-1" value={comment} onChange={(e) => setComment(e.target.value)} />
        </label>
        <button type="button" className="self-start text-xs text-accent-blue" onClick={() => setShowSql((v) => !v)}>
          {showSql ? "Ocultar" : "Ver"} SQL
        </button>
        {showSql && <pre className="whitespace-pre-wrap break-all rounded bg-bg-primary p-2 font-mono text-xs">{sql}</pre>}
        <div className="mt-2 flex justify-end gap-2">
          <button type="button" className="rounded border border-bg-border px-3 py-1" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="rounded bg-accent-blue px-3 py-1 text-white disabled:opacity-50" disabled={saving} onClick={() => void save()}>
            {saving ? "Guardando…" : index ? "Aplicar cambios" : "Crear índice"}
          </button>
        </div>
      </div>
    </Modal>
  );
}
