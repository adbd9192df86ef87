import { useState } from "react";
import { Database, Download, LifeBuoy, Loader2, Plus, Settings2 } from "lucide-react";
import { ask_confirm } from "../lib/confirmStore";
import type { DatabaseEntry } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { engine_icon, engine_of } from "../lib/engines";
import { useRequestScope } from "../lib/requestScope";
import { useCloudDataStore, useSessionStore } from "../lib/sessionStore";
import { toast } from "../lib/toastStore";
import { DatabaseWizard, type WizardMode } from "./DatabaseWizard";
import { classifyEmergencyError, errMessage, idText, localDbType } from "./shared/format";
import { EmptyState, NoServiceAccess, LoadingState, RefreshButton, openSite } from "./shared/pieces";
import { PLANS_URL } from "./shared/site";

export const RELOAD_AFTER_EMERGENCY_MS = 3000;

/** Reloads the service's data; a failure shows only as the tabs' state without access. */
export function refreshCloudData(): void {
  useCloudDataStore
    .getState()
    .loadData()
    .catch(() => {});
}

export function CloudDatabasesTab() {
  const hasApiAccess = useCloudDataStore((s) => s.hasApiAccess);
  const loading = useCloudDataStore((s) => s.loading);
  const data = useCloudDataStore((s) => s.data);
  const user = useSessionStore((s) => s.user);
  const [importing, setImporting] = useState<string | null>(null);
  const [wizard, setWizard] = useState<{ open: boolean; mode: WizardMode; databaseId: string | null }>({
    open: false,
    mode: "create",
    databaseId: null,
  });
  // An import and an emergency backup run on to their end (and their toast)
  // when the tab is left; only the row's spinner belongs to the tab.
  const scope = useRequestScope();

  if (!hasApiAccess) {
    return <NoServiceAccess signedIn={Boolean(user)} hint="Ve a la pestaña Cuenta e inicia sesión con tu email de Tessarond." />;
  }

  const plan = data?.plan ?? null;
  const canAdd = plan ? plan.can_add_more : true;
  const openCreate = () => setWizard({ open: true, mode: "create", databaseId: null });

  const importDatabase = async (id: string) => {
    const request = scope.begin(`import\u0000${id}`);
    setImporting(id);
    try {
      const c = await request.invokeToEnd("tessarond_import_database", { databaseId: id });
      await useConnectionStore.getState().saveConnection({
        name: `[TS] ${c.name}`,
        host: c.host,
        port: c.port,
        user: c.user,
        password: c.password,
        ...(c.database !== null ? { database: c.database } : {}),
        db_type: localDbType(c.db_type),
        color: "green",
      });
      toast(`"${c.name}" importada con credenciales correctas`, "success");
    } catch (e) {
      toast(errMessage(e), "error");
    } finally {
      if (request.current) setImporting(null);
    }
  };

  const emergency = async (id: string) => {
    if (!useCloudDataStore.getState().hasApiAccess || !id) return;
    const yes = await ask_confirm({
      title: "Backup de emergencia",
      message: "Se solicitará un backup inmediato de esta base de datos.",
      confirmLabel: "Solicitar",
    });
    if (!yes) return;
    try {
      const answer = await scope.begin(`emergency\u0000${id}`).invokeToEnd("tessarond_emergency_backup", { databaseId: id });
      toast(answer || "Backup de emergencia solicitado", "success");
      setTimeout(refreshCloudData, RELOAD_AFTER_EMERGENCY_MS);
    } catch (e) {
      const { message, cooldown } = classifyEmergencyError(errMessage(e));
      toast(message, cooldown ? "info" : "error");
    }
  };

  const databases = data?.databases ?? [];
  let body;
  if (loading && !data) body = <LoadingState label="Cargando..." />;
  else if (!loading && data && databases.length === 0)
    body = (
      <EmptyState
        icon={Database}
        text="No hay bases de datos registradas"
        hint="Registra tu MySQL local para que Tessarond pueda hacer backups automáticos."
        action={{ label: "Registrar base de datos", onClick: openCreate }}
      />
    );
  else if (!loading && data)
    body = (
      <ul className="divide-y divide-bg-border rounded-lg border border-bg-border">
        {databases.map((d) => (
          <DatabaseRow
            key={idText(d.id)}
            entry={d}
            importing={importing === idText(d.id)}
            onEmergency={() => void emergency(idText(d.id))}
            onConfigure={() => setWizard({ open: true, mode: "edit", databaseId: idText(d.id) })}
            onImport={() => void importDatabase(idText(d.id))}
          />
        ))}
      </ul>
    );

  return (
    <div className="mx-auto w-full max-w-3xl space-y-4 p-6">
      {plan && (
        <div data-testid="plan-card" className="rounded-lg border border-bg-border bg-bg-secondary p-4">
          <p className="text-[13px] font-medium text-text-primary">
            {plan.plan_name || "Tu plan"} · {plan.current_count} de {plan.max_databases} bases
          </p>
          <p className="mt-1 text-[12px] text-text-secondary">
            {plan.has_active_plan
              ? canAdd
                ? "Puedes registrar otra base desde el launcher."
                : `Has alcanzado el límite de tu plan (${plan.max_databases} bases).`
              : "Activa un plan para backups automáticos en la nube y bases cifradas en Tessarond."}
          </p>
          {(!plan.has_active_plan || !canAdd) && (
            <button
              type="button"
              onClick={() => openSite(PLANS_URL)}
              className="mt-2 text-[12px] font-medium text-accent-blue hover:underline"
            >
              Ver planes
            </button>
          )}
        </div>
      )}
      <div className="flex items-center gap-2">
        <p data-testid="databases-count" className="flex-1 text-[12px] text-text-secondary">
          {data ? databases.length : "—"} bases registradas
        </p>
        <button
          type="button"
          disabled={!canAdd}
          title={canAdd ? "Registrar nueva base" : "Límite del plan alcanzado"}
          onClick={openCreate}
          className="flex items-center gap-1 rounded bg-accent-blue-fill px-2.5 py-1 text-[12px] font-medium text-white hover:bg-accent-blue-fill/90 disabled:cursor-not-allowed disabled:opacity-40"
        >
          <Plus size={13} /> Nueva base
        </button>
        <RefreshButton loading={loading} onClick={refreshCloudData} />
      </div>
      {body}
      <DatabaseWizard
        open={wizard.open}
        onClose={() => setWizard((w) => ({ ...w, open: false }))}
        mode={wizard.mode}
        databaseId={wizard.databaseId}
        onSaved={refreshCloudData}
      />
    </div>
  );
}

