import { lazy, Suspense } from "react";
import { FileCode, Plus, X } from "lucide-react";
import { useQueryTabStore } from "../lib/queryTabs";

// The editor, its result pane and the data grid come as a chunk of their own
// once a tab is open: the window's first paint does not wait for them.
const QueryEditor = lazy(() => import("./QueryEditor").then((m) => ({ default: m.QueryEditor })));

/** The "Editor SQL" view: the strip of query tabs and the active tab's editor. */
export function EditorArea() {
  const tabs = useQueryTabStore((s) => s.tabs);
  const activeTabId = useQueryTabStore((s) => s.activeTabId);
  const addTab = useQueryTabStore((s) => s.addTab);
  const active = tabs.find((t) => t.id === activeTabId);

  if (tabs.length === 0) {
    return (
      <div data-screen="EditorArea" className="flex h-full flex-col items-center justify-center gap-2 text-center">
        <FileCode size={28} className="text-text-muted" />
        <div className="text-[13px] text-text-secondary">Sin consultas abiertas</div>
        <div className="text-[11px] text-text-muted">Abre una tabla del sidebar o crea una nueva query</div>
        <button
          type="button"
          onClick={() => addTab()}
          className="mt-2 flex items-center gap-1.5 rounded bg-accent-blue-fill px-3 py-1.5 text-[12px] font-medium text-white hover:bg-accent-blue-fill/90"
        >
          <Plus size={12} />
          Nueva query
        </button>
      </div>
    );
  }

  return (
    <div data-screen="EditorArea" className="flex h-full min-h-0 flex-col">
      <QueryTabBar />
      <div className="min-h-0 flex-1">
        <Suspense fallback={null}>{active && <QueryEditor key={active.id} tab={active} />}</Suspense>
      </div>
    </div>
  );
}

export function QueryTabBar() {
  const tabs = useQueryTabStore((s) => s.tabs);
  const activeTabId = useQueryTabStore((s) => s.activeTabId);
  const setActiveTab = useQueryTabStore((s) => s.setActiveTab);
  const closeTab = useQueryTabStore((s) => s.closeTab);
  const addTab = useQueryTabStore((s) => s.addTab);
  return (
    <div className="flex h-8 shrink-0 items-stretch overflow-x-auto border-b border-bg-border bg-bg-secondary" role="tablist">
      {tabs.map((t) => {
        const active = t.id === activeTabId;
        return (
          <div
            key={t.id}
            role="tab"
            data-testid="query-tab"
            aria-label={t.title}
            aria-selected={active}
            onClick={() => setActiveTab(t.id)}
            className={`group flex min-w-[100px] max-w-[180px] shrink-0 cursor-pointer items-center gap-1.5 border-b-2 border-r border-r-bg-border px-2.5 text-[11px] ${
              active
                ? "border-b-accent-blue bg-bg-primary text-text-primary"
                : "border-b-transparent text-text-muted hover:bg-bg-hover hover:text-text-secondary"
            }`}
          >
            <FileCode size={12} className="shrink-0" />
            <span className="min-w-0 flex-1 truncate">{t.title}</span>
            {t.running && <span className="h-1.5 w-1.5 shrink-0 animate-pulse rounded-full bg-accent-blue" data-testid="running-dot" />}
            <button
              type="button"
              aria-label={`Cerrar ${t.title}`}
              onClick={(e) => {
                e.stopPropagation();
                closeTab(t.id);
              }}
              className="shrink-0 rounded p-0.5 opacity-0 hover:bg-bg-hover hover:text-text-primary group-hover:opacity-100"
            >
              <X size={11} />
            </button>
          </div>
        );
      })}
      <button
        type="button"
        title="Nueva query"
        aria-label="Nueva query"
        onClick={() => addTab()}
        className="flex shrink-0 items-center px-2 text-text-muted hover:bg-bg-hover hover:text-text-primary"
      >
        <Plus size={13} />
      </button>
    </div>
  );
}
