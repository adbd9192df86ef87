import { useEffect, useState } from "react";
import { Activity, Download, History, LogIn, Monitor } from "lucide-react";
import type { ActivityItem } from "../lib/commands";
import { useRequestScope } from "../lib/requestScope";
import { useCloudDataStore, useSessionStore } from "../lib/sessionStore";
import { relativeTime } from "./shared/format";
import { EmptyState, NoServiceAccess, FilterChips, LoadingState, RefreshButton, TabHeader } from "./shared/pieces";

export const ACTIVITY_PAGE_SIZE = 15;

type Filter = "all" | "login" | "download";

const FILTERS: ReadonlyArray<{ value: Filter; label: string }> = [
  { value: "all", label: "Todos" },
  { value: "login", label: "Sesiones" },
  { value: "download", label: "Descargas" },
];

export function ActivityTab() {
  const hasApiAccess = useCloudDataStore((s) => s.hasApiAccess);
  const user = useSessionStore((s) => s.user);
  const [items, setItems] = useState<ActivityItem[]>([]);
  const [page, setPage] = useState(1);
  const [totalPages, setTotalPages] = useState(1);
  const [total, setTotal] = useState(0);
  // The page asked for last; a refresh asks again with a new `round`. Only its
  // answer is shown: an older answer arriving late is dropped.
  const [request, setRequest] = useState<{ page: number; filter: Filter; round: number }>({ page: 1, filter: "all", round: 0 });
  const [answered, setAnswered] = useState<typeof request | null>(null);
  const loading = answered !== request;
  const { filter } = request;

  const scope = useRequestScope();
  useEffect(() => {
    if (!hasApiAccess) return;
    const asked = scope.begin("page");
    asked.invoke("tessarond_get_activity", {
      page: request.page,
      limit: ACTIVITY_PAGE_SIZE,
      typeFilter: request.filter === "all" ? null : request.filter,
    }).then(
      (answer) => {
        setItems(answer.items ?? []);
        setTotalPages(answer.totalPages ?? 1);
        setTotal(answer.total ?? 0);
        setPage(answer.page ?? request.page);
        setAnswered(request);
      },
      () => {
        setItems([]);
        setAnswered(request);
      },
    );
    // Leaving the tab's access behind drops the page on its way.
    return () => void scope.begin("page");
  }, [scope, hasApiAccess, request]);

  const load = (p: number) => setRequest((r) => ({ page: p, filter: r.filter, round: r.round + 1 }));

  if (!hasApiAccess) {
    return <NoServiceAccess signedIn={Boolean(user)} hint="Ve a la pestaña Cuenta, inicia sesión y verifica tu dispositivo." />;
  }

  const chooseFilter = (f: Filter) => {
    setPage(1);
    setRequest((r) => ({ page: 1, filter: f, round: r.round + 1 }));
  };

  let body;
  if (loading && items.length === 0) body = <LoadingState label="Cargando actividad…" />;
  else if (items.length === 0) body = <EmptyState icon={History} text="Sin actividad registrada" />;
  else
    body = (
      <ul className="space-y-2">
        {items.map((item) => (
          <li
            key={item.id}
            data-testid="activity-item"
            className="flex items-start gap-3 rounded-lg border border-bg-border bg-bg-secondary p-3 text-[12px]"
          >
            {item.type === "login" ? (
              <LogIn size={16} className="mt-0.5 shrink-0 text-accent-green" />
            ) : (
              <Download size={16} className="mt-0.5 shrink-0 text-accent-blue" />
            )}
            <div className="min-w-0 flex-1 space-y-0.5">
              <p className="font-medium text-text-primary">{item.client_label}</p>
              {item.type === "download" && (
                <p className="text-text-secondary">
                  Backup #{item.backup_id}
                  {item.database_name ? ` · ${item.database_name}` : ""}
                </p>
              )}
              <p className="flex items-center gap-1 text-text-secondary">
                <Monitor size={11} /> {item.device_summary}
              </p>
              {item.ip_address && <p className="text-text-muted">IP {item.ip_address}</p>}
            </div>
            <span className="shrink-0 text-[11px] text-text-muted" title={item.occurred_at}>
              {relativeTime(item.occurred_at)}
            </span>
          </li>
        ))}
      </ul>
    );

  return (
    <div className="mx-auto w-full max-w-3xl space-y-4 p-6">
      <TabHeader
        icon={Activity}
        title="Actividad de la cuenta"
        subtitle={`${total} eventos · logins y descargas`}
        actions={
          <RefreshButton loading={loading} onClick={() => load(page)} />
        }
      />
      <FilterChips options={FILTERS} value={filter} onChange={chooseFilter} />
      {body}
      {totalPages > 1 && (
        <div data-testid="activity-pager" className="flex items-center justify-center gap-3 text-[12px] text-text-secondary">
          <button
            type="button"
            disabled={page <= 1 || loading}
            onClick={() => load(page - 1)}
            className="rounded border border-bg-border px-2.5 py-1 hover:bg-bg-hover disabled:opacity-40"
          >
            Anterior
          </button>
          <span>
            {page} / {totalPages}
          </span>
          <button
            type="button"
            disabled={page >= totalPages || loading}
            onClick={() => load(page + 1)}
            className="rounded border border-bg-border px-2.5 py-1 hover:bg-bg-hover disabled:opacity-40"
          >
            Siguiente
          </button>
        </div>
      )}
    </div>
  );
}
