import { lazy, Suspense } from "react";
import { X } from "lucide-react";
import { EmptyView } from "../app/EmptyView";
import { useExportStore } from "../lib/exportStore";
import { useFrameStore } from "../lib/frameStore";

// Stand-ins for the query and schema screens until they are built: each shows
// its name and what it was opened on.

const TableRows = lazy(() => import("./table/TableView").then((m) => ({ default: m.TableView })));

export function TableView(props: { connectionId: string; database: string; table: string }) {
  return (
    <Suspense fallback={null}>
      <TableRows {...props} />
    </Suspense>
  );
}

export function DatabaseOverviewScreen({ database }: { connectionId: string; database: string }) {
  return <EmptyView name="DatabaseOverviewScreen">{database}</EmptyView>;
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
