import { useState } from "react";
import { Copy, KeyRound, Loader2, RefreshCw } from "lucide-react";
import { errorText } from "../../lib/bridge";
import type { ColumnInfo, ForeignKeyInfo, IndexInfo, TableOptions } from "../../lib/commands";
import { useRequestScope } from "../../lib/requestScope";
import { useToastStore } from "../../lib/toastStore";
import { ColumnDesigner } from "./designer/ColumnDesigner";
import { ForeignKeyList } from "./designer/ForeignKeyPanel";
import { IndexList } from "./designer/IndexPanel";
import { TableOptionsPanel } from "./designer/TableOptionsPanel";

type SubTab = "columns" | "indexes" | "foreign_keys" | "options" | "sql";

const SUB_TABS: readonly { id: SubTab; label: string; readOnly: boolean }[] = [
  { id: "columns", label: "Columnas", readOnly: true },
  { id: "indexes", label: "Índices", readOnly: false },
  { id: "foreign_keys", label: "Claves foráneas", readOnly: false },
  { id: "options", label: "Opciones", readOnly: false },
  { id: "sql", label: "CREATE", readOnly: true },
];

export interface TableStructureTabsProps {
  connectionId: string;
  database: string;
  table: string;
  columns: readonly ColumnInfo[];
  /** The table's default collation, when its statistics have been read. */
  tableCollation?: string;
  /** PostgreSQL and SQLite: the column list and the CREATE statement only. */
  readOnly: boolean;
  /** Reloads the table's column list and its current page. */
  onRefresh: () => Promise<void>;
}

/**
 * The table's structure in sub-tabs. It lives while the structure tab is
 * shown, so coming back starts again on the columns with empty lists; nothing
 * loads until a sub-tab or the refresh asks for it.
 */
export function TableStructureTabs({ connectionId, database, table, columns, tableCollation, readOnly, onRefresh }: TableStructureTabsProps) {
  const addToast = useToastStore((s) => s.addToast);
  const [active, setActive] = useState<SubTab>("columns");
  const [indexes, setIndexes] = useState<IndexInfo[]>([]);
  const [foreignKeys, setForeignKeys] = useState<ForeignKeyInfo[]>([]);
  const [options, setOptions] = useState<TableOptions | null>(null);
  const [ddl, setDdl] = useState("");
  const [loading, setLoading] = useState(false);

  // One scope per table shown: a sub-tab's answer that arrives after another
  // table opened, or after a newer read of the tabs, is dropped.
  const scope = useRequestScope(`${connectionId}\u0000${database}\u0000${table}`);
  const args = { connectionId, database, table };
  const loadTab = async (id: SubTab) => {
    const request = scope.begin("tab");
    setLoading(true);
    try {
      if (id === "indexes" || id === "columns") setIndexes(await request.invoke("list_indexes", args));
      else if (id === "foreign_keys") setForeignKeys(await request.invoke("list_foreign_keys", args));
      else if (id === "options") setOptions(await request.invoke("get_table_options", args));
      else setDdl(await request.invoke("get_table_ddl", args));
    } catch (e) {
      addToast(errorText(e), "error");
    } finally {
      setLoading(false);
    }
  };

  const choose = (id: SubTab) => {
    setActive(id);
    if (id !== "columns") void loadTab(id);
  };

  const refresh = async () => {
    await onRefresh();
    await loadTab(active);
  };

  const tabs = SUB_TABS.filter((t) => !readOnly || t.readOnly);

  return (
    <div className="flex h-full flex-col" data-testid="structure-tabs">
      <div className="flex items-center gap-1 border-b border-bg-border px-3 text-sm">
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={active === t.id}
            onClick={() => choose(t.id)}
            className={`px-2 py-1.5 ${active === t.id ? "border-b-2 border-accent-blue text-text-primary" : "text-text-muted hover:text-text-secondary"}`}
          >
            {t.label}
          </button>
        ))}
        <div className="flex-1" />
        <button
          type="button"
          title="Actualizar estructura"
          aria-label="Actualizar estructura"
          disabled={loading}
          onClick={() => void refresh()}
          className="p-1 text-text-secondary disabled:opacity-50"
        >
          <RefreshCw size={14} className={loading ? "animate-spin" : ""} />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {active === "columns" &&
          (readOnly ? (
            <ReadOnlyColumns columns={columns} />
          ) : (
            <ColumnDesigner
              connectionId={connectionId}
              database={database}
              table={table}
              columns={columns}
              tableCollation={tableCollation}
              onRefresh={refresh}
            />
          ))}
        {active === "indexes" && !readOnly && (
          <IndexList connectionId={connectionId} database={database} table={table} indexes={indexes} columns={columns} loading={loading} onRefresh={refresh} />
        )}
        {active === "foreign_keys" && !readOnly && (
          <ForeignKeyList
            connectionId={connectionId}
            database={database}
            table={table}
            foreignKeys={foreignKeys}
            columns={columns}
            loading={loading}
            onRefresh={refresh}
          />
        )}
        {active === "options" && !readOnly && (
          <TableOptionsPanel connectionId={connectionId} database={database} table={table} options={options} loading={loading} onRefresh={refresh} />
        )}
        {active === "sql" && <TableDdlView ddl={ddl} loading={loading} onReload={() => void loadTab("sql")} />}
      </div>
    </div>
  );
}

