import { useEffect, useMemo, useState } from "react";
import { SLICED_ROWS, run_in_slices, view_indices, view_steps, type RowView, type SortOrder } from "./gridModel";
import type { Rows } from "./rowRefs";

/** The grid's filter and sort, and the rows they show: data indices in display order. */
export function useGridView(rows: Rows) {
  const [sort, setSort] = useState<SortOrder | null>(null);
  const [filter, setFilter] = useState("");

  // A large result is filtered and sorted in slices: the page keeps
  // answering, and the rows shown stay those of the last finished order
  // until the new one is ready.
  const sliced = rows.length > SLICED_ROWS && (filter !== "" || sort !== null);
  const direct = useMemo(
    () => (sliced ? null : view_indices(rows, filter, sort)),
    [sliced, rows, filter, sort],
  );
  const [finished, setFinished] = useState<{ rows: Rows; filter: string; sort: SortOrder | null; view: RowView } | null>(null);
  useEffect(() => {
    if (!sliced) return;
    return run_in_slices(view_steps(rows, filter, sort), (view) => setFinished({ rows, filter, sort, view }));
  }, [sliced, rows, filter, sort]);
  /** A sliced order is still being worked out. */
  const pending = direct === null && !(finished && finished.rows === rows && finished.filter === filter && finished.sort === sort);
  const view = useMemo(
    () => direct ?? (finished && finished.rows === rows ? finished.view : view_indices(rows, "", null)),
    [direct, finished, rows],
  );
  return { sort, setSort, filter, setFilter, view, pending };
}
