import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Database, Loader2, Network, RefreshCw, Search, Table2 } from "lucide-react";
import type { DatabaseOverview } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { format_bytes } from "../lib/format";
import { useFrameStore } from "../lib/frameStore";
import { useNewestLoad, useRequestScope } from "../lib/requestScope";
import { next_sort, SORT_HEADERS, sum_rows, visible_tables, type SortColumn } from "./overviewModel";

// The diagram and its graph library are a chunk of their own, loaded when
// the diagram is first shown.
const SchemaDiagram = lazy(() => import("./SchemaDiagram").then((m) => ({ default: m.SchemaDiagram })));

function Card({ label, value, hint }: { label: string; value: string; hint?: string }) {
  return (
    <div className="min-w-[10rem] flex-1 rounded-lg border border-bg-border bg-bg-secondary px-3 py-2" data-testid="overview-card">
      <div className="text-[11px] text-text-secondary">{label}</div>
      <div className="truncate text-[18px] font-semibold text-text-primary">{value}</div>
      {hint !== undefined && <div className="truncate text-[11px] text-text-muted">{hint}</div>}
    </div>
  );
}

export function DatabaseOverviewScreen({ connectionId, database }: { connectionId: string; database: string }) {
  const connectionName = useConnectionStore((s) => s.connections.find((c) => c.id === connectionId)?.name);
  const placeKey = `${connectionId}\u0000${database}`;
  const [overview, setOverview] = useState<{ key: string; data: DatabaseOverview } | null>(null);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<{ column: SortColumn; ascending: boolean }>({ column: "name", ascending: true });
  const [view, setView] = useState<"tables" | "diagram">("tables");
  const scrollRef = useRef<HTMLDivElement>(null);

  // Only the newest load's answer is shown: one for a database left
  // meanwhile is dropped.
  const { loading, error, run } = useNewestLoad(useRequestScope(placeKey));
  const load = useCallback(
    () =>
      run(
        (request) => request.invoke("get_database_overview", { connectionId, database }),
        (data) => setOverview({ key: placeKey, data }),
      ),
    [connectionId, database, placeKey, run],
  );

  useEffect(() => queueMicrotask(() => void load()), [load]);

  const data = overview && overview.key === placeKey ? overview.data : null;
  const openTable = (table: string) => useFrameStore.getState().openTable(connectionId, database, table);

  const switchButton = (id: "tables" | "diagram", label: string, Icon: typeof Table2) => (
    <button
      type="button"
      aria-pressed={view === id}
      onClick={() => setView(id)}
      className={`flex items-center px-2.5 py-1 text-[12px] ${
        view === id ? "bg-accent-blue/20 text-text-primary" : "text-text-secondary hover:bg-bg-hover hover:text-text-primary"
      }`}
    >
      <Icon size={12} />
      {label}
    </button>
  );

  return (
    <section data-screen="DatabaseOverviewScreen" className="flex h-full w-full flex-col overflow-hidden">
      <header className="flex shrink-0 items-center gap-3 border-b border-bg-border px-4 py-2">
        <Database size={18} className="text-accent-blue" />
        <div className="min-w-0">
          <h1 className="truncate text-[14px] font-semibold text-text-primary">{database}</h1>
          <div className="truncate text-[11px] text-text-secondary">{connectionName ?? connectionId}</div>
        </div>
        <div className="flex-1" />
        <div className="flex overflow-hidden rounded border border-bg-border">
          {switchButton("tables", " Tablas", Table2)}
          {switchButton("diagram", " Diagrama", Network)}
        </div>
        {view === "tables" && (
          <button
            type="button"
            disabled={loading}
            onClick={() => void load()}
            className="flex items-center gap-1.5 rounded border border-bg-border px-2.5 py-1 text-[12px] text-text-primary hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-50"
          >
            <RefreshCw size={12} className={loading ? "animate-spin" : ""} />
            Actualizar
          </button>
        )}
      </header>
      {view === "diagram" ? (
        <div className="min-h-0 flex-1">
          <Suspense fallback={null}>
            <SchemaDiagram connectionId={connectionId} database={database} />
          </Suspense>
        </div>
      ) : (
        <div ref={scrollRef} className="relative min-h-0 flex-1 overflow-auto p-4">
          {error && (
            <div role="alert" className="mb-3 rounded border border-accent-red/40 bg-accent-red/10 px-3 py-2 text-[12px] text-accent-red">
              {error}
            </div>
          )}
          {!data && loading && (
            <div className="flex items-center gap-2 text-[12px] text-text-secondary">
              <Loader2 size={13} className="animate-spin" />
              Cargando base de datos…
            </div>
          )}
          {data && (
            <OverviewBody
              data={data}
              filter={filter}
              setFilter={setFilter}
              sort={sort}
              onSort={(c) => setSort(next_sort(sort.column, sort.ascending, c))}
              openTable={openTable}
              scrollRef={scrollRef}
            />
          )}
        </div>
      )}
    </section>
  );
}

