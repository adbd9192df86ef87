import { useId, useState } from "react";
import { Loader2, Pencil } from "lucide-react";
import type { ColumnInfo, IndexInfo } from "../../../lib/commands";
import { useRequestScope } from "../../../lib/requestScope";
import { useToastStore } from "../../../lib/toastStore";
import { Modal } from "../../../ui/Modal";
import {
  hidden_index_word,
  index_kept,
  index_parts,
  index_statement,
  keep_line_ends,
  lf_breaks,
  part_label,
  q,
  type IndexKind,
} from "./designerModel";
import { useFlavour } from "./flavour";
import { Chips, DropButton, EditorFoot, ListHead, StructureTable, drop_after_confirm, toggled, useStatementSave } from "./parts";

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
  const [editing, setEditing] = useState<IndexInfo | "new" | null>(null);

  const remove = (ix: IndexInfo) =>
    drop_after_confirm(
      { connectionId, database, onRefresh },
      {
        title: "Eliminar índice",
        message: `Se eliminará el índice "${ix.name}".`,
        statement: `ALTER TABLE ${q(table)} DROP INDEX ${q(ix.name)}`,
        done: `Índice "${ix.name}" eliminado`,
      },
    );

  return (
    <div className="flex flex-col gap-2 p-3 text-sm" data-testid="index-list">
      <ListHead summary={`${indexes.length} índices`} addLabel="Añadir índice" onAdd={() => setEditing("new")} />
      {loading && indexes.length === 0 ? (
        <Loader2 size={16} className="animate-spin text-text-muted" />
      ) : (
        <StructureTable headers={["Nombre", "Tipo", "Columnas", "Único", "Comentario"]}>
          {indexes.map((ix) => (
            <tr key={ix.name} data-index={ix.name} className="border-t border-bg-border" onDoubleClick={() => setEditing(ix)}>
              <td className="px-2 font-mono">{ix.name}</td>
              <td className="px-2">
                <span className="rounded bg-bg-tertiary px-1 text-xs">{badge(ix)}</span>
                {ix.visible === false && (
                  <span className="ml-1 rounded bg-bg-tertiary px-1 text-xs text-text-muted" title="El optimizador no usa este índice">
                    oculto
                  </span>
                )}
              </td>
              <td className="px-2 font-mono">{parts_text(ix)}</td>
              <td className="px-2">{ix.unique ? "Sí" : "No"}</td>
              <td className="whitespace-pre-wrap px-2 text-text-secondary">{ix.comment || "—"}</td>
              <td className="px-2">
                {/* The primary key can be edited (its comment, its columns), not dropped from here. */}
                <span className="flex gap-1">
                  <button type="button" title="Editar" aria-label="Editar" onClick={() => setEditing(ix)}>
                    <Pencil size={12} />
                  </button>
                  {ix.name !== "PRIMARY" && <DropButton onClick={() => void remove(ix)} />}
                </span>
              </td>
            </tr>
          ))}
        </StructureTable>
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

/** The index's columns with their prefixes and orders: a DESC, body(20). */
function parts_text(ix: IndexInfo): string {
  const parts = index_parts(ix);
  return ix.columns.map((c) => part_label(c, parts.get(c))).join(", ");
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
  const { saving, apply } = useStatementSave({ connectionId, database, onRefresh }, onClose);
  // What the editor does not change stays as the server has it: each
  // column's prefix and order, the method its definition names, and an
  // index hidden from the optimizer.
  const hiddenIndex = index?.visible === false;
  const flavour = useFlavour(useRequestScope(JSON.stringify([connectionId, database, table])), connectionId, database);
  const kept = index_kept(index, kind, hiddenIndex && flavour !== null ? hidden_index_word(flavour) : "");
  const { parts, hidden } = kept;

  const sql = index_statement(table, kind, name, chosen, comment, index?.name ?? null, kept);

  const save = async () => {
    if (hiddenIndex && flavour === null) return;
    if (chosen.length === 0) {
      addToast("Selecciona al menos una columna", "error");
      return;
    }
    if (!index && kind !== "PRIMARY" && name.trim() === "") {
      addToast("Nombre del índice obligatorio", "error");
      return;
    }
    await apply(sql, index ? "Índice actualizado" : "Índice creado");
  };

  const kinds: { id: IndexKind; label: string }[] = [
    { id: "INDEX", label: "INDEX" },
    { id: "UNIQUE", label: "UNIQUE" },
    { id: "FULLTEXT", label: "FULLTEXT" },
    { id: "SPATIAL", label: "SPATIAL" },
    ...(index && index.name !== "PRIMARY" ? [] : [{ id: "PRIMARY" as const, label: "PRIMARY KEY" }]),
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
          <Chips names={columns.map((c) => c.name)} chosen={chosen} onToggle={(n) => setChosen((cs) => toggled(cs, n))} />
          {chosen.length > 0 && (
            <div className="mt-1 text-xs text-text-secondary" data-testid="index-parts">
              Orden: {chosen.map((c) => part_label(c, parts.get(c))).join(" → ")}
            </div>
          )}
          {hiddenIndex && (
            <div className="mt-1 text-xs text-text-secondary" data-testid="index-hidden">
              Oculto al optimizador{hidden !== "" ? ` (${hidden})` : ""}: se conserva
            </div>
          )}
        </div>
        <label className="flex flex-col gap-0.5">
          Comentario
          <textarea
            aria-label="Comentario"
            rows={Math.min(4, Math.max(2, lf_breaks(comment).split("\n").length))}
            className="rounded border border-bg-border bg-bg-primary px-1"
            value={lf_breaks(comment)}
            onChange={(e) => setComment(keep_line_ends(index?.comment ?? "", e.target.value))}
          />
        </label>
        <EditorFoot
          sql={sql}
          saving={saving}
          saveLabel={index ? "Aplicar cambios" : "Crear índice"}
          onClose={onClose}
          onSave={() => void save()}
        />
      </div>
    </Modal>
  );
}
