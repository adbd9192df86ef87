import { useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { AlertTriangle, ChevronDown, ChevronLeft, ChevronRight, RefreshCw } from "lucide-react";
import { errorText } from "../../lib/bridge";
import { invoke, type ColumnInfo, type ForeignKeyInfo, type QueryResult, type TableStats } from "../../lib/commands";
import { ask_confirm } from "../../lib/confirmStore";
import { useConnectionStore } from "../../lib/connectionStore";
import { engine_of } from "../../lib/engines";
import { format_bytes } from "../../lib/format";
import { useFrameStore } from "../../lib/frameStore";
import { run_query_with_timeout } from "../../lib/queryRunner";
import { build_delete_sql, build_insert_sql, build_update_sql, type Cell, type ValueKind } from "../../lib/rowSql";
import { useSettingsStore } from "../../lib/settingsStore";
import { useToastStore } from "../../lib/toastStore";
import { DataGrid } from "../grid/DataGrid";
import { TableStructureTabs } from "./TableStructureTabs";
import {
  PAGE_SIZES,
  count_sql,
  describe_key,
  is_binary_column,
  key_after_edit,
  key_of_row,
  key_problem,
  page_count,
  page_sql,
  primary_keys_of,
  push_undo,
  row_has_binary,
  typed_value,
  type UndoEntry,
} from "./tableRows";

interface Loaded {
  /** The table the page was read from. */
  of: string;
  result: QueryResult;
  columns: ColumnInfo[];
}

const NO_COLUMNS: ColumnInfo[] = [];
const NO_ROWS: Cell[][] = [];
const NO_KEYS: ForeignKeyInfo[] = [];

const NO_ROW_TEXT = "Ninguna fila afectada";

export function TableView({ connectionId, database, table }: { connectionId: string; database: string; table: string }) {
  const dbType = useConnectionStore((s) => s.connections.find((c) => c.id === connectionId)?.db_type);
  const engine = engine_of(dbType);
  const addToast = useToastStore((s) => s.addToast);
  const openDatabase = useFrameStore((s) => s.openDatabase);
  const defaultRowLimit = useSettingsStore((s) => s.defaultRowLimit);
  const warnAboveRows = useSettingsStore((s) => s.warnAboveRows);

  const of = JSON.stringify([connectionId, database, table]);
  const [tab, setTab] = useState<"data" | "structure">("data");
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [pageSize, setPageSize] = useState(defaultRowLimit);
  const [total, setTotal] = useState<number | null>(null);
  const [stats, setStats] = useState<{ of: string; stats: TableStats } | null>(null);
  const [foreignKeys, setForeignKeys] = useState<{ of: string; keys: ForeignKeyInfo[] } | null>(null);
  const [sizeMenu, setSizeMenu] = useState(false);
  const undoStack = useRef<UndoEntry[]>([]);
  const undoRunning = useRef(false);
  // Each load is numbered; only the newest one started may show its answer.
  const loadSeq = useRef(0);
  // The table's columns from its last load, for the key order of the next page.
  const knownColumns = useRef<{ of: string; columns: ColumnInfo[] } | null>(null);

  // A changed row limit applies to the next load; nothing reloads for it.
  const [seenLimit, setSeenLimit] = useState(defaultRowLimit);
  if (seenLimit !== defaultRowLimit) {
    setSeenLimit(defaultRowLimit);
    setPageSize(defaultRowLimit);
  }

  const current = loaded?.of === of ? loaded : null;
  const columns = current?.columns ?? NO_COLUMNS;
  const columnNames = useMemo(
    () => (current?.result.columns.length ? current.result.columns : columns.map((c) => c.name)),
    [current, columns],
  );
  const primaryKeys = useMemo(() => primary_keys_of(columns), [columns]);
  const problem = columns.length > 0 ? key_problem(primaryKeys, columnNames, engine, columns) : null;
  const editable = primaryKeys.length > 0 && problem === null;

  // Sets nothing before its first answer, so that opening a table can start it from an effect.
  const fetchPage = async (p: number, size: number) => {
    const seq = ++loadSeq.current;
    const mine = () => seq === loadSeq.current;
    const known = knownColumns.current?.of === of ? knownColumns.current.columns : null;
    const pageOf = (cols: readonly ColumnInfo[]) =>
      invoke("execute_query", { connectionId, database, sql: page_sql(table, engine, primary_keys_of(cols), p, size) });
    try {
      const columnsCall = invoke("list_columns", { connectionId, database, table });
      // A table seen before is paged by its key at once; a new one waits for
      // its column list to know the key.
      const rowsCall = known ? pageOf(known) : columnsCall.then(pageOf);
      const countCall = p === 0 ? invoke("execute_query", { connectionId, database, sql: count_sql(table, engine) }) : null;
      const [cols, result, count] = await Promise.all([columnsCall, rowsCall, countCall]);
      if (!mine()) return;
      knownColumns.current = { of, columns: cols };
      setLoaded({ of, result, columns: cols });
      if (count) {
        const n = Number(count.rows[0]?.[0] ?? 0) || 0;
        setTotal(n);
        if (n > useSettingsStore.getState().warnAboveRows) {
          addToast(`Esta tabla tiene ${n.toLocaleString()} registros. El límite actual es ${size}. Aumentar puede causar lag.`, "info");
        }
      }
    } catch (e) {
      if (mine()) setLoadError(errorText(e));
    } finally {
      if (mine()) setLoading(false);
    }
  };

  const load = (p: number, size: number) => {
    setLoading(true);
    setLoadError(null);
    return fetchPage(p, size);
  };

  const loadStats = () => {
    invoke("get_table_stats", { connectionId, database, table }).then(
      (s) => setStats({ of, stats: s }),
      () => setStats(null),
    );
  };

  // Opening a table starts it afresh.
  const [openedOf, setOpenedOf] = useState<string | null>(null);
  if (openedOf !== of) {
    setOpenedOf(of);
    setTab("data");
    setPage(0);
    setTotal(null);
    setStats(null);
    setForeignKeys(null);
    setLoading(true);
    setLoadError(null);
  }
  const open = useEffectEvent(() => {
    undoStack.current = [];
    loadStats();
    invoke("list_foreign_keys", { connectionId, database, table }).then(
      (keys) => setForeignKeys({ of, keys }),
      () => setForeignKeys({ of, keys: [] }),
    );
    void fetchPage(0, pageSize);
  });
  useEffect(() => {
    open();
  }, [of]);

  const reload = () => void load(page, pageSize);

  const runStatement = async (sql: string) => {
    return run_query_with_timeout({ connectionId, database, sql }, useSettingsStore.getState().queryTimeout);
  };

  const pushUndo = (entry: UndoEntry) => {
    undoStack.current = push_undo(undoStack.current, entry);
  };

  const keysFor = (row: readonly Cell[]) => key_of_row(primaryKeys, columnNames, row, engine, columns);

  const onDeleteRow = async (row: readonly Cell[]) => {
    if (primaryKeys.length === 0) {
      addToast("No se puede eliminar: la tabla no tiene clave primaria", "error");
      return;
    }
    const key = keysFor(row);
    if (!key.ok) {
      addToast(key.error, "error");
      return;
    }
    if (useSettingsStore.getState().confirmDestructive) {
      const yes = await ask_confirm({
        title: "Eliminar fila",
        message: `Se eliminará la fila donde ${describe_key(key.keys)}.`,
        confirmLabel: "Eliminar",
        variant: "danger",
      });
      if (!yes) return;
    }
    // Bytes shown as text cannot be inserted back: such a row has no undo.
    const inverse = row_has_binary(columnNames, row, engine, columns)
      ? null
      : build_insert_sql(table, columnNames, row, engine, columns, false, false);
    const sql = build_delete_sql(table, key.keys, engine, columns);
    if (!sql) return;
    try {
      const result = await runStatement(sql);
      if (result.rows_affected === 0) {
        addToast(NO_ROW_TEXT, "error");
      } else if (inverse) {
        pushUndo({ sql: inverse, label: "Eliminar fila" });
        addToast("Fila eliminada (Ctrl+Z para deshacer)", "success");
      } else {
        addToast("Fila eliminada", "success");
      }
      reload();
    } catch (e) {
      addToast(errorText(e), "error");
    }
  };

  const onUpdateCell = async (row: readonly Cell[], column: string, value: string, kind: ValueKind) => {
    if (primaryKeys.length === 0) {
      addToast("No se puede editar: la tabla no tiene clave primaria", "error");
      return;
    }
    if (is_binary_column(column, engine, columns) || row_has_binary([column], [row[columnNames.indexOf(column)] ?? null], engine, columns)) {
      addToast("No se puede editar una celda binaria", "error");
      return;
    }
    const key = keysFor(row);
    if (!key.ok) {
      addToast(key.error, "error");
      return;
    }
    const i = columnNames.indexOf(column);
    const old = i >= 0 ? (row[i] ?? null) : null;
    const written = kind === "typed" ? typed_value(value) : value;
    const keysAfter = key_after_edit(key.keys, column, written);
    const inverse = keysAfter ? build_update_sql(table, column, old, keysAfter, engine, columns, "exact") : null;
    const sql = build_update_sql(table, column, value, key.keys, engine, columns, kind);
    if (!sql) return;
    try {
      const result = await runStatement(sql);
      if (result.rows_affected === 0) {
        // MySQL counts only rows whose value changed: an equal value is no failure.
        addToast(NO_ROW_TEXT, engine === "mysql" ? "info" : "error");
      } else {
        if (inverse) pushUndo({ sql: inverse, label: "Editar celda" });
        addToast(inverse ? "Celda actualizada (Ctrl+Z para deshacer)" : "Celda actualizada", "success");
      }
      reload();
    } catch (e) {
      addToast(errorText(e), "error");
    }
  };

  const onExecuteSql = async (sql: string, undo?: UndoEntry) => {
    try {
      const result = await runStatement(sql);
      if (result.rows_affected === 0 && !result.is_select) {
        addToast(NO_ROW_TEXT, "error");
        reload();
        return false;
      }
      if (undo) pushUndo(undo);
      addToast(undo ? "Consulta ejecutada (Ctrl+Z para deshacer)" : "Consulta ejecutada", "success");
      reload();
      return true;
    } catch (e) {
      addToast(errorText(e), "error");
      return false;
    }
  };

  const undo = useEffectEvent(async () => {
    if (undoRunning.current) return;
    const entry = undoStack.current.at(-1);
    if (!entry) {
      addToast("Nada que deshacer", "info");
      return;
    }
    undoRunning.current = true;
    try {
      const result = await runStatement(entry.sql);
      const drop = () => {
        undoStack.current = undoStack.current.filter((e) => e !== entry);
      };
      if (result.rows_affected === 0) {
        // The row is gone or changed: the entry would block every older one.
        drop();
        addToast(NO_ROW_TEXT, "error");
      } else {
        drop();
        addToast(`Deshecho: ${entry.label}`, "success");
      }
      reload();
    } catch (e) {
      addToast(errorText(e), "error");
    } finally {
      undoRunning.current = false;
    }
  });

  useEffect(() => {
    if (tab !== "data") return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "z") return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
      e.preventDefault();
      void undo();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [tab]);

  const pages = page_count(total, pageSize);
  const goTo = (p: number) => {
    setPage(p);
    void load(p, pageSize);
  };
  const chooseSize = (n: number) => {
    setSizeMenu(false);
    setPageSize(n);
    setPage(0);
    void load(0, n);
  };
  const refresh = () => {
    loadStats();
    void load(page, pageSize);
  };
  const refreshStructure = async () => {
    await load(page, pageSize);
  };

  const shownStats = stats?.of === of ? stats.stats : null;
  const shownKeys = foreignKeys?.of === of ? foreignKeys.keys : NO_KEYS;
  const canDuplicate = (row: readonly Cell[]) => !row_has_binary(columnNames, row, engine, columns);

  return (
    <section data-screen="TableView" className="flex h-full w-full flex-col">
      <div className="flex items-center gap-2 border-b border-bg-border px-3 py-1.5 text-sm">
        <button
          type="button"
          title={`Ver tablas de ${database}`}
          className="text-text-muted hover:text-accent-blue hover:underline"
          onClick={() => openDatabase(connectionId, database)}
        >
          {database}
        </button>
        <ChevronRight size={14} className="text-text-muted" />
        <span className="font-medium text-text-primary" data-testid="table-name">
          {table}
        </span>
        <div className="flex-1" />
        <div className="relative">
          <button
            type="button"
            title="Límite de filas"
            data-testid="page-size"
            className={`flex items-center gap-1 rounded border border-bg-border px-2 py-0.5 ${pageSize >= warnAboveRows ? "text-accent-yellow" : "text-text-secondary"}`}
            onClick={() => setSizeMenu((v) => !v)}
          >
            {pageSize >= warnAboveRows && <AlertTriangle size={12} />}
            {pageSize.toLocaleString()}
            <ChevronDown size={12} />
          </button>
          {sizeMenu && (
            <ul role="menu" className="absolute right-0 z-30 mt-1 w-28 rounded border border-bg-border bg-bg-secondary py-1 shadow-lg">
              {PAGE_SIZES.map((n) => (
                <li key={n}>
                  <button
                    type="button"
                    role="menuitem"
                    className={`flex w-full items-center gap-1 px-2 py-0.5 text-left hover:bg-bg-hover ${n === pageSize ? "bg-bg-tertiary" : ""} ${n >= warnAboveRows ? "text-accent-yellow" : ""}`}
                    onClick={() => chooseSize(n)}
                  >
                    {n >= warnAboveRows && <AlertTriangle size={12} />}
                    {n.toLocaleString()}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        {pages !== null && pages > 1 && (
          <div className="flex items-center gap-1" data-testid="pager">
            <button type="button" aria-label="Página anterior" disabled={page === 0} onClick={() => goTo(page - 1)} className="disabled:opacity-40">
              <ChevronLeft size={14} />
            </button>
            <span>
              {page + 1} / {pages}
            </span>
            <button
              type="button"
              aria-label="Página siguiente"
              disabled={page >= pages - 1}
              onClick={() => goTo(page + 1)}
              className="disabled:opacity-40"
            >
              <ChevronRight size={14} />
            </button>
          </div>
        )}
        <button type="button" title="Actualizar" aria-label="Actualizar" onClick={refresh}>
          <RefreshCw size={14} className={loading ? "animate-spin" : ""} />
        </button>
      </div>
      <div className="flex items-center gap-3 border-b border-bg-border px-3 text-sm">
        <button
          type="button"
          role="tab"
          aria-selected={tab === "data"}
          className={`py-1.5 ${tab === "data" ? "border-b-2 border-accent-blue text-text-primary" : "text-text-muted"}`}
          onClick={() => setTab("data")}
        >
          Datos
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "structure"}
          className={`py-1.5 ${tab === "structure" ? "border-b-2 border-accent-blue text-text-primary" : "text-text-muted"}`}
          onClick={() => setTab("structure")}
        >
          Estructura{columns.length > 0 ? ` ${columns.length}` : ""}
        </button>
        <div className="flex-1" />
        {total !== null && <Chip label="Filas" value={total.toLocaleString()} />}
        {columns.length > 0 && <Chip label="Columnas" value={String(columns.length)} />}
        {shownStats && (
          <Chip
            label="Tamaño"
            value={format_bytes(shownStats.totalBytes)}
            title={`Datos ${format_bytes(shownStats.dataBytes)} · Índice ${format_bytes(shownStats.indexBytes)}`}
          />
        )}
      </div>
      {tab === "data" ? (
        <div className="flex min-h-0 flex-1 flex-col">
          {problem !== null && (
            <div role="status" className="border-b border-bg-border bg-accent-yellow/10 px-3 py-1 text-xs text-accent-yellow">
              {problem === "none"
                ? "Solo lectura: esta tabla no tiene clave primaria; no se pueden editar filas."
                : "Solo lectura: la clave primaria de esta tabla es binaria o no aparece en las filas leídas; no se pueden editar filas."}
            </div>
          )}
          {loadError !== null ? (
            <div role="alert" className="p-4 text-sm">
              <div className="font-medium text-accent-red">Error al cargar datos</div>
              <pre className="mt-1 whitespace-pre-wrap text-text-secondary">{loadError}</pre>
            </div>
          ) : (
            <div className="min-h-0 flex-1">
              <DataGrid
                connectionId={connectionId}
                database={database}
                table={table}
                engine={engine}
                columnTypes={columns}
                primaryKeys={primaryKeys}
                columns={columnNames}
                rows={current?.result.rows ?? NO_ROWS}
                foreignKeys={shownKeys}
                loading={loading && current === null}
                onReload={reload}
                onExecuteSql={onExecuteSql}
                onDeleteRow={editable ? (row) => void onDeleteRow(row) : undefined}
                onUpdateCell={editable ? (row, column, value, kind) => void onUpdateCell(row, column, value, kind) : undefined}
                canDuplicateRow={canDuplicate}
              />
            </div>
          )}
        </div>
      ) : (
        <div className="min-h-0 flex-1 overflow-auto">
          <TableStructureTabs
            connectionId={connectionId}
            database={database}
            table={table}
            columns={columns}
            tableCollation={shownStats?.collation || undefined}
            readOnly={engine !== "mysql"}
            onRefresh={refreshStructure}
          />
        </div>
      )}
    </section>
  );
}

function Chip({ label, value, title }: { label: string; value: string; title?: string }) {
  return (
    <span title={title} data-chip={label} className="rounded bg-bg-tertiary px-2 py-0.5 text-xs text-text-secondary">
      {label} <span className="text-text-primary">{value}</span>
    </span>
  );
}
