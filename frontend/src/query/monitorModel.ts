import type { Engine } from "../lib/engines";
import type { MonitorMetric, MonitorProcess, QueryQueue } from "../lib/commands";

// The pure parts of the server monitor: which metrics go on cards, how the
// rest are grouped, and which queue entries belong to the database in view.

const SUMMARY_KEYS: Record<Exclude<Engine, "sqlite">, readonly string[]> = {
  mysql: ["Uptime", "Threads_connected", "Threads_running", "Questions", "Slow_queries"],
  postgresql: ["Uptime", "numbackends", "Threads_connected", "Threads_running", "xact_commit", "deadlocks"],
};

const GROUP_CAPTIONS: Record<Exclude<Engine, "sqlite">, Record<string, string>> = {
  mysql: {
    server: "Servidor",
    connections: "Conexiones",
    queries: "Consultas",
    traffic: "Tráfico",
    tables: "Tablas",
    innodb: "InnoDB",
  },
  postgresql: {
    server: "Servidor",
    connections: "Conexiones",
    transactions: "Transacciones",
    cache: "Caché",
    queries: "Actividad SQL",
  },
};

export type ServerEngine = Exclude<Engine, "sqlite">;

export function is_summary_key(engine: ServerEngine, key: string): boolean {
  return SUMMARY_KEYS[engine].includes(key);
}

/** The metrics shown as cards after "Tiempo activo", in the snapshot's order. */
export function summary_metrics(engine: ServerEngine, metrics: MonitorMetric[]): MonitorMetric[] {
  return metrics.filter((m) => m.key !== "Uptime" && is_summary_key(engine, m.key));
}

export interface MetricGroup {
  group: string;
  caption: string;
  metrics: MonitorMetric[];
}

/** Every metric that is not on a card, grouped in the order each group first appears. */
export function grouped_metrics(engine: ServerEngine, metrics: MonitorMetric[]): MetricGroup[] {
  const groups = new Map<string, MetricGroup>();
  for (const m of metrics) {
    if (is_summary_key(engine, m.key)) continue;
    let g = groups.get(m.group);
    if (!g) {
      g = { group: m.group, caption: GROUP_CAPTIONS[engine][m.group] ?? m.group, metrics: [] };
      groups.set(m.group, g);
    }
    g.metrics.push(m);
  }
  return [...groups.values()];
}

/** Whole days, hours and minutes of a running time; seconds are left out. */
export function format_uptime_short(seconds: number): string {
  const n = Math.max(0, Math.floor(seconds));
  const d = Math.floor(n / 86400);
  const h = Math.floor((n % 86400) / 3600);
  const m = Math.floor((n % 3600) / 60);
  if (d > 0) return `${d}d ${h}h ${m}m`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

export interface QueueLists {
  running: MonitorProcess[];
  waiting: MonitorProcess[];
  queued: MonitorProcess[];
}

/**
 * The queue's lists narrowed to one database (compared trimmed and without
 * regard to case); a process without a database drops out. Without a
 * database the lists stay whole.
 */
export function filter_queue(queue: QueryQueue, database: string | null | undefined): QueueLists {
  const want = (database ?? "").trim().toLowerCase();
  if (!want) return { running: queue.running, waiting: queue.waiting, queued: queue.queued };
  const keep = (list: MonitorProcess[]) => list.filter((p) => p.db != null && p.db.toLowerCase() === want);
  return { running: keep(queue.running), waiting: keep(queue.waiting), queued: keep(queue.queued) };
}