function ReadOnlyColumns({ columns }: { columns: readonly ColumnInfo[] }) {
  return (
    <table className="m-3 text-sm" data-testid="readonly-columns">
      <thead className="text-left text-text-secondary">
        <tr>
          <th className="px-3 py-1">Columna</th>
          <th className="px-3 py-1">Tipo</th>
          <th className="px-3 py-1">Null</th>
        </tr>
      </thead>
      <tbody>
        {columns.map((c) => (
          <tr key={c.name} className="border-t border-bg-border">
            <td className="px-3 py-1 font-mono">
              {c.name}
              {c.key === "PRI" && (
                // The page's fonts have no key glyph: the mark is drawn, and
                // the text stays for copies and screen readers.
                <>
                  <span className="sr-only"> 🔑</span>
                  <KeyRound aria-hidden="true" size={12} className="ml-1.5 inline-block align-[-1px] text-accent-yellow" data-key-mark="" />
                </>
              )}
            </td>
            <td className="px-3 py-1 font-mono text-text-secondary">{c.type}</td>
            <td className="px-3 py-1">{c.nullable ? "YES" : "NO"}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function TableDdlView({ ddl, loading, onReload }: { ddl: string; loading: boolean; onReload: () => void }) {
  const addToast = useToastStore((s) => s.addToast);
  if (loading && ddl === "") {
    return (
      <div className="flex justify-center p-6 text-text-muted">
        <Loader2 size={18} className="animate-spin" />
      </div>
    );
  }
  const copy = () => {
    const done = navigator.clipboard ? navigator.clipboard.writeText(ddl) : Promise.reject(new Error("no clipboard"));
    done.then(
      () => addToast("CREATE TABLE copiado al portapapeles", "success"),
      () => addToast("No se pudo copiar", "error"),
    );
  };
  return (
    <div className="flex flex-col gap-2 p-3" data-testid="ddl-view">
      <div className="flex gap-2 text-sm">
        <button type="button" disabled={ddl === ""} onClick={copy} className="flex items-center gap-1 rounded border border-bg-border px-2 py-0.5 disabled:opacity-50">
          <Copy size={12} /> Copiar
        </button>
        <button type="button" onClick={onReload} className="flex items-center gap-1 rounded border border-bg-border px-2 py-0.5">
          <RefreshCw size={12} /> Actualizar
        </button>
      </div>
      <pre data-testid="ddl-text" className="whitespace-pre-wrap break-all rounded border border-bg-border bg-bg-primary p-3 font-mono text-xs">
        {ddl === "" ? "—" : ddl}
      </pre>
    </div>
  );
}
