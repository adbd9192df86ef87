import type { MonitorProcess, MonitorSnapshot } from "../lib/commands";
import { filter_queue, type ServerEngine } from "./monitorModel";

const dash = (v: string | null | undefined) => (v ? v : "—");

/** The processes of a snapshot; `queue` gives the queue lists' column titles. */
export function ProcessTable({
  processes,
  engine,
  queue = false,
}: {
  processes: MonitorProcess[];
  engine: ServerEngine;
  queue?: boolean;
}) {
  const pg = engine === "postgresql";
  const heads = queue
    ? ["Id", "Usuario", "DB", "Comando", "Tiempo", "Estado", "Consulta"]
    : [pg ? "PID" : "Id", "Usuario", "Host", "DB", pg ? "Estado" : "Comando", "Tiempo", pg ? "Espera" : "Estado", "Consulta"];
  return (
    <div className="overflow-x-auto rounded border border-bg-border">
      <table className="w-full text-left text-[12px]">
        <thead className="bg-bg-tertiary text-text-secondary">
          <tr>
            {heads.map((h) => (
              <th key={h} className="px-2 py-1 font-medium">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {processes.map((p) => (
            <tr key={p.id} className="border-t border-bg-border text-text-primary" data-process={p.id}>
              <td className="px-2 py-1 font-mono">{p.id}</td>
              <td className="px-2 py-1">{p.user}</td>
              {!queue && <td className="px-2 py-1">{dash(p.host)}</td>}
              <td className="px-2 py-1">{dash(p.db)}</td>
              <td className="px-2 py-1">{p.command}</td>
              <td className="px-2 py-1 font-mono">{p.time}s</td>
              <td className="px-2 py-1">{dash(p.state)}</td>
              <td className="max-w-[28rem] truncate px-2 py-1 font-mono" title={p.info ?? undefined}>
                {dash(p.info)}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function QueueCard({ label, value, hint }: { label: string; value: number; hint: string }) {
  return (
    <div className="min-w-[10rem] flex-1 rounded-lg border border-bg-border bg-bg-secondary px-3 py-2" data-testid="queue-card">
      <div className="text-[11px] text-text-secondary">{label}</div>
      <div className="text-[18px] font-semibold text-text-primary">{value}</div>
      <div className="text-[11px] text-text-muted">{hint}</div>
    </div>
  );
}

const TONE = {
  green: "text-accent-green",
  orange: "text-accent-orange",
  blue: "text-accent-blue",
} as const;

function QueueSection({
  title,
  subtitle,
  empty,
  tone,
  processes,
  engine,
}: {
  title: string;
  subtitle: string;
  empty: string;
  tone: keyof typeof TONE;
  processes: MonitorProcess[];
  engine: ServerEngine;
}) {
  return (
    <section data-queue-section={title}>
      <h3 className={`text-[12px] font-semibold ${TONE[tone]}`}>
        {title} ({processes.length})
      </h3>
      <p className="mb-1 text-[11px] text-text-muted">{subtitle}</p>
      {processes.length === 0 ? (
        <div className={`text-[12px] ${TONE[tone]}`}>{empty}</div>
      ) : (
        <ProcessTable processes={processes} engine={engine} queue />
      )}
    </section>
  );
}

/** The server's query queue, narrowed to the database in view when there is one. */
export function QueryQueueView({
  engine,
  snapshot,
  loading,
  database,
}: {
  engine: ServerEngine;
  snapshot: MonitorSnapshot | null;
  loading: boolean;
  database: string | null;
}) {
  if (!snapshot) {
    return (
      <div className="p-4 text-[12px] text-text-secondary">
        {loading ? "Cargando cola de consultas…" : "Sin datos. Pulsa Actualizar para obtener el estado del servidor."}
      </div>
    );
  }
  const q = snapshot.query_queue;
  const lists = filter_queue(q, database);
  const pg = engine === "postgresql";
  return (
    <div className="flex flex-col gap-4 p-4">
      <div className="flex flex-wrap gap-3">
        <QueueCard
          label="Ejecutándose"
          value={lists.running.length}
          hint={pg ? `${q.threads_running} sesiones activas en servidor` : `${q.threads_running} hilos en servidor`}
        />
        <QueueCard label="Pendientes (espera)" value={lists.waiting.length} hint="Bloqueos, locks, metadata" />
        <QueueCard label="En cola" value={lists.queued.length} hint="Query sin texto aún" />
        <QueueCard
          label={pg ? "Deadlocks (acum.)" : "Bloqueos tabla (total)"}
          value={q.table_locks_waited}
          hint={`${q.threads_connected} conexiones`}
        />
      </div>
      <QueueSection
        title="Ejecutándose"
        subtitle="Consultas activas en este momento"
        empty="No hay consultas en ejecución"
        tone="green"
        processes={lists.running}
        engine={engine}
      />
      <QueueSection
        title="Pendientes"
        subtitle="En espera por lock, metadata u otro recurso"
        empty="No hay consultas pendientes"
        tone="orange"
        processes={lists.waiting}
        engine={engine}
      />
      <QueueSection
        title="En cola"
        subtitle="Procesos Query iniciados pero aún sin SQL visible"
        empty="No hay consultas en cola"
        tone="blue"
        processes={lists.queued}
        engine={engine}
      />
    </div>
  );
}
