import { useCallback, useEffect, useRef, useState } from "react";
import { Activity, Loader2, RefreshCw } from "lucide-react";
import { MysqlUsersView } from "../accounts/MysqlUsersView";
import type { MonitorProcess, MonitorSnapshot } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { engine_label, engine_of } from "../lib/engines";
import { format_bytes } from "../lib/format";
import { useFrameStore } from "../lib/frameStore";
import { useNewestLoad, useRequestScope } from "../lib/requestScope";
import { format_uptime_short, grouped_metrics, summary_metrics, type ServerEngine } from "./monitorModel";
import { ProcessTable, QueryQueueView } from "./QueryQueueView";

export type MonitorTab = "performance" | "queries" | "users";

const REFRESH_MS = 5000;
const SQLITE_TEXT = "El monitor no está disponible para archivos SQLite.";

function Placeholder({ title, text }: { title: string; text: string }) {
  return (
    <section data-screen="MonitorView" className="flex h-full w-full flex-col items-center justify-center gap-2 px-8 text-center">
      <Activity size={28} className="text-text-muted" />
      <h2 className="text-[14px] font-semibold text-text-primary">{title}</h2>
      <p className="max-w-md text-[12px] text-text-secondary">{text}</p>
    </section>
  );
}

export function MonitorView() {
  const monitorContext = useFrameStore((s) => s.monitorContext);
  const tableView = useFrameStore((s) => s.activeTableView);
  const connectionId = monitorContext?.connectionId ?? tableView?.connectionId ?? null;
  const database = (monitorContext ? monitorContext.database : tableView?.database) ?? null;
  const connection = useConnectionStore((s) => s.connections.find((c) => c.id === connectionId));
  const engine = engine_of(connection?.db_type);
  const connected = connection?.is_connected === true;
  const contextKey = connectionId === null ? null : `${connectionId}\u0000${database ?? ""}`;

  const [tab, setTab] = useState<MonitorTab>("performance");
  const [snapshot, setSnapshot] = useState<{ key: string; data: MonitorSnapshot } | null>(null);
  const [auto, setAuto] = useState(true);

  // The users' tab is MySQL's alone.
  if (tab === "users" && engine !== "mysql") setTab("performance");

  // The newest load of this context; an answer of an older one (another
  // context, or one overtaken) is dropped. `inFlight` names the context of
  // the load under way, so that a timer tick does not stack a second one on it.
  const scope = useRequestScope(contextKey);
  const { loading, error, setError, run } = useNewestLoad(scope);
  const inFlight = useRef<string | null>(null);

  const load = useCallback(
    async (fromTimer: boolean) => {
      if (contextKey === null || connectionId === null || !connected) return;
      if (engine === "sqlite") {
        setError(SQLITE_TEXT);
        setSnapshot(null);
        return;
      }
      if (fromTimer && inFlight.current === contextKey) return;
      inFlight.current = contextKey;
      await run(
        (request) => request.invoke("get_database_monitor", { connectionId, database }),
        (data) => setSnapshot({ key: contextKey, data }),
        () => {
          inFlight.current = null;
        },
      );
    },
    [contextKey, connectionId, database, connected, engine, run, setError],
  );

  // Opening, and every change of context, connection or engine, loads at once.
  useEffect(() => queueMicrotask(() => void load(false)), [load]);

  const timerRuns = auto && contextKey !== null && connected && engine !== "sqlite" && (tab === "performance" || tab === "queries");
  useEffect(() => {
    if (!timerRuns) return;
    const timer = window.setInterval(() => void load(true), REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [timerRuns, load]);

  if (contextKey === null) {
    return (
      <Placeholder
        title="Monitor de base de datos"
        text="Conecta un servidor MySQL o PostgreSQL en el panel izquierdo y abre una base de datos para ver métricas en tiempo real."
      />
    );
  }
  if (!connected) {
    return (
      <Placeholder
        title={`${connection?.name || "Conexión"} no está conectada`}
        text="Haz clic en la conexión en el panel izquierdo para conectar."
      />
    );
  }
  if (engine === "sqlite") {
    return (
      <Placeholder
        title="Monitor no disponible para SQLite"
        text="Los archivos SQLite locales no exponen estadísticas de servidor como MySQL o PostgreSQL."
      />
    );
  }

  const serverEngine: ServerEngine = engine;
  // A snapshot of another context is never shown under this one's header.
  const shown = snapshot && snapshot.key === contextKey ? snapshot.data : null;
  const tabs: Array<[MonitorTab, string]> = [
    ["performance", "Rendimiento"],
    ["queries", "Cola de consultas"],
  ];
  if (engine === "mysql") tabs.push(["users", "Usuarios y permisos"]);

  return (
    <section data-screen="MonitorView" className="flex h-full w-full flex-col overflow-hidden">
      <header className="flex shrink-0 items-center gap-3 border-b border-bg-border px-4 py-2">
        <Activity size={16} className="text-accent-blue" />
        <h1 className="text-[14px] font-semibold text-text-primary">Monitor</h1>
        <span className="rounded bg-bg-tertiary px-1.5 py-0.5 text-[11px] text-text-secondary" data-testid="monitor-engine">
          {engine_label(engine)}
        </span>
        <span className="truncate text-[12px] text-text-secondary" data-testid="monitor-place">
          {connection?.name}
          {database ? ` · ${database}` : ""}
        </span>
        <div className="flex-1" />
        {tab === "performance" && (
          <>
            {shown && (
              <span className="text-[11px] text-text-muted" data-testid="monitor-collected-at">
                {new Date(shown.collected_at_ms).toLocaleTimeString()}
              </span>
            )}
            <label className="flex items-center gap-1.5 text-[12px] text-text-secondary">
              <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} />
              Auto 5s
            </label>
            <button
              type="button"
              disabled={loading}
              onClick={() => void load(false)}
              className="flex items-center gap-1.5 rounded border border-bg-border px-2.5 py-1 text-[12px] text-text-primary hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-50"
            >
              <RefreshCw size={12} className={loading ? "animate-spin" : ""} />
              Actualizar
            </button>
          </>
        )}
      </header>
      <nav role="tablist" className="flex shrink-0 gap-1 border-b border-bg-border px-3">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={`border-b-2 px-3 py-1.5 text-[12px] ${
              tab === id ? "border-accent-blue text-text-primary" : "border-transparent text-text-secondary hover:text-text-primary"
            }`}
          >
            {label}
          </button>
        ))}
      </nav>
      <div className="min-h-0 flex-1 overflow-auto">
        {tab === "performance" && <PerformanceTab engine={serverEngine} snapshot={shown} loading={loading} error={error} />}
        {tab === "queries" && <QueryQueueView engine={serverEngine} snapshot={shown} loading={loading} database={database} />}
        {tab === "users" && <MysqlUsersView connectionId={connectionId!} database={database} />}
      </div>
    </section>
  );
}

