import { X } from "lucide-react";
import { EmptyView } from "../app/EmptyView";
import { useExportStore } from "../lib/exportStore";
import { useFrameStore } from "../lib/frameStore";
import { useQueryTabStore } from "../lib/queryTabs";

// Stand-ins for the query and schema screens until they are built: each shows
// its name and what it was opened on.

export function EditorArea() {
  const tabs = useQueryTabStore((s) => s.tabs);
  const activeTabId = useQueryTabStore((s) => s.activeTabId);
  const setActiveTab = useQueryTabStore((s) => s.setActiveTab);
  const active = tabs.find((t) => t.id === activeTabId);
  return (
    <div className="flex h-full flex-col">
      {tabs.length > 0 && (
        <div className="flex h-8 shrink-0 items-stretch overflow-x-auto border-b border-bg-border bg-bg-secondary" role="tablist">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={t.id === activeTabId}
              onClick={() => setActiveTab(t.id)}
              className={`max-w-[200px] truncate border-b-2 px-3 text-[11px] ${
                t.id === activeTabId ? "border-accent-blue text-text-primary" : "border-transparent text-text-muted"
              }`}
            >
              {t.title}
            </button>
          ))}
        </div>
      )}
      <div className="min-h-0 flex-1">
        <EmptyView name="EditorArea">
          {active && (
            <pre data-testid="editor-sql" className="max-h-64 max-w-[80%] overflow-auto whitespace-pre-wrap font-mono text-[11px] text-text-secondary">
              {active.sql}
            </pre>
          )}
        </EmptyView>
      </div>
    </div>
  );
}

export function DatabaseOverviewScreen({ database }: { connectionId: string; database: string }) {
  return <EmptyView name="DatabaseOverviewScreen">{database}</EmptyView>;
}

export function TableView({ database, table }: { connectionId: string; database: string; table: string }) {
  return (
    <EmptyView name="TableView">
      {database}.{table}
    </EmptyView>
  );
}

export function MonitorView() {
  const ctx = useFrameStore((s) => s.monitorContext);
  return <EmptyView name="MonitorView">{ctx ? [ctx.connectionId, ctx.database].filter(Boolean).join(" · ") : null}</EmptyView>;
}

export function ExportSqlDialog() {
  const close = useExportStore((s) => s.closeExportSql);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div role="dialog" aria-label="ExportSqlDialog" className="relative h-48 w-[28rem] rounded-lg border border-bg-border bg-bg-secondary">
        <button type="button" aria-label="Cerrar" className="absolute right-2 top-2 text-text-muted hover:text-text-primary" onClick={close}>
          <X size={14} />
        </button>
        <EmptyView name="ExportSqlDialog" />
      </div>
    </div>
  );
}
