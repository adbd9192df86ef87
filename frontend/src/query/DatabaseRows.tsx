import { ChevronRight, Database, Loader2, Table2 } from "lucide-react";

// The databases and tables under an open connection. The schema screens give
// these rows their menus; for now a click expands a database or opens a table.

export interface DatabaseRowsProps {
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
}: DatabaseRowsProps) {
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
                      className="flex h-6 cursor-pointer items-center gap-1.5 pl-12 pr-2 text-[12px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
                      onClick={() => onOpenTable(db, t)}
                    >
                      <Table2 size={12} className="shrink-0 text-text-muted" />
                      <span className="truncate">{t}</span>
                    </li>
                  ))}
                </ul>
              ))}
          </li>
        );
      })}
    </ul>
  );
}
