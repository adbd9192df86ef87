import { lazy, Suspense } from "react";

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

export { DatabaseOverviewScreen } from "./DatabaseOverviewScreen";

export { MonitorView } from "./MonitorView";

export { ExportSqlDialog } from "./ExportSqlDialog";
