import { useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { AlertTriangle, ChevronDown, ChevronLeft, ChevronRight, RefreshCw } from "lucide-react";
import { errorText } from "../../lib/bridge";
import type { ColumnInfo, ForeignKeyInfo, QueryResult, TableStats } from "../../lib/commands";
import { ask_confirm } from "../../lib/confirmStore";
import { useConnectionStore } from "../../lib/connectionStore";
import { engine_of } from "../../lib/engines";
import { format_bytes } from "../../lib/format";
import { useFrameStore } from "../../lib/frameStore";
import { run_query_with_timeout } from "../../lib/queryRunner";
import { useRequestScope, type Request } from "../../lib/requestScope";
import {
  build_delete_sql,
  build_duplicate,
  build_insert_sql,
  build_update_sql,
  type Cell,
  type KeyPair,
  type ValueKind,
} from "../../lib/rowSql";
import { first_warning, warned_text } from "../../lib/serverWarnings";
import { useSettingsStore } from "../../lib/settingsStore";
import { useToastStore } from "../../lib/toastStore";
import { DataGrid } from "../grid/DataGrid";
import { edit_outcome_text, edit_success_text, table_place_name, type TablePlace } from "./editToasts";
import { TableStructureTabs } from "./TableStructureTabs";
import {
  PAGE_SIZES,
  count_sql,
  describe_key,
  is_binary_column,
  key_after_edit,
  key_of_row,
  key_problem,
  lossy_text_columns,
  keyless_copy,
  page_count,
  page_read,
  pg_server_filled,
  pg_server_filled_sql,
  primary_keys_of,
  push_undo,
  row_has_binary,
  row_locator,
  sqlite_copy_by_key,
  sqlite_insert_with_literals,
  sqlite_text_bytes_sql,
  sqlite_text_literal,
  sqlite_update_with_literal,
  stored_row_sql,
  table_kind_sql,
  typed_value,
  with_server_filled,
  type UndoEntry,
} from "./tableRows";

interface Loaded {
  /** The table the page was read from. */
  of: string;
  result: QueryResult;
  /** Each row's locator cells, for a table without a key whose rows can be located. */
  locators: Cell[][] | null;
}

/** The undo history of one opening of a table; a late answer of an earlier opening goes to that opening's. */
interface History {
  entries: UndoEntry[];
}

const NO_COLUMNS: ColumnInfo[] = [];
const NO_ROWS: Cell[][] = [];
const NO_KEYS: ForeignKeyInfo[] = [];

const NO_ROW_TEXT = "Ninguna fila afectada";
const LOSSY_TEXT_REASON = "la fila tiene texto que no es UTF-8 válido";
const GONE_TEXT = "la fila ya no está";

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
  // The table's columns from its newest column list, kept apart from the
  // page: a page that fails (a key renamed meanwhile) still brings them.
  const [columnsOf, setColumnsOf] = useState<{ of: string; columns: ColumnInfo[] } | null>(null);
  // PostgreSQL: the columns the server fills in (sequences, identities, generated).
  const [filledOf, setFilledOf] = useState<{ of: string; marks: Map<string, string> } | null>(null);
  const [sizeMenu, setSizeMenu] = useState(false);
  const history = useRef<History>({ entries: [] });
  const undoRunning = useRef(false);
  // One scope per opening of a table: a page, a statistics read or an edit
  // answered after another table opened changes nothing on its screen.
  const scope = useRequestScope(of);
  const editLanes = useRef(0);
  // The table's columns from its last load, for the key order of the next page.
  const knownColumns = useRef<{ of: string; columns: ColumnInfo[] } | null>(null);

  // A changed row limit applies to the next load; nothing reloads for it.
  const [seenLimit, setSeenLimit] = useState(defaultRowLimit);
  if (seenLimit !== defaultRowLimit) {
    setSeenLimit(defaultRowLimit);
    setPageSize(defaultRowLimit);
  }

  const current = loaded?.of === of ? loaded : null;
  const listed = columnsOf?.of === of ? columnsOf.columns : NO_COLUMNS;
  const marks = filledOf?.of === of ? filledOf.marks : null;
  const columns = useMemo(() => with_server_filled(listed, marks), [listed, marks]);
  const columnNames = useMemo(
    () => (current?.result.columns.length ? current.result.columns : columns.map((c) => c.name)),
    [current, columns],
  );
  const primaryKeys = useMemo(() => primary_keys_of(columns), [columns]);
  const problem = columns.length > 0 ? key_problem(primaryKeys, columnNames, engine, columns) : null;
  const editable = primaryKeys.length > 0 && problem === null;

  // Sets nothing before its first answer, so that opening a table can start it from an effect.
  // `afterColumns`: page only once the column list has answered (after a
  // structure change, whose key may differ from the one known).
  // Only the newest load's answers count; an overtaken one settles never.
  const fetchPage = async (p: number, size: number, afterColumns = false) => {
    const request = scope.begin("page");
    const known = !afterColumns && knownColumns.current?.of === of ? knownColumns.current.columns : null;
    const pageOf = async (cols: readonly ColumnInfo[]) => {
      // A table without a key is paged with what finds each row again, when
      // it is one whose rows can be located (not a view).
      const kindSql = primary_keys_of(cols).length === 0 ? table_kind_sql(table, engine) : null;
      const kind = kindSql
        ? await request.invoke("execute_query", { connectionId, database, sql: kindSql }).then(
            (r) => r.rows[0]?.[0],
            () => undefined,
          )
        : undefined;
      const locator = row_locator(table, engine, kind, cols.map((c) => c.name));
      const read = page_read(table, engine, cols, p, size, locator);
      const raw = await request.invoke("execute_query", { connectionId, database, sql: read.sql });
      return { result: read.page(raw), locators: read.locators(raw) };
    };
    try {
      // Every column list answered replaces the known key, even when the
      // page read with the old key fails: the next load pages by the new one.
      const columnsCall = request.invoke("list_columns", { connectionId, database, table }).then((cols) => {
        knownColumns.current = { of, columns: cols };
        setColumnsOf({ of, columns: cols });
        return cols;
      });
      // A table seen before is paged by its key at once; a new one waits for
      // its column list to know the key.
      const rowsCall = known ? pageOf(known) : columnsCall.then(pageOf);
      const countCall = p === 0 ? request.invoke("execute_query", { connectionId, database, sql: count_sql(table, engine) }) : null;
      const [, { result, locators }, count] = await Promise.all([columnsCall, rowsCall, countCall]);
      setLoaded({ of, result, locators });
      if (count) {
        const n = Number(count.rows[0]?.[0] ?? 0) || 0;
        setTotal(n);
        if (n > useSettingsStore.getState().warnAboveRows) {
          addToast(`Esta tabla tiene ${n.toLocaleString()} registros. El límite actual es ${size}. Aumentar puede causar lag.`, "info");
        }
      }
    } catch (e) {
      setLoadError(errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const load = (p: number, size: number, afterColumns = false) => {
    setLoading(true);
    setLoadError(null);
    return fetchPage(p, size, afterColumns);
  };

  const loadStats = () => {
    scope.begin("stats").invoke("get_table_stats", { connectionId, database, table }).then(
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
    history.current = { entries: [] };
    loadStats();
    if (engine === "postgresql") {
      scope.begin("filled").invoke("execute_query", { connectionId, database, sql: pg_server_filled_sql(table) }).then(
        (r) => setFilledOf({ of, marks: pg_server_filled(r.rows) }),
        () => setFilledOf(null),
      );
    }
    scope.begin("foreign keys").invoke("list_foreign_keys", { connectionId, database, table }).then(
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

  /**
   * A row edit's own request: it runs to its end whatever opens meanwhile.
   * Its outcome is always told, naming its table once the user has left this
   * opening of it; its inverse goes into this opening's history, and its
   * reload happens, only while the opening is still the one shown (a new
   * opening starts with an empty history, so a late success can no longer
   * be undone and says so).
   */
  const editScope = () => {
    const request: Request = scope.begin(`edit ${++editLanes.current}`);
    const mine = history.current;
    const connection = useConnectionStore.getState().connections.find((c) => c.id === connectionId)?.name ?? "";
    const place: TablePlace = { connectionId, connection, engine, database, table };
    // The place is named as the connections stand when the answer comes.
    const left = () => (request.current ? null : table_place_name(place, useConnectionStore.getState().connections));
    return {
      request,
      /**
       * A success; `undo` is its inverse, `note` what the toast says after
       * `what` when it has none. When the server warned (`warning`, its
       * first message) the change is still undoable, and the toast is an
       * error that says what the server said.
       */
      done: (what: string, undo?: UndoEntry | null, note = "", warning: string | null = null) => {
        if (request.current && undo) mine.entries = push_undo(mine.entries, undo);
        if (warning !== null) {
          const place = left();
          addToast(warned_text(place === null ? what : `${what} en ${place}`, warning), "error");
          return;
        }
        addToast(edit_success_text(what, Boolean(undo), note, left()), "success");
      },
      toast: (text: string, kind: "success" | "error" | "info") => {
        addToast(edit_outcome_text(text, left()), kind);
      },
      reload: () => {
        if (request.current) reload();
      },
    };
  };

  const keysFor = (row: readonly Cell[]) => key_of_row(primaryKeys, columnNames, row, engine, columns);

  /**
   * Every stored column of a row, or those named in `only`, read by its key
   * (the page may not show them all, nor each as stored); why not, when it
   * cannot be read or holds bytes that cannot be written back.
   */
  const storedRow = async (
    request: Request,
    keys: readonly KeyPair[],
    only?: readonly string[],
  ): Promise<{ names: string[]; row: Cell[] } | string> => {
    const read = stored_row_sql(table, engine, columns, keys, only);
    if (read === null) return "la tabla no tiene columnas que leer";
    try {
      const result = await request.invokeToEnd("execute_query", { connectionId, database, sql: read.sql });
      const row = result.rows[0];
      if (!row) return GONE_TEXT;
      if (row_has_binary(read.names, row, engine, columns)) return "la fila tiene datos binarios";
      return { names: read.names, row };
    } catch (e) {
      return errorText(e);
    }
  };

  /**
   * The literals of the stored bytes of SQLite texts that the page shows with
   * U+FFFD (column to literal), read by the row's key before a change; why
   * not, when they cannot be read.
   */
  const storedTextLiterals = async (
    request: Request,
    keys: readonly KeyPair[],
    names: readonly string[],
  ): Promise<Map<string, string> | string> => {
    const literals = new Map<string, string>();
    if (names.length === 0) return literals;
    const read = sqlite_text_bytes_sql(table, names, keys, columns);
    if (read === null) return LOSSY_TEXT_REASON;
    try {
      const result = await request.invokeToEnd("execute_query", { connectionId, database, sql: read });
      const hexes = result.rows[0];
      if (!hexes) return "la fila ya no está";
      for (const [i, name] of names.entries()) {
        const literal = sqlite_text_literal(hexes[i] ?? null);
        if (literal === null) return LOSSY_TEXT_REASON;
        literals.set(name, literal);
      }
      return literals;
    } catch (e) {
      return errorText(e);
    }
  };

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
    const sql = build_delete_sql(table, key.keys, engine, columns);
    if (!sql) return;
    const edit = editScope();
    // The inverse puts back the whole stored row, not just what the page shows.
    let stored = await storedRow(edit.request, key.keys);
    let inverse = typeof stored === "string" ? null : build_insert_sql(table, stored.names, stored.row, engine, columns, false, false);
    // SQLite texts that are not UTF-8 are put back as their stored bytes.
    const lossy = typeof stored === "string" ? [] : lossy_text_columns(stored.names, stored.row, engine);
    if (typeof stored !== "string" && lossy.length > 0) {
      const literals = await storedTextLiterals(edit.request, key.keys, lossy);
      if (typeof literals === "string") {
        stored = literals;
        inverse = null;
      } else {
        inverse = sqlite_insert_with_literals(table, stored.names, stored.row, literals, columns);
      }
    }
    try {
      const result = await runStatement(sql);
      if (result.rows_affected === 0) {
        edit.toast(NO_ROW_TEXT, "error");
      } else {
        const undo = inverse ? { sql: inverse, label: "Eliminar fila" } : null;
        edit.done("Fila eliminada", undo, ` (no se puede deshacer: ${stored as string})`, first_warning(result));
      }
      edit.reload();
    } catch (e) {
      edit.toast(errorText(e), "error");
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
    const sql = build_update_sql(table, column, value, key.keys, engine, columns, kind);
    if (!sql) return;
    const edit = editScope();
    const i = columnNames.indexOf(column);
    let old: Cell = i >= 0 ? (row[i] ?? null) : null;
    let unreadable: string | null = null;
    // PostgreSQL's page shows json and jsonb re-serialised (keys sorted,
    // repeated keys dropped, numbers rewritten): the old value put back is
    // the column's text as stored, read before the change.
    if (engine === "postgresql") {
      const stored = await storedRow(edit.request, key.keys, [column]);
      if (typeof stored === "string") unreadable = stored;
      else old = stored.row[0] ?? null;
    }
    // A SQLite text shown with U+FFFD is put back as its stored bytes.
    let oldLiteral: string | null = null;
    if (lossy_text_columns([column], [old], engine).length > 0) {
      const literals = await storedTextLiterals(edit.request, key.keys, [column]);
      if (typeof literals === "string") unreadable = literals;
      else oldLiteral = literals.get(column) ?? null;
    }
    const written = kind === "typed" ? typed_value(value) : value;
    const keysAfter = key_after_edit(key.keys, column, written);
    const inverse =
      keysAfter && unreadable === null
        ? oldLiteral !== null
          ? sqlite_update_with_literal(table, column, oldLiteral, keysAfter, columns)
          : build_update_sql(table, column, old, keysAfter, engine, columns, "exact")
        : null;
    try {
      const result = await runStatement(sql);
      if (result.rows_affected === 0) {
        // MySQL counts only rows whose value changed: an equal value is no failure.
        edit.toast(NO_ROW_TEXT, engine === "mysql" ? "info" : "error");
      } else {
        const note = unreadable === null ? "" : ` (no se puede deshacer: ${unreadable})`;
        edit.done("Celda actualizada", inverse ? { sql: inverse, label: "Editar celda" } : null, note, first_warning(result));
      }
      edit.reload();
    } catch (e) {
      edit.toast(errorText(e), "error");
    }
  };

  const onExecuteSql = async (sql: string, undo?: UndoEntry, edit = editScope()) => {
    try {
      const result = await runStatement(sql);
      if (result.rows_affected === 0 && !result.is_select) {
        edit.toast(NO_ROW_TEXT, "error");
        edit.reload();
        return false;
      }
      edit.done("Consulta ejecutada", undo, "", first_warning(result));
      edit.reload();
      return true;
    } catch (e) {
      edit.toast(errorText(e), "error");
      return false;
    }
  };

  // A copy is made from the row's stored values, read by its key: all its
  // columns, and each value as the server holds it.
  const onDuplicateRow = async (row: readonly Cell[], withKeys: boolean) => {
    const key = keysFor(row);
    const edit = editScope();
    const stored = key.ok ? await storedRow(edit.request, key.keys) : null;
    if (stored === null || typeof stored === "string") {
      edit.toast(`No se puede duplicar la fila: ${stored ?? (key.ok ? "" : key.error)}`, "error");
      return;
    }
    const copy = build_duplicate(table, stored.names, stored.row, engine, columns, primaryKeys, withKeys);
    // A copy written from the page's text would store U+FFFD for bytes: the
    // server copies the stored row instead.
    if (key.ok && lossy_text_columns(stored.names, stored.row, engine).length > 0) {
      const sql = sqlite_copy_by_key(table, stored.names, key.keys, columns, withKeys);
      if (sql === null) {
        edit.toast(`No se puede duplicar la fila: ${LOSSY_TEXT_REASON}`, "error");
        return;
      }
      await onExecuteSql(sql, copy.undo ? { sql: copy.undo, label: "Crear fila" } : undefined, edit);
      return;
    }
    await onExecuteSql(copy.sql, copy.undo ? { sql: copy.undo, label: "Crear fila" } : undefined, edit);
  };

  // Without a key the server copies the stored row itself, found by what the
  // page read of it: the page may leave columns out or show them rewritten.
  // `index` is the row's place in the page the grid was given.
  const onKeylessDuplicate = async (row: readonly Cell[], withKeys: boolean, index: number | undefined) => {
    const edit = editScope();
    const refuse = (why: string) => edit.toast(`No se puede duplicar la fila: ${why}`, "error");
    const shownRow = index === undefined ? undefined : current?.result.rows[index];
    if (!current || !shownRow || shownRow.length !== row.length || shownRow.some((v, i) => v !== row[i])) {
      refuse(GONE_TEXT);
      return;
    }
    const plan = keyless_copy(table, engine, columns, columnNames, row, current.locators?.[index!] ?? null, withKeys);
    if (!plan.ok) {
      refuse(plan.error);
      return;
    }
    try {
      if (plan.check !== null) {
        const matches = (await runStatement(plan.check)).rows.length;
        if (matches !== 1) {
          refuse(matches === 0 ? GONE_TEXT : "varias filas distintas coinciden con la mostrada");
          return;
        }
      }
      const result = await runStatement(plan.copy);
      if (result.rows_affected === 0) refuse(GONE_TEXT);
      else edit.done("Consulta ejecutada", null, "", first_warning(result));
      edit.reload();
    } catch (e) {
      edit.toast(errorText(e), "error");
    }
  };

  const undo = useEffectEvent(async () => {
    if (undoRunning.current) return;
    const mine = history.current;
    const entry = mine.entries.at(-1);
    if (!entry) {
      addToast("Nada que deshacer", "info");
      return;
    }
    undoRunning.current = true;
    const edit = editScope();
    // Taken off first: a failed undo is dropped with its error shown, so that
    // it does not stand in front of every older entry.
    mine.entries = mine.entries.filter((e) => e !== entry);
    try {
      const result = await runStatement(entry.sql);
      if (result.rows_affected === 0) {
        // The row is gone or changed.
        edit.toast(NO_ROW_TEXT, "error");
      } else {
        edit.done("Deshecho", null, `: ${entry.label}`);
      }
      edit.reload();
    } catch (e) {
      edit.toast(errorText(e), "error");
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
  // The structure may have changed (a key renamed or dropped): the columns
  // are read first and the page is read by the key they give.
  const refreshStructure = async () => {
    await load(page, pageSize, true);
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
                onDuplicateRow={
                  editable
                    ? (row, withKeys) => void onDuplicateRow(row, withKeys)
                    : problem === "none"
                      ? (row, withKeys, index) => void onKeylessDuplicate(row, withKeys, index)
                      : undefined
                }
              />
            </div>
          )}
        </div>
      ) : (
        <div className="min-h-0 flex-1 overflow-auto">
          <TableStructureTabs
            // Another table starts its structure afresh: no list, no loading state of the one before.
            key={`${connectionId}\u0000${database}\u0000${table}`}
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
