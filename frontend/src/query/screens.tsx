import { lazy, Suspense } from "react";

// The screens the frame shows for a table, a database and a server. The table
// screen (with the grid and the designer) is a chunk of its own, loaded when
// the first table opens.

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
