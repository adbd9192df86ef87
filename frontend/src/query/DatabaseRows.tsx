import { useState, type MouseEvent } from "react";
import { ChevronRight, Database, FileCode, Loader2, Table2 } from "lucide-react";
import { ContextMenu, type MenuEntry } from "../app/ContextMenu";
import { useConnectionStore } from "../lib/connectionStore";
import { engine_of } from "../lib/engines";
import {
  any_drawn,
  block_size,
  row_key,
  segments,
  TREE_ROW_HEIGHT,
  type DatabaseBlock,
  type GroupWindow,
} from "../connections/treeWindow";
import { database_menu, open_select_in_editor, table_menu, type TreeActions } from "./sidebarMenus";

// The databases and tables under an open connection: a click expands a
// database or opens a table; the pointer menus hold the rest. Only the rows
// of the window are in the page.

export interface DatabaseRowsProps extends TreeActions {
  connectionId: string;
  /** The databases shown, each with its tables and state, in order. */
  blocks: readonly DatabaseBlock[];
  /** The rows of the list that are in the page; the others are spacers. */
  window: GroupWindow;
  onToggleDatabase: (database: string) => void;
  onOpenTable: (database: string, table: string) => void;
}

const spacer = (rows: number, key: string) => (
  <li key={key} role="none" aria-hidden="true" style={{ height: rows * TREE_ROW_HEIGHT }} />
);

export function DatabaseRows({
  connectionId,
  blocks,
  window,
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

  const tableRow = (db: string, t: string) => (
    <li
      key={t}
      role="treeitem"
      tabIndex={0}
      data-table={t}
      data-row-key={row_key(connectionId, db, t)}
      className="group flex h-6 cursor-pointer items-center gap-1.5 pl-12 pr-2 text-[12px] text-text-secondary outline-none hover:bg-bg-hover hover:text-text-primary focus-visible:bg-bg-hover"
      onClick={() => onOpenTable(db, t)}
      onContextMenu={(e) => openMenu(e, table_menu(connectionId, db, t, engine, tree))}
    >
      <Table2 size={12} className="shrink-0 text-text-muted" />
      <span className="min-w-0 flex-1 truncate">{t}</span>
      <button
        type="button"
        title="Abrir en editor SQL"
        aria-label="Abrir en editor SQL"
        tabIndex={-1}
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
  );

  // A database whose rows are all out of the page is a spacer of its
  // height; one with a row in it is drawn with its own row, whose tables
  // outside the page are spacers again.
  const items = [];
  let at = 0;
  let gap = 0;
  for (const b of blocks) {
    const size = block_size(b);
    const from = at;
    at += size;
    if (!any_drawn(window, from, from + size)) {
      gap += size;
      continue;
    }
    if (gap > 0) items.push(spacer(gap, `g:${from}`));
    gap = 0;
    const db = b.database;
    items.push(
      <li key={`d:${db}`} role="treeitem" aria-expanded={b.expanded}>
        <div
          tabIndex={0}
          className="flex h-6 cursor-pointer items-center gap-1 pl-6 pr-2 text-[12px] text-text-secondary outline-none hover:bg-bg-hover hover:text-text-primary focus-visible:bg-bg-hover"
          onClick={() => onToggleDatabase(db)}
          onContextMenu={(e) => openMenu(e, database_menu(connectionId, db, engine, tree))}
          data-database={db}
          data-row-key={row_key(connectionId, db)}
        >
          <ChevronRight size={12} className={`shrink-0 transition-transform ${b.expanded ? "rotate-90" : ""}`} />
          <Database size={12} className="shrink-0 text-accent-blue" />
          <span className="truncate">{db}</span>
        </div>
        {b.expanded &&
          (b.loading ? (
            <div className="flex h-6 items-center gap-1.5 pl-12 text-[11px] text-text-muted">
              <Loader2 size={11} className="animate-spin" />
              Cargando...
            </div>
          ) : (
            <ul role="group">
              {segments(window, from + 1, from + size).map((seg, k) =>
                "gap" in seg ? spacer(seg.gap, `g:${k}`) : b.tables.slice(seg.from - from - 1, seg.to - from - 1).map((t) => tableRow(db, t)),
              )}
            </ul>
          ))}
      </li>,
    );
  }
  if (gap > 0) items.push(spacer(gap, "g:end"));

  return (
    <ul role="group" data-connection={connectionId}>
      {items}
      {menu && <ContextMenu items={menu.items} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
    </ul>
  );
}