/**
 * Every table row is one line high (measured once drawn: the font decides
 * it), so the rows in view follow from the scroll offset alone.
 */
const OVERVIEW_ROW_HEIGHT = 27;
const OVERVIEW_OVERSCAN = 15;

/**
 * The rows [first, last) of a list of `count` rows in view in the scroll box,
 * with an overscan: a database of thousands of tables draws a screenful.
 */
function useRowWindow(scrollRef: RefObject<HTMLElement | null>, bodyRef: RefObject<HTMLElement | null>, count: number) {
  const [box, setBox] = useState({ top: 0, height: 0, bodyTop: 0, row: OVERVIEW_ROW_HEIGHT });
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const read = () => {
      const bodyTop = bodyRef.current ? offset_within(bodyRef.current, el) : 0;
      const row = bodyRef.current?.querySelector<HTMLElement>("tr[data-overview-table]")?.offsetHeight || OVERVIEW_ROW_HEIGHT;
      setBox((b) =>
        b.top === el.scrollTop && b.height === el.clientHeight && b.bodyTop === bodyTop && b.row === row
          ? b
          : { top: el.scrollTop, height: el.clientHeight, bodyTop, row },
      );
    };
    el.addEventListener("scroll", read, { passive: true });
    const observer = new ResizeObserver(read);
    observer.observe(el);
    read();
    return () => {
      el.removeEventListener("scroll", read);
      observer.disconnect();
    };
  }, [scrollRef, bodyRef, count]);
  const from = Math.floor((box.top - box.bodyTop) / box.row) - OVERVIEW_OVERSCAN;
  const to = Math.ceil((box.top + box.height - box.bodyTop) / box.row) + OVERVIEW_OVERSCAN;
  const first = Math.max(0, Math.min(count, from));
  return { first, last: Math.max(first, Math.min(count, to)), rowHeight: box.row };
}

/** How far below the top of `box`'s content `el` starts. */
function offset_within(el: HTMLElement, box: HTMLElement): number {
  let top = 0;
  let at: HTMLElement | null = el;
  while (at && at !== box) {
    top += at.offsetTop;
    at = at.offsetParent as HTMLElement | null;
  }
  return top;
}

