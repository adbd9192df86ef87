import {
  useCallback,
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from "react";
import {
  ChevronRight,
  Database,
  Loader2,
  Pencil,
  Plug,
  PlugZap,
  Plus,
  RefreshCw,
  Search,
  Settings,
  Trash2,
  Unplug,
} from "lucide-react";
import { ContextMenu, type MenuEntry } from "../app/ContextMenu";
import { CONNECTIONS_CHANGED, listen } from "../lib/bridge";
import type { ConnectionView } from "../lib/commands";
import { useRequestScope } from "../lib/requestScope";
import { ask_confirm } from "../lib/confirmStore";
import { useConnectionStore } from "../lib/connectionStore";
import { base_name, connection_color, engine_of } from "../lib/engines";
import { useFrameStore, type DatabaseRef, type FrameState } from "../lib/frameStore";
import { useSettingsStore } from "../lib/settingsStore";
import { useToastStore } from "../lib/toastStore";
import { DatabaseRows } from "../query/DatabaseRows";
import { EngineIcon } from "./EngineIcon";
import {
  block_size,
  group_window,
  index_in_group,
  next_tab_stop,
  row_key,
  TREE_ROW_HEIGHT,
  type DatabaseBlock,
} from "./treeWindow";

type NameLists = Record<string, string[]>;

export const connKey = (id: string) => `conn:${id}`;
export const dbExpandKey = (id: string, db: string) => `db:${id}:${db}`;
export const dbKey = (id: string, db: string) => `${id}:${db}`;

function contains(name: string, q: string): boolean {
  return name.toLowerCase().includes(q);
}

/** What the filter shows: pure so that the rules can be read in one place. */
export function filterView(
  connections: ConnectionView[],
  databases: NameLists,
  tables: NameLists,
  filter: string,
) {
  const q = filter.trim().toLowerCase();
  // Each list is filtered once per view: a database of many thousand tables
  // is asked for its tables by every rule below and by every drawn frame.
  const tableCache = new Map<string, string[]>();
  const tablesShown = (id: string, db: string) => {
    const key = dbKey(id, db);
    let shown = tableCache.get(key);
    if (!shown) {
      const all = tables[key] ?? [];
      shown = q ? all.filter((t) => contains(t, q)) : all;
      tableCache.set(key, shown);
    }
    return shown;
  };
  const dbShown = (id: string, db: string) => !q || contains(db, q) || tablesShown(id, db).length > 0;
  const databaseCache = new Map<string, string[]>();
  const databasesShown = (id: string) => {
    let shown = databaseCache.get(id);
    if (!shown) {
      shown = (databases[id] ?? []).filter((db) => dbShown(id, db));
      databaseCache.set(id, shown);
    }
    return shown;
  };
  const listed = connections.filter(
    (c) => !q || contains(c.name, q) || (c.is_connected && databasesShown(c.id).length > 0),
  );
  return { q, listed, databasesShown, tablesShown };
}

/** The database of the table or database screen on show, if one is. */
function shownPlace(s: FrameState): DatabaseRef | null {
  if (s.activeView === "table") return s.activeTableView;
  if (s.activeView === "database") return s.activeDatabaseView;
  return null;
}

/** The rows to expand so that every match of a filter is in sight: its connection and database. */
function wayToMatches(view: ReturnType<typeof filterView>): string[] {
  if (!view.q) return [];
  const keys: string[] = [];
  for (const c of view.listed) {
    if (!c.is_connected) continue;
    const dbs = view.databasesShown(c.id);
    if (dbs.length === 0) continue;
    keys.push(connKey(c.id));
    for (const db of dbs) {
      if (view.tablesShown(c.id, db).length > 0 || contains(db, view.q)) keys.push(dbExpandKey(c.id, db));
    }
  }
  return keys;
}

const toastError = (e: unknown) => useToastStore.getState().addToast(String(e), "error");

export function ConnectionTree() {
  const connections = useConnectionStore((s) => s.connections);
  const openConnectionModal = useConnectionStore((s) => s.openConnectionModal);
  const openSettings = useSettingsStore((s) => s.openSettings);

  const [filter, setFilter] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [databases, setDatabases] = useState<NameLists>({});
  const [tables, setTables] = useState<NameLists>({});
  const [loading, setLoading] = useState<Set<string>>(() => new Set());
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuEntry[] } | null>(null);

  // The scroll box's offset and height, and where each open connection's
  // list starts in it: the rows in the page follow from these.
  const scrollRef = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const [groupTops, setGroupTops] = useState<Record<string, number>>({});
  // The row holding the focus stays in the page wherever the list is scrolled.
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const focusWanted = useRef<string | null>(null);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onScroll = () => setScrollTop(el.scrollTop);
    el.addEventListener("scroll", onScroll, { passive: true });
    const observer = new ResizeObserver(() => setViewHeight(el.clientHeight));
    observer.observe(el);
    setScrollTop(el.scrollTop);
    setViewHeight(el.clientHeight);
    return () => {
      el.removeEventListener("scroll", onScroll);
      observer.disconnect();
    };
  }, []);

  const expand = useCallback((...keys: string[]) => {
    setExpanded((prev) => {
      if (keys.every((k) => prev.has(k))) return prev;
      const next = new Set(prev);
      for (const k of keys) next.add(k);
      return next;
    });
  }, []);

  const setLoadingKey = (key: string, on: boolean) =>
    setLoading((prev) => {
      const next = new Set(prev);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  // Each connection's and each database's list is a lane of its own: the
  // newest request of a list is the one shown.
  const scope = useRequestScope();
  const loadDatabases = useCallback(async (id: string) => {
    const request = scope.begin(`databases\u0000${id}`);
    setLoadingKey(id, true);
    try {
      const names = await request.invoke("list_databases", { connectionId: id });
      setDatabases((prev) => ({ ...prev, [id]: Array.isArray(names) ? names : [] }));
    } catch (e) {
      toastError(e);
    } finally {
      setLoadingKey(id, false);
    }
  }, [scope]);

  // Table lists on their way: a second request for one of them, made before
  // the screen shows it loading, is not sent again.
  const tablesAsked = useRef(new Set<string>());
  const loadTables = useCallback(async (id: string, db: string) => {
    const key = dbKey(id, db);
    if (tablesAsked.current.has(key)) return;
    tablesAsked.current.add(key);
    setLoadingKey(key, true);
    const request = scope.begin(`tables\u0000${key}`);
    try {
      const names = await request.invoke("list_tables", { connectionId: id, database: db });
      setTables((prev) => ({ ...prev, [key]: Array.isArray(names) ? names : [] }));
    } catch (e) {
      toastError(e);
    } finally {
      tablesAsked.current.delete(key);
      setLoadingKey(key, false);
    }
  }, [scope]);

  /** Shows the connection's default database at once; false when it has none. */
  const openDefaultDatabase = useCallback(
    (c: ConnectionView): boolean => {
      const db = (c.database ?? "").trim();
      if (!db) return false;
      setDatabases((prev) => ({ ...prev, [c.id]: [db] }));
      expand(connKey(c.id), dbExpandKey(c.id, db));
      useFrameStore.getState().openDatabase(c.id, db);
      void loadTables(c.id, db);
      return true;
    },
    [expand, loadTables],
  );

  const monitorFor = (c: ConnectionView) =>
    useFrameStore.getState().setMonitorContext({ connectionId: c.id, database: (c.database ?? "").trim() || null });

  // Start and event reloads fail silently; the list stays as it was.
  useEffect(() => {
    const reload = () => void useConnectionStore.getState().loadConnections().catch(() => {});
    reload();
    return listen(CONNECTIONS_CHANGED, reload);
  }, []);

  // While filtering, open the way to every match, never closing anything:
  // whenever the filter or the lists change. A row closed by hand meanwhile
  // stays closed until then.
  const view = useMemo(() => filterView(connections, databases, tables, filter), [connections, databases, tables, filter]);
  const [revealedFor, setRevealedFor] = useState({ filter, databases, tables, connections });
  if (
    revealedFor.filter !== filter ||
    revealedFor.databases !== databases ||
    revealedFor.tables !== tables ||
    revealedFor.connections !== connections
  ) {
    setRevealedFor({ filter, databases, tables, connections });
    const keys = wayToMatches(view);
    if (keys.length) expand(...keys);
  }

  // A table or database screen shows its place in the tree, its tables loaded.
  const reveal = useEffectEvent(({ connectionId, database }: DatabaseRef) => {
    expand(connKey(connectionId), dbExpandKey(connectionId, database));
    const key = dbKey(connectionId, database);
    if (tables[key] === undefined && !loading.has(key)) void loadTables(connectionId, database);
  });
  useEffect(
    () =>
      useFrameStore.subscribe((now, before) => {
        const place = shownPlace(now);
        if (place && place !== shownPlace(before)) reveal(place);
      }),
    [],
  );

  const connect = async (c: ConnectionView, expandRow: boolean) => {
    try {
      await useConnectionStore.getState().connectDb(c.id);
      useToastStore.getState().addToast(`Conectado a ${c.name}`, "success");
      if (!openDefaultDatabase(c)) {
        if (expandRow) expand(connKey(c.id));
        await loadDatabases(c.id);
      }
      monitorFor(c);
    } catch (e) {
      toastError(e);
    }
  };

  const onRowClick = (c: ConnectionView) => {
    if (!c.is_connected) {
      void connect(c, true);
      return;
    }
    monitorFor(c);
    const key = connKey(c.id);
    const neverLoaded = databases[c.id] === undefined && !loading.has(c.id);
    setExpanded((prev) => {
      const next = new Set(prev);
      // A row whose databases were never loaded ends expanded, whatever its state.
      if (next.has(key) && !neverLoaded) next.delete(key);
      else next.add(key);
      return next;
    });
    if (neverLoaded && !openDefaultDatabase(c)) void loadDatabases(c.id);
  };

  const onRowMenu = (e: MouseEvent, c: ConnectionView) => {
    e.preventDefault();
    e.stopPropagation();
    const items: MenuEntry[] = [
      c.is_connected
        ? {
            label: "Desconectar",
            icon: Unplug,
            onClick: () => {
              useConnectionStore
                .getState()
                .disconnectDb(c.id)
                .then(() => useToastStore.getState().addToast(`Desconectado de ${c.name}`, "info"), toastError);
            },
          }
        : { label: "Conectar", icon: PlugZap, onClick: () => void connect(c, false) },
      { label: "Editar conexión", icon: Pencil, onClick: () => openConnectionModal(c.id) },
      { separator: true },
      {
        label: "Eliminar conexión",
        icon: Trash2,
        variant: "danger",
        onClick: () => {
          void (async () => {
            const yes = await ask_confirm({
              title: "Eliminar conexión",
              message: `Se eliminará la conexión "${c.name}" de Tessarond SQL. Esto no afecta a la base de datos remota.`,
              confirmLabel: "Eliminar",
              variant: "danger",
            });
            if (yes !== true) return;
            try {
              await useConnectionStore.getState().deleteConnection(c.id);
              useToastStore.getState().addToast("Conexión eliminada", "info");
            } catch (err) {
              toastError(err);
            }
          })();
        },
      },
    ];
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const toggleDatabase = (c: ConnectionView, db: string) => {
    const key = dbExpandKey(c.id, db);
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
    const tk = dbKey(c.id, db);
    if (tables[tk] === undefined && !loading.has(tk)) void loadTables(c.id, db);
  };

  const removeDatabase = (id: string, db: string) => {
    setDatabases((prev) => ({ ...prev, [id]: (prev[id] ?? []).filter((d) => d !== db) }));
    setTables((prev) => {
      const next = { ...prev };
      delete next[dbKey(id, db)];
      return next;
    });
  };
  const removeTable = (id: string, db: string, table: string) =>
    setTables((prev) => {
      const key = dbKey(id, db);
      return prev[key] ? { ...prev, [key]: prev[key].filter((t) => t !== table) } : prev;
    });

  // Each open connection's databases with their tables and state, in order.
  const blocksOf = (c: ConnectionView): DatabaseBlock[] | null => {
    if (!(expanded.has(connKey(c.id)) && c.is_connected) || loading.has(c.id)) return null;
    return view.databasesShown(c.id).map((db) => ({
      database: db,
      expanded: expanded.has(dbExpandKey(c.id, db)),
      loading: loading.has(dbKey(c.id, db)),
      tables: view.tablesShown(c.id, db),
    }));
  };

  // Where each list starts, measured after every change: the rows above it
  // are all in the page (connection rows) or spacers of their height.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const tops: Record<string, number> = {};
    for (const group of el.querySelectorAll<HTMLElement>("ul[data-connection]")) {
      tops[group.dataset.connection ?? ""] = group.offsetTop;
    }
    setGroupTops((prev) => {
      const same = Object.keys(prev).length === Object.keys(tops).length && Object.entries(tops).every(([k, v]) => prev[k] === v);
      return same ? prev : tops;
    });
  }, [view, expanded, loading]);

  // A row reached by Tab is focused once it is in the page.
  useLayoutEffect(() => {
    const wanted = focusWanted.current;
    if (wanted === null) return;
    const row = [...(scrollRef.current?.querySelectorAll<HTMLElement>("[data-row-key]") ?? [])].find((r) => r.dataset.rowKey === wanted);
    if (!row) return;
    focusWanted.current = null;
    row.focus({ preventScroll: true });
  });

  const onTreeFocus = (e: { target: EventTarget }) => {
    const key = e.target instanceof HTMLElement ? e.target.dataset.rowKey : undefined;
    if (key !== undefined) setFocusKey(key);
  };

  // Tab and Shift+Tab go from row to row in the tree's order, the rows out of
  // the page too; from the last row (or back from the first) the focus
  // leaves the tree as usual.
  const onTreeKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
    const key = e.target instanceof HTMLElement ? e.target.dataset.rowKey : undefined;
    if (key === undefined) return;
    const stop = next_tab_stop(
      view.listed.map((c) => ({ id: c.id, blocks: blocksOf(c) })),
      key,
      e.shiftKey,
    );
    if (!stop) return;
    e.preventDefault();
    const box = scrollRef.current;
    if (box && stop.index !== null) {
      const top = (groupTops[stop.connectionId] ?? 0) + stop.index * TREE_ROW_HEIGHT;
      if (top < box.scrollTop) box.scrollTop = top;
      else if (top + TREE_ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = top + TREE_ROW_HEIGHT - box.clientHeight;
      setScrollTop(box.scrollTop);
    }
    focusWanted.current = stop.key;
    setFocusKey(stop.key);
    if (stop.index === null) {
      const row = [...(box?.querySelectorAll<HTMLElement>("[data-row-key]") ?? [])].find((r) => r.dataset.rowKey === stop.key);
      if (row) {
        focusWanted.current = null;
        row.focus();
      }
    }
  };

  const headerButton = "shrink-0 rounded p-1 text-text-muted hover:bg-bg-hover hover:text-text-primary";

  return (
    <aside className="flex h-full flex-col bg-bg-secondary" aria-label="Conexiones">
      <div className="flex h-9 shrink-0 items-center gap-1.5 border-b border-bg-border px-3">
        <Database size={14} className="shrink-0 text-accent-blue" />
        <h2 className="min-w-0 flex-1 truncate text-[11px] font-semibold uppercase tracking-wider text-text-secondary">Conexiones</h2>
        <button
          type="button"
          title="Actualizar"
          aria-label="Actualizar"
          className={headerButton}
          onClick={() => void useConnectionStore.getState().loadConnections().catch(toastError)}
        >
          <RefreshCw size={13} />
        </button>
        <button type="button" title="Configuración" aria-label="Configuración" className={headerButton} onClick={() => openSettings()}>
          <Settings size={13} />
        </button>
        <button
          type="button"
          title="Nueva conexión"
          aria-label="Nueva conexión"
          className={headerButton}
          onClick={() => openConnectionModal()}
        >
          <Plus size={14} />
        </button>
      </div>

      <div className="shrink-0 px-2 py-2">
        <div className="flex items-center gap-1.5 rounded border border-bg-border bg-bg-tertiary px-2 focus-within:border-accent-blue">
          <Search size={12} className="shrink-0 text-text-muted" />
          <input
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder="Filtrar conexiones, bases o tablas…"
            spellCheck={false}
            autoComplete="off"
            className="h-7 min-w-0 flex-1 select-text bg-transparent text-[12px] text-text-primary outline-none placeholder:text-text-muted"
          />
        </div>
      </div>

      <div ref={scrollRef} className="relative min-h-0 flex-1 overflow-y-auto pb-2">
        {view.listed.length === 0 ? (
          <div className="flex flex-col items-center gap-2 px-4 py-10 text-center text-[12px] text-text-muted">
            <Plug size={22} />
            <p>Sin conexiones guardadas</p>
            <button
              type="button"
              onClick={() => openConnectionModal()}
              className="mt-1 flex items-center gap-1 rounded bg-accent-blue-fill px-2.5 py-1 text-[11px] font-medium text-white hover:bg-accent-blue-fill/90"
            >
              <Plus size={12} />
              Nueva conexión
            </button>
          </div>
        ) : (
          <ul role="tree" onKeyDown={onTreeKeyDown} onFocus={onTreeFocus}>
            {view.listed.map((c) => {
              const open = expanded.has(connKey(c.id)) && c.is_connected;
              const engine = engine_of(c.db_type);
              const sub = engine === "sqlite" ? base_name(c.host) : (c.database ?? "").trim();
              const blocks = open ? blocksOf(c) : null;
              return (
                <li key={c.id} role="treeitem" aria-expanded={open} data-connection-id={c.id}>
                  <div
                    tabIndex={0}
                    className="group flex cursor-pointer items-center gap-1.5 px-2 py-1 outline-none hover:bg-bg-hover focus-visible:bg-bg-hover"
                    data-row-key={row_key(c.id)}
                    onClick={() => onRowClick(c)}
                    onContextMenu={(e) => onRowMenu(e, c)}
                    data-testid="connection-row"
                  >
                    <ChevronRight
                      size={12}
                      className={`shrink-0 text-text-muted transition-transform ${open ? "rotate-90" : ""}`}
                    />
                    <span
                      className="h-2 w-2 shrink-0 rounded-full"
                      style={{ backgroundColor: connection_color(c.color) }}
                      data-testid="connection-color"
                    />
                    <div className="min-w-0 flex-1">
                      <div className="flex items-center gap-1.5">
                        <span className="truncate text-[12px] text-text-primary">{c.name}</span>
                        {engine !== "mysql" && (
                          <span
                            title={engine === "postgresql" ? "PostgreSQL" : "SQLite"}
                            className="inline-flex shrink-0 items-center gap-1 rounded bg-bg-tertiary px-1 text-[9px] leading-[14px] text-text-secondary"
                          >
                            <EngineIcon engine={engine} size={10} />
                            {engine === "postgresql" ? "PG" : "SQL"}
                          </span>
                        )}
                      </div>
                      {sub && (
                        <div
                          className="truncate text-[10px] text-text-muted"
                          title={engine === "sqlite" ? c.host : undefined}
                        >
                          {sub}
                        </div>
                      )}
                    </div>
                    <button
                      type="button"
                      title="Editar"
                      aria-label="Editar"
                      tabIndex={-1}
                      className="hidden shrink-0 rounded p-0.5 text-text-muted hover:bg-bg-tertiary hover:text-text-primary group-hover:block"
                      onClick={(e) => {
                        e.stopPropagation();
                        openConnectionModal(c.id);
                      }}
                    >
                      <Pencil size={11} />
                    </button>
                    <span
                      className={`h-1.5 w-1.5 shrink-0 rounded-full ${c.is_connected ? "bg-accent-green" : "bg-text-muted"}`}
                      data-testid="connection-status"
                      data-connected={c.is_connected}
                    />
                  </div>
                  {open &&
                    (loading.has(c.id) ? (
                      <div className="flex h-6 items-center gap-1.5 pl-7 text-[11px] text-text-muted">
                        <Loader2 size={11} className="animate-spin" />
                        Cargando...
                      </div>
                    ) : (
                      <DatabaseRows
                        connectionId={c.id}
                        blocks={blocks ?? []}
                        window={group_window(
                          groupTops[c.id] ?? 0,
                          scrollTop,
                          viewHeight,
                          (blocks ?? []).reduce((n, b) => n + block_size(b), 0),
                          index_in_group(blocks ?? [], c.id, focusKey),
                        )}
                        onToggleDatabase={(db) => toggleDatabase(c, db)}
                        onOpenTable={(db, t) => useFrameStore.getState().openTable(c.id, db, t)}
                        removeDatabase={(db) => removeDatabase(c.id, db)}
                        removeTable={(db, t) => removeTable(c.id, db, t)}
                        reloadTables={(db) => void loadTables(c.id, db)}
                      />
                    ))}
                </li>
              );
            })}
          </ul>
        )}
      </div>
      {menu && <ContextMenu items={menu.items} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
    </aside>
  );
}
