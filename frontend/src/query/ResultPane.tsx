import { AlertTriangle, CheckCircle2, XCircle } from "lucide-react";
import type { QueryResult } from "../lib/commands";
import { DataGrid } from "./grid/DataGrid";

// Each result gets a grid of its own: its order, filter and widths belong to
// the rows they were chosen for.
const resultIds = new WeakMap<QueryResult, number>();
let resultCount = 0;
function result_id(result: QueryResult): number {
  let id = resultIds.get(result);
  if (id === undefined) {
    id = ++resultCount;
    resultIds.set(result, id);
  }
  return id;
}

/** A warning of a run that succeeded, above its result: what the program undid after it. */
function Notice({ text }: { text: string }) {
  return (
    <div
      className="flex shrink-0 items-start gap-1.5 border-b border-accent-yellow/40 bg-accent-yellow/10 px-3 py-1.5 text-[11px] text-accent-yellow"
      role="status"
      data-testid="result-notice"
    >
      <AlertTriangle size={13} className="mt-px shrink-0" />
      <span className="whitespace-pre-wrap break-words select-text">{text}</span>
    </div>
  );
}

/** What the last run of a tab left: its failure, rows, or the count of changed rows. */
export function ResultPane({ result, error }: { result?: QueryResult | undefined; error?: string | undefined }) {
  // A failure wins over an older result.
  if (error !== undefined) {
    return (
      <div className="h-full overflow-auto p-3">
        <div className="rounded border border-accent-red/40 bg-accent-red/10 p-3" role="alert">
          <div className="mb-1.5 flex items-center gap-1.5 text-[12px] font-medium text-accent-red">
            <XCircle size={13} />
            Error de consulta
          </div>
          <pre className="whitespace-pre-wrap break-words font-mono text-[12px] text-text-primary select-text">{error}</pre>
        </div>
      </div>
    );
  }
  if (!result) return null;
  if (result.is_select) {
    return (
      <div className="flex h-full min-h-0 flex-col">
        {result.notice && <Notice text={result.notice} />}
        <div className="flex h-7 shrink-0 items-center gap-3 border-b border-bg-border px-3 text-[11px] text-text-secondary">
          <span data-testid="result-count">{result.rows.length} filas</span>
          <span className="text-text-muted">{result.execution_ms}ms</span>
        </div>
        <div className="min-h-0 flex-1">
          {/* Results of the editor are read-only: no table, keys or handlers. */}
          <DataGrid key={result_id(result)} columns={result.columns} rows={result.rows} />
        </div>
      </div>
    );
  }
  return (
    <div className="flex h-full min-h-0 flex-col">
      {result.notice && <Notice text={result.notice} />}
      <div className="p-3">
        <div className="rounded border border-accent-green/40 bg-accent-green/10 p-3">
          <div className="flex items-center gap-1.5 text-[12px] font-medium text-accent-green">
            <CheckCircle2 size={13} />
            Consulta ejecutada correctamente
          </div>
          <div className="mt-1 text-[11px] text-text-secondary">
            {result.rows_affected} filas afectadas · {result.execution_ms}ms
          </div>
        </div>
      </div>
    </div>
  );
}