function OverviewBody({
  data,
  filter,
  setFilter,
  sort,
  onSort,
  openTable,
  scrollRef,
}: {
  data: DatabaseOverview;
  filter: string;
  setFilter: (v: string) => void;
  sort: { column: SortColumn; ascending: boolean };
  onSort: (c: SortColumn) => void;
  openTable: (t: string) => void;
  scrollRef: RefObject<HTMLDivElement | null>;
}) {
  const rows = useMemo(() => visible_tables(data.tables ?? [], filter, sort.column, sort.ascending), [data.tables, filter, sort]);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const { first, last, rowHeight } = useRowWindow(scrollRef, bodyRef, rows.length);
  const th = "px-2 py-1.5 font-medium";
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap gap-3">
        <Card label="Tamaño total" value={format_bytes(data.sizeBytes ?? 0)} />
        <Card label="Tablas" value={String(data.tableCount ?? 0)} />
        <Card label="Filas (aprox.)" value={(data.totalRowsApprox ?? 0).toLocaleString()} />
        <Card label="Charset / Collation" value={data.charset} hint={data.collation} />
      </div>
      <div className="text-[12px] text-text-secondary" data-testid="overview-sizes">
        Datos: {format_bytes(data.dataBytes ?? 0)} · Índices: {format_bytes(data.indexBytes ?? 0)}
      </div>
      <div className="flex max-w-sm items-center gap-1.5 rounded border border-bg-border bg-bg-tertiary px-2 focus-within:border-accent-blue">
        <Search size={12} className="shrink-0 text-text-muted" />
        <input
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          placeholder="Filtrar tablas…"
          spellCheck={false}
          autoComplete="off"
          className="h-7 min-w-0 flex-1 bg-transparent text-[12px] text-text-primary outline-none placeholder:text-text-muted"
        />
      </div>
      <div className="overflow-x-auto rounded border border-bg-border">
        <table className="w-full text-left text-[12px]" data-testid="overview-tables">
          <thead className="bg-bg-tertiary text-text-secondary">
            <tr>
              {SORT_HEADERS.map(({ column, title }) => (
                <th key={column} className={`${th} cursor-pointer select-none hover:text-text-primary`} onClick={() => onSort(column)}>
                  {title}
                  {sort.column === column ? (sort.ascending ? " ↑" : " ↓") : ""}
                </th>
              ))}
              <th className={th}>Collation</th>
            </tr>
          </thead>
          <tbody ref={bodyRef}>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={7} className="px-2 py-4 text-center text-text-muted">
                  {(data.tableCount ?? 0) === 0 ? "Sin tablas en esta base" : "Ninguna tabla coincide con el filtro"}
                </td>
              </tr>
            ) : (
              <>
                {first > 0 && <tr aria-hidden="true" style={{ height: first * rowHeight }} />}
                {rows.slice(first, last).map((t) => (
                  <tr
                    key={t.name}
                    data-overview-table={t.name}
                    className="cursor-pointer whitespace-nowrap border-t border-bg-border text-text-primary hover:bg-bg-hover"
                    onClick={() => openTable(t.name)}
                    onDoubleClick={() => openTable(t.name)}
                  >
                    <td className="px-2 py-1">{t.name}</td>
                    <td className="px-2 py-1 font-mono">{(t.rows ?? 0).toLocaleString()}</td>
                    <td className="px-2 py-1 font-mono">{format_bytes(t.dataBytes ?? 0)}</td>
                    <td className="px-2 py-1 font-mono">{format_bytes(t.indexBytes ?? 0)}</td>
                    <td className="px-2 py-1 font-mono">{format_bytes(t.totalBytes ?? 0)}</td>
                    <td className="px-2 py-1">{t.engine}</td>
                    <td className="px-2 py-1 text-text-secondary">{t.collation || "—"}</td>
                  </tr>
                ))}
                {last < rows.length && <tr aria-hidden="true" style={{ height: (rows.length - last) * rowHeight }} />}
              </>
            )}
          </tbody>
          <tfoot className="border-t border-bg-border bg-bg-tertiary font-semibold text-text-primary" data-testid="overview-footer">
            <tr>
              <td className="px-2 py-1">Σ {rows.length} tablas</td>
              <td className="px-2 py-1 font-mono">{sum_rows(rows).toLocaleString()}</td>
              <td className="px-2 py-1 font-mono">{format_bytes(data.dataBytes ?? 0)}</td>
              <td className="px-2 py-1 font-mono">{format_bytes(data.indexBytes ?? 0)}</td>
              <td className="px-2 py-1 font-mono">{format_bytes(data.sizeBytes ?? 0)}</td>
              <td colSpan={2} />
            </tr>
          </tfoot>
        </table>
      </div>
    </div>
  );
}