function DatabaseRow({
  entry,
  importing,
  onEmergency,
  onConfigure,
  onImport,
}: {
  entry: DatabaseEntry;
  importing: boolean;
  onEmergency: () => void;
  onConfigure: () => void;
  onImport: () => void;
}) {
  const id = idText(entry.id);
  const engine = engine_of(entry.db_type);
  return (
    <li data-testid="database-row" data-database-id={id} className="group flex items-center gap-3 px-3 py-2.5">
      <img src={engine_icon(engine)} alt="" className="h-5 w-5" />
      <div className="min-w-0 flex-1">
        <p className="truncate text-[12px] font-medium text-text-primary">{entry.name ?? "Sin nombre"}</p>
        <p className="text-[11px] text-text-muted">
          <span data-testid="engine-badge" className="rounded bg-bg-hover px-1.5 py-0.5 text-[10px] text-text-secondary">
            {engine === "postgresql" ? "PostgreSQL" : "MySQL"}
          </span>
          {id.startsWith("legacy-") && <span> · principal</span>}
        </p>
      </div>
      <div className="flex items-center gap-1 opacity-100 min-[900px]:opacity-0 min-[900px]:group-hover:opacity-100 min-[900px]:group-focus-within:opacity-100">
        <button
          type="button"
          title="Backup emergencia"
          aria-label="Backup emergencia"
          onClick={onEmergency}
          className="rounded p-1.5 text-accent-orange hover:bg-bg-hover"
        >
          <LifeBuoy size={14} />
        </button>
        <button
          type="button"
          title="Configurar en Tessarond"
          aria-label="Configurar en Tessarond"
          onClick={onConfigure}
          className="rounded p-1.5 text-text-secondary hover:bg-bg-hover"
        >
          <Settings2 size={14} />
        </button>
        <button
          type="button"
          title="Importar al panel lateral con credenciales reales"
          disabled={importing}
          onClick={onImport}
          className="flex items-center gap-1 rounded border border-bg-border px-2 py-1 text-[11px] text-text-primary hover:bg-bg-hover disabled:opacity-50"
        >
          {importing ? <Loader2 size={12} className="animate-spin" /> : <Download size={12} />}
          Importar
        </button>
      </div>
    </li>
  );
}
