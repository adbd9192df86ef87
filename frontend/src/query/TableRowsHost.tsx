import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../lib/bridge";
import { invoke, type ColumnInfo, type ForeignKeyInfo, type QueryResult } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { engine_of } from "../lib/engines";
import { run_query_with_timeout } from "../lib/queryRunner";
import { build_delete_sql, build_update_sql, quote_identifier, type Cell, type KeyPair } from "../lib/rowSql";
import { useSettingsStore } from "../lib/settingsStore";
import { useToastStore } from "../lib/toastStore";
import { DataGrid } from "./grid/DataGrid";

// A stand-in for the table screen until it is built: the first page of a
// table's rows in the data grid, with the grid's row statements sent as they
// are and the page loaded again after each. No paging, counts or undo.

interface Page {
  /** The table the page was read from. */
  of: string;
  result: QueryResult;
  columns: ColumnInfo[];
  foreignKeys: ForeignKeyInfo[];
}

export function TableView({ connectionId, database, table }: { connectionId: string; database: string; table: string }) {
  const dbType = useConnectionStore((s) => s.connections.find((c) => c.id === connectionId)?.db_type);
  const engine = engine_of(dbType);
  const addToast = useToastStore((s) => s.addToast);
  const [loaded, setLoaded] = useState<Page | null>(null);
  const [loads, setLoads] = useState(0);
  // A reload keeps the rows on screen until the new ones arrive.
  const of = JSON.stringify([connectionId, database, table]);
  const page = loaded?.of === of ? loaded : null;

  useEffect(() => {
    let live = true;
    const limit = useSettingsStore.getState().defaultRowLimit;
    Promise.all([
      invoke("execute_query", {
        connectionId,
        database,
        sql: `SELECT * FROM ${quote_identifier(table, engine)} LIMIT ${limit}`,
      }),
      invoke("list_columns", { connectionId, database, table }),
      invoke("list_foreign_keys", { connectionId, database, table }).catch(() => [] as ForeignKeyInfo[]),
    ]).then(
      ([result, columns, foreignKeys]) => live && setLoaded({ of, result, columns, foreignKeys }),
      (e: unknown) => live && addToast(errorText(e), "error"),
    );
    return () => {
      live = false;
    };
  }, [of, connectionId, database, table, engine, loads, addToast]);

  const reload = useCallback(() => setLoads((n) => n + 1), []);
  const run = useCallback(
    async (sql: string) => {
      try {
        await run_query_with_timeout({ connectionId, database, sql }, useSettingsStore.getState().queryTimeout);
        reload();
        return true;
      } catch (e) {
        addToast(errorText(e), "error");
        return false;
      }
    },
    [connectionId, database, reload, addToast],
  );

  const columnNames = useMemo(
    () => (page?.result.columns.length ? page.result.columns : (page?.columns.map((c) => c.name) ?? [])),
    [page],
  );
  const primaryKeys = useMemo(() => page?.columns.filter((c) => c.key === "PRI").map((c) => c.name) ?? [], [page]);
  // Key values are found by name in the result, whose order may differ from the column list's.
  const keysOf = (row: readonly Cell[]): KeyPair[] => primaryKeys.map((k) => [k, row[columnNames.indexOf(k)] ?? null]);

  return (
    <section data-screen="TableView" className="h-full w-full">
      <DataGrid
        connectionId={connectionId}
        database={database}
        table={table}
        engine={engine}
        columnTypes={page?.columns ?? NO_COLUMNS}
        primaryKeys={primaryKeys}
        columns={columnNames}
        rows={page?.result.rows ?? NO_ROWS}
        foreignKeys={page?.foreignKeys ?? NO_KEYS}
        loading={page === null}
        onReload={reload}
        onExecuteSql={run}
        onDeleteRow={(row) => {
          const sql = build_delete_sql(table, keysOf(row), engine, page?.columns ?? []);
          if (sql) void run(sql);
        }}
        onUpdateCell={(row, column, value, kind) => {
          const sql = build_update_sql(table, column, value, keysOf(row), engine, page?.columns ?? [], kind);
          if (sql) void run(sql);
        }}
      />
    </section>
  );
}

const NO_COLUMNS: ColumnInfo[] = [];
const NO_ROWS: Cell[][] = [];
const NO_KEYS: ForeignKeyInfo[] = [];
