import { Copy, Database, Download, Eraser, FileCode, RefreshCw, Table2, Trash2 } from "lucide-react";
import type { MenuEntry } from "../app/ContextMenu";
import { errorText } from "../lib/bridge";
import { invoke } from "../lib/commands";
import { ask_confirm } from "../lib/confirmStore";
import type { Engine } from "../lib/engines";
import { useExportStore } from "../lib/exportStore";
import { useFrameStore } from "../lib/frameStore";
import { useQueryTabStore } from "../lib/queryTabs";
import { quote_identifier } from "../lib/rowSql";
import { useToastStore } from "../lib/toastStore";

// What the sidebar's database and table rows offer: their pointer menus, the
// table row's editor button, and the three statements that drop or empty.

/** What the sidebar does to its own lists after a drop, and its table reload. */
export interface TreeActions {
  removeDatabase: (database: string) => void;
  removeTable: (database: string, table: string) => void;
  reloadTables: (database: string) => void;
}

const toastError = (e: unknown) => useToastStore.getState().addToast(errorText(e), "error");
const toastSuccess = (text: string) => useToastStore.getState().addToast(text, "success");

function copy(text: string) {
  // Copying reports nothing, also when the clipboard refuses.
  try {
    void navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // no clipboard in this page
  }
}

export function select_in_editor_sql(table: string, engine: Engine): string {
  return `SELECT * FROM ${quote_identifier(table, engine)} LIMIT 1000;`;
}

/** A new editor tab on the table's first rows; the view shown does not change. */
export function open_select_in_editor(connectionId: string, database: string, table: string, engine: Engine) {
  useQueryTabStore.getState().addTab({ connectionId, database, sql: select_in_editor_sql(table, engine) });
}

async function run_statement(connectionId: string, database: string, sql: string): Promise<boolean> {
  try {
    await invoke("execute_query", { connectionId, database, sql });
    return true;
  } catch (e) {
    toastError(e);
    return false;
  }
}

export async function drop_database(connectionId: string, database: string, tree: TreeActions) {
  const yes = await ask_confirm({
    title: "Eliminar base de datos",
    message: `Vas a ELIMINAR la base de datos "${database}". Esta acción es irreversible y borra todas sus tablas y datos.`,
    confirmLabel: "Eliminar definitivamente",
    variant: "danger",
    requireText: database,
  });
  if (!yes) return;
  if (!(await run_statement(connectionId, database, `DROP DATABASE ${quote_identifier(database, "mysql")}`))) return;
  tree.removeDatabase(database);
  toastSuccess(`Base de datos "${database}" eliminada`);
}

export async function truncate_table(connectionId: string, database: string, table: string) {
  const yes = await ask_confirm({
    title: "Vaciar tabla",
    message: `Se eliminarán todos los datos de la tabla "${table}" (TRUNCATE). La estructura se mantiene.`,
    confirmLabel: "Vaciar",
    variant: "danger",
  });
  if (!yes) return;
  if (!(await run_statement(connectionId, database, `TRUNCATE TABLE ${quote_identifier(table, "mysql")}`))) return;
  toastSuccess(`Tabla "${table}" vaciada`);
}

export async function drop_table(connectionId: string, database: string, table: string, tree: TreeActions) {
  const yes = await ask_confirm({
    title: "Eliminar tabla",
    message: `Vas a ELIMINAR la tabla "${table}". Esta acción es irreversible.`,
    confirmLabel: "Eliminar",
    variant: "danger",
    requireText: table,
  });
  if (!yes) return;
  if (!(await run_statement(connectionId, database, `DROP TABLE ${quote_identifier(table, "mysql")}`))) return;
  tree.removeTable(database, table);
  toastSuccess(`Tabla "${table}" eliminada`);
}

/** A menu neither starts nor ends with a line, whichever entries the engine leaves out. */
function trimmed(items: MenuEntry[]): MenuEntry[] {
  let from = 0;
  let to = items.length;
  while (from < to && items[from]?.separator) from++;
  while (to > from && items[to - 1]?.separator) to--;
  return items.slice(from, to);
}

export function database_menu(connectionId: string, database: string, engine: Engine, tree: TreeActions): MenuEntry[] {
  const mysql = engine === "mysql";
  const items: MenuEntry[] = [
    { label: "Información de la base", icon: Database, onClick: () => useFrameStore.getState().openDatabase(connectionId, database) },
    { separator: true },
  ];
  if (mysql) {
    items.push(
      {
        label: "Exportar SQL…",
        icon: Download,
        onClick: () => useExportStore.getState().openExportSql({ connectionId, database, engine: "mysql", tables: [] }),
      },
      { separator: true },
    );
  }
  items.push(
    {
      label: "Nueva query en esta DB",
      icon: FileCode,
      onClick: () => void useQueryTabStore.getState().addTab({ connectionId, database, sql: "SELECT * FROM " }),
    },
    { label: "Actualizar tablas", icon: RefreshCw, onClick: () => tree.reloadTables(database) },
    { separator: true },
    { label: "Copiar nombre", icon: Copy, onClick: () => copy(database) },
  );
  if (mysql) {
    items.push(
      { separator: true },
      {
        label: "Eliminar base de datos",
        icon: Trash2,
        variant: "danger",
        onClick: () => void drop_database(connectionId, database, tree),
      },
    );
  }
  return trimmed(items);
}

export function table_menu(connectionId: string, database: string, table: string, engine: Engine, tree: TreeActions): MenuEntry[] {
  const mysql = engine === "mysql";
  const items: MenuEntry[] = [];
  if (mysql) {
    items.push({
      label: "Exportar SQL…",
      icon: Download,
      onClick: () => useExportStore.getState().openExportSql({ connectionId, database, engine: "mysql", tables: [table] }),
    });
  }
  items.push(
    { separator: true },
    { label: "Ver datos", icon: Table2, onClick: () => useFrameStore.getState().openTable(connectionId, database, table) },
    { label: "SELECT 1000 en editor", icon: FileCode, onClick: () => open_select_in_editor(connectionId, database, table, engine) },
    { label: "Copiar nombre", icon: Copy, onClick: () => copy(table) },
    { separator: true },
  );
  if (mysql) {
    items.push(
      { label: "TRUNCATE tabla", icon: Eraser, variant: "danger", onClick: () => void truncate_table(connectionId, database, table) },
      { label: "DROP TABLE", icon: Trash2, variant: "danger", onClick: () => void drop_table(connectionId, database, table, tree) },
    );
  }
  return trimmed(items);
}