function Card({ label, value, hint }: { label: string; value: string; hint?: string }) {
  return (
    <div className="min-w-[9rem] flex-1 rounded-lg border border-bg-border bg-bg-secondary px-3 py-2" data-testid="monitor-card">
      <div className="text-[11px] text-text-secondary">{label}</div>
      <div className="text-[18px] font-semibold text-text-primary">{value}</div>
      {hint && <div className="text-[11px] text-text-muted">{hint}</div>}
    </div>
  );
}

export { Card as MonitorCard };

function PerformanceTab({
  engine,
  snapshot,
  loading,
  error,
}: {
  engine: ServerEngine;
  snapshot: MonitorSnapshot | null;
  loading: boolean;
  error: string | null;
}) {
  return (
    <div className="flex flex-col gap-4 p-4">
      {error && (
        <div role="alert" className="rounded border border-accent-red/40 bg-accent-red/10 px-3 py-2 text-[12px] text-accent-red">
          {error}
        </div>
      )}
      {!snapshot && loading && (
        <div className="flex items-center gap-2 text-[12px] text-text-secondary">
          <Loader2 size={13} className="animate-spin" />
          Obteniendo métricas…
        </div>
      )}
      {snapshot && <SnapshotBody engine={engine} snapshot={snapshot} />}
    </div>
  );
}

function SnapshotBody({ engine, snapshot }: { engine: ServerEngine; snapshot: MonitorSnapshot }) {
  const db = snapshot.database;
  const processes: MonitorProcess[] = snapshot.processes;
  return (
    <>
      <div className="flex flex-wrap gap-3">
        <Card label="Tiempo activo" value={format_uptime_short(snapshot.uptime_seconds)} />
        {summary_metrics(engine, snapshot.metrics).map((m) => (
          <Card key={m.key} label={m.label} value={m.value} />
        ))}
      </div>
      <div className="text-[12px] text-text-secondary" data-testid="monitor-version">
        {snapshot.server_version}
      </div>
      {db && (
        <div className="rounded-lg border border-bg-border bg-bg-secondary px-3 py-2 text-[12px]" data-testid="monitor-database">
          <div className="mb-1 font-semibold text-text-primary">Base de datos: {db.name}</div>
          <div className="flex gap-6 text-text-secondary">
            <span>
              Tamaño <b className="text-text-primary">{format_bytes(db.size_bytes)}</b>
            </span>
            <span>
              Tablas <b className="text-text-primary">{db.table_count}</b>
            </span>
            <span>
              Filas (aprox.) <b className="text-text-primary">{db.total_rows_approx.toLocaleString()}</b>
            </span>
          </div>
        </div>
      )}
      <div className="grid grid-cols-[repeat(auto-fill,minmax(16rem,1fr))] gap-3">
        {grouped_metrics(engine, snapshot.metrics).map((g) => (
          <div key={g.group} className="rounded-lg border border-bg-border bg-bg-secondary px-3 py-2" data-testid="monitor-group">
            <h3 className="mb-1 text-[11px] font-semibold uppercase tracking-wider text-text-secondary">{g.caption}</h3>
            {g.metrics.map((m) => (
              <div key={m.key} className="flex justify-between gap-2 text-[12px]" title={m.raw}>
                <span className="truncate text-text-secondary">{m.label}</span>
                <span className="font-mono text-text-primary">{m.value}</span>
              </div>
            ))}
          </div>
        ))}
      </div>
      <div>
        <h3 className="mb-1 text-[12px] font-semibold text-text-primary" data-testid="monitor-process-title">
          {engine === "postgresql" ? "Actividad (pg_stat_activity)" : "Procesos activos"} ({processes.length})
        </h3>
        {processes.length === 0 ? (
          <div className="text-[12px] text-text-muted">Sin sesiones visibles</div>
        ) : (
          <ProcessTable processes={processes} engine={engine} />
        )}
      </div>
    </>
  );
}
