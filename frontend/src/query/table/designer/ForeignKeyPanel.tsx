import { useEffect, useId, useState } from "react";
import { Loader2 } from "lucide-react";
import type { ColumnInfo, ForeignKeyInfo } from "../../../lib/commands";
import { useRequestScope } from "../../../lib/requestScope";
import { useToastStore } from "../../../lib/toastStore";
import { Modal } from "../../../ui/Modal";
import { REFERENTIAL_ACTIONS, foreign_key_statement, q } from "./designerModel";
import { Chips, DropButton, EditorFoot, ListHead, StructureTable, drop_after_confirm, toggled, useStatementSave } from "./parts";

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
  const [creating, setCreating] = useState(false);

  const remove = (fk: ForeignKeyInfo) =>
    drop_after_confirm(
      { connectionId, database, onRefresh },
      {
        title: "Eliminar clave foránea",
        message: `Se eliminará la clave foránea "${fk.name}".`,
        statement: `ALTER TABLE ${q(table)} DROP FOREIGN KEY ${q(fk.name)}`,
        done: `FK "${fk.name}" eliminada`,
      },
    );

  return (
    <div className="flex flex-col gap-2 p-3 text-sm" data-testid="fk-list">
      <ListHead summary={`${foreignKeys.length} claves foráneas`} addLabel="Añadir FK" onAdd={() => setCreating(true)} />
      {loading && foreignKeys.length === 0 ? (
        <Loader2 size={16} className="animate-spin text-text-muted" />
      ) : foreignKeys.length === 0 ? (
        <div className="text-text-muted">Sin claves foráneas en esta tabla</div>
      ) : (
        <StructureTable headers={["Nombre", "Columnas", "Referencia", "ON UPDATE", "ON DELETE"]}>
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
                <DropButton onClick={() => void remove(fk)} />
              </td>
            </tr>
          ))}
        </StructureTable>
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
  const { saving, apply } = useStatementSave({ connectionId, database, onRefresh }, onClose);

  // One scope for this opening of the dialog; the referenced columns' reads
  // share a lane, so that only the table chosen last fills them.
  const scope = useRequestScope(JSON.stringify([connectionId, database, table]));
  useEffect(() => {
    scope.begin("tables").invoke("list_tables", { connectionId, database }).then(setTables, () => setTables([]));
  }, [scope, connectionId, database]);

  const chooseTable = (t: string) => {
    setRefTable(t);
    setRefChosen([]);
    setRefColumns([]);
    const request = scope.begin("referenced columns");
    if (t === "") return;
    request.invoke("list_columns", { connectionId, database, table: t }).then(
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
    await apply(sql, "Clave foránea creada");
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
        <EditorFoot sql={sql} saving={saving} saveLabel="Guardar" onClose={onClose} onSave={() => void save()} />
      </div>
    </Modal>
  );
}
