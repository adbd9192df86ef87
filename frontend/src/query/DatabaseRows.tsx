import { useState, type MouseEvent } from "react";
import { ChevronRight, Database, FileCode, Loader2, Table2 } from "lucide-react";
import { ContextMenu, type MenuEntry } from "../app/ContextMenu";
import { useConnectionStore } from "../lib/connectionStore";
import { engine_of } from "../lib/engines";
import { database_menu, open_select_in_editor, table_menu, type TreeActions } from "./sidebarMenus";

// The databases and tables under an open connection: a click expands a
// database or opens a table; the pointer menus hold the rest.

export interface DatabaseRowsProps extends TreeActions {
  connectionId: string;
  databases: string[];
  tablesOf: (database: string) => string[] | undefined;
  isExpanded: (database: string) => boolean;
  isLoading: (database: string) => boolean;
  onToggleDatabase: (database: string) => void;
  onOpenTable: (database: string, table: string) => void;
}

export function DatabaseRows({
  connectionId,
  databases,
  tablesOf,
  isExpanded,
  isLoading,
  onToggleDatabase,
  onOpenTable,
  removeDatabase,
  removeTable,
  reloadTables,
}: DatabaseRowsProps) {
  const engine = useConnectionStore((s) => engine_of(s.connections.find((c) => c.id === connectionId)?.db_type));
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuEntry[] } | null>(null);
  const tree: TreeActions = { removeDatabase, removeTable, reloadTables };

  const openMenu = (e: MouseEvent, items: MenuEntry[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  return (
    <ul role="group" data-connection={connectionId}>
      {databases.map((db) => {
        const expanded = isExpanded(db);
        const tables = tablesOf(db);
        return (
          <li key={db} role="treeitem" aria-expanded={expanded}>
            <div
              className="flex h-6 cursor-pointer items-center gap-1 pl-6 pr-2 text-[12px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
              onClick={() => onToggleDatabase(db)}
              onContextMenu={(e) => openMenu(e, database_menu(connectionId, db, engine, tree))}
              data-database={db}
            >
              <ChevronRight size={12} className={`shrink-0 transition-transform ${expanded ? "rotate-90" : ""}`} />
              <Database size={12} className="shrink-0 text-accent-blue" />
              <span className="truncate">{db}</span>
            </div>
            {expanded &&
              (isLoading(db) ? (
                <div className="flex h-6 items-center gap-1.5 pl-12 text-[11px] text-text-muted">
                  <Loader2 size={11} className="animate-spin" />
                  Cargando...
                </div>
              ) : (
                <ul role="group">
                  {(tables ?? []).map((t) => (
                    <li
                      key={t}
                      role="treeitem"
                      data-table={t}
                      className="group flex h-6 cursor-pointer items-center gap-1.5 pl-12 pr-2 text-[12px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
                      onClick={() => onOpenTable(db, t)}
                      onContextMenu={(e) => openMenu(e, table_menu(connectionId, db, t, engine, tree))}
                    >
                      <Table2 size={12} className="shrink-0 text-text-muted" />
                      <span className="min-w-0 flex-1 truncate">{t}</span>
                      <button
                        type="button"
                        title="Abrir en editor SQL"
                        aria-label="Abrir en editor SQL"
                        className="hidden shrink-0 rounded p-0.5 text-text-muted hover:bg-bg-tertiary hover:text-accent-blue group-hover:block"
                        onClick={(e) => {
                          // The button opens an editor tab only; the row is not opened.
                          e.stopPropagation();
                          open_select_in_editor(connectionId, db, t, engine);
                        }}
                      >
                        <FileCode size={11} />
                      </button>
                    </li>
                  ))}
                </ul>
              ))}
          </li>
        );
      })}
      {menu && <ContextMenu items={menu.items} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
    </ul>
  );
}
