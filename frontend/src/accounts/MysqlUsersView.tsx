import { useCallback, useEffect, useRef, useState } from "react";
import { Copy, Database, Loader2, Lock, Pencil, Plus, RefreshCw, Save, Search, Trash2, Users } from "lucide-react";
import { errorText } from "../lib/bridge";
import type { MysqlUserRow } from "../lib/commands";
import { useRequestScope, type Request } from "../lib/requestScope";
import { ask_confirm } from "../lib/confirmStore";
import { toast } from "../lib/toastStore";
import { Button } from "../ui/Button";
import { cx } from "../ui/cx";
import {
  DATABASE_PRIVILEGES,
  grant_database_name,
  quick_rights_params,
  toggled,
  visible_users,
  type EditorMode,
} from "./accountModel";
import { MysqlUserEditor, type Account } from "./MysqlUserEditor";

function sameAccount(a: Account | null, b: Account | null): boolean {
  return a !== null && b !== null && a.user === b.user && a.host === b.host;
}

/** The MySQL accounts of a connection, optionally narrowed to one database. */
export function MysqlUsersView({ connectionId, database }: { connectionId: string; database?: string | null }) {
  const db = database || null;
  // A new connection or database starts the pane afresh: a new list, no
  // selection, no SHOW GRANTS lines.
  return <AccountsPane key={JSON.stringify([connectionId, db])} connectionId={connectionId} db={db} />;
}

function AccountsPane({ connectionId, db }: { connectionId: string; db: string | null }) {
  // The monitor's database is a plain name; the account commands take the
  // grant tables' spelling, in which this one names that database alone.
  const grantDb = db === null ? null : grant_database_name(db);
  const [rows, setRows] = useState<MysqlUserRow[]>([]);
  const [selected, setSelected] = useState<Account | null>(null);
  const [grants, setGrants] = useState<string[]>([]);
  const [quickSet, setQuickSet] = useState<ReadonlySet<string>>(new Set());
  const [quickGrant, setQuickGrant] = useState(false);
  const [loadingList, setLoadingList] = useState(true);
  const [loadingGrants, setLoadingGrants] = useState(false);
  const [quickSaving, setQuickSaving] = useState(false);
  const [onlyWithAccess, setOnlyWithAccess] = useState(db !== null);
  const [search, setSearch] = useState("");
  const [editorMode, setEditorMode] = useState<EditorMode | null>(null);

  // The list and the selected account's grants are each the newest request
  // of their lane, in a scope of the connection and database shown: an
  // answer for an older selection, another database, or after the pane
  // closed, is dropped.
  const scope = useRequestScope(`${connectionId}\u0000${db ?? ""}`);
  const selectedRef = useRef<Account | null>(null);

  const fetchList = useCallback(
    (request: Request) =>
      request
        .invoke("list_mysql_users", { connectionId, database: grantDb })
        .then(
          (list) => setRows(list),
          (e: unknown) => toast(errorText(e), "error"),
        )
        .finally(() => setLoadingList(false)),
    [connectionId, grantDb],
  );

  const reload = () => {
    setLoadingList(true);
    void fetchList(scope.begin("list"));
  };

  useEffect(() => {
    void fetchList(scope.begin("list"));
  }, [scope, fetchList]);

  const loadGrants = async (account: Account) => {
    const request = scope.begin("grants");
    const current = () => request.current;
    setLoadingGrants(true);
    try {
      const lines = await request.invoke("get_mysql_user_grants", { connectionId, ...account });
      if (!current()) return;
      setGrants(lines);
      if (grantDb !== null) {
        const all = await request.invoke("list_database_user_privileges", { connectionId, database: grantDb });
        if (!current()) return;
        const mine = all.find((g) => g.user === account.user && g.host === account.host);
        setQuickSet(new Set(mine?.privileges ?? []));
        setQuickGrant(mine?.grant_option ?? false);
      } else {
        setQuickSet(new Set());
        setQuickGrant(false);
      }
    } catch (e) {
      if (!current()) return;
      toast(errorText(e), "error");
      setGrants([]);
    } finally {
      if (current()) setLoadingGrants(false);
    }
  };

  const select = (account: Account | null) => {
    selectedRef.current = account;
    setSelected(account);
  };

  const choose = (row: MysqlUserRow) => {
    const account = { user: row.user, host: row.host };
    select(account);
    void loadGrants(account);
  };

  const quickSave = async () => {
    if (!selected || db === null) return;
    const account = selected;
    setQuickSaving(true);
    try {
      await scope.begin("quick-save").invokeToEnd("set_database_privileges", {
        connectionId,
        params: quick_rights_params(account, db, quickSet, quickGrant),
      });
      toast("Permisos guardados", "success");
      reload();
      if (sameAccount(selectedRef.current, account)) void loadGrants(account);
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setQuickSaving(false);
    }
  };

  const remove = async () => {
    if (!selected) return;
    const { user, host } = selected;
    // Asked every time, whatever the confirmation setting says: an account
    // cannot be brought back.
    const yes = await ask_confirm({
      title: "Eliminar usuario MySQL",
      message: `Se eliminará el usuario '${user}'@'${host}'. Esta acción es irreversible.`,
      confirmLabel: "Eliminar",
      variant: "danger",
    });
    if (!yes) return;
    try {
      await scope.begin("drop").invokeToEnd("drop_mysql_user", { connectionId, user, host });
      toast("Usuario eliminado", "success");
      if (sameAccount(selectedRef.current, selected)) {
        scope.begin("grants");
        select(null);
        setGrants([]);
        setLoadingGrants(false);
      }
      reload();
    } catch (e) {
      toast(errorText(e), "error");
    }
  };

  const onSaved = () => {
    reload();
    if (editorMode === "edit" && selectedRef.current) void loadGrants(selectedRef.current);
  };

  const shown = visible_users(rows, search, onlyWithAccess, db);

  return (
    <section data-screen="MysqlUsersView" className="flex h-full min-h-0 flex-col text-[12px]">
      <header className="flex flex-wrap items-center gap-2 border-b border-bg-border px-3 py-2">
        <Users size={15} className="text-accent-blue" />
        <h2 className="font-semibold text-text-primary">Usuarios MySQL</h2>
        {db !== null && (
          <span className="rounded bg-accent-blue/15 px-1.5 py-0.5 font-mono text-[11px] text-accent-blue">{db}</span>
        )}
        <div className="ml-auto flex items-center gap-2">
          {db !== null && (
            <label className="flex cursor-pointer items-center gap-1.5 text-text-secondary">
              <input
                type="checkbox"
                className="accent-accent-blue"
                checked={onlyWithAccess}
                onChange={(e) => setOnlyWithAccess(e.target.checked)}
              />
              Solo con acceso a BD
            </label>
          )}
          <div className="relative">
            <Search size={12} className="pointer-events-none absolute top-1/2 left-2 -translate-y-1/2 text-text-muted" />
            <input
              aria-label="Buscar usuario"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder="Buscar usuario@host…"
              autoComplete="off"
              spellCheck={false}
              className="w-52 rounded border border-bg-border bg-bg-tertiary py-1 pr-2 pl-6 text-[12px] text-text-primary outline-none placeholder:text-text-muted focus:border-accent-blue"
            />
          </div>
          <button
            type="button"
            title="Actualizar"
            aria-label="Actualizar"
            disabled={loadingList}
            onClick={reload}
            className="rounded p-1.5 text-text-secondary hover:bg-bg-hover hover:text-text-primary disabled:opacity-40"
          >
            <RefreshCw size={13} className={cx(loadingList && "animate-spin")} />
          </button>
          <Button variant="primary" icon={Plus} onClick={() => setEditorMode("create")}>
            {" Agregar"}
          </Button>
        </div>
      </header>

      <div className="flex min-h-0 flex-1">
        <nav aria-label="Usuarios" className="w-64 shrink-0 overflow-y-auto border-r border-bg-border p-1.5">
          {loadingList && rows.length === 0 ? (
            <div className="flex items-center gap-2 px-2 py-3 text-text-secondary">
              <Loader2 size={13} className="animate-spin" />
              Cargando…
            </div>
          ) : shown.length === 0 ? (
            <p className="px-2 py-3 text-text-secondary">Sin usuarios</p>
          ) : (
            shown.map((row) => {
              const isSelected = sameAccount(selected, row);
              return (
                <button
                  key={`${row.user}\u0000${row.host}`}
                  type="button"
                  aria-pressed={isSelected}
                  data-account={`${row.user}@${row.host}`}
                  onClick={() => choose(row)}
                  className={cx(
                    "mb-0.5 flex w-full flex-col rounded px-2 py-1.5 text-left",
                    isSelected ? "bg-accent-blue/20 text-text-primary" : "text-text-primary hover:bg-bg-hover",
                  )}
                >
                  <span className="flex items-center gap-1.5">
                    <span className="truncate font-medium">{row.user}</span>
                    {row.account_locked === true && (
                      <Lock size={11} className="shrink-0 text-accent-yellow" aria-label="Cuenta bloqueada" />
                    )}
                    {db !== null && row.has_access_to_database && (
                      <span title="Acceso a esta BD" data-access className="shrink-0 text-accent-green">
                        <Database size={11} />
                      </span>
                    )}
                  </span>
                  <span className="truncate font-mono text-[11px] text-text-secondary">@{row.host}</span>
                </button>
              );
            })
          )}
        </nav>

        <div className="min-w-0 flex-1 overflow-y-auto p-4">
          {selected === null ? (
            <div className="flex h-full flex-col items-center justify-center gap-1 text-center text-text-secondary">
              <p>Selecciona un usuario para ver permisos</p>
              {db === null && (
                <p className="text-[11px] text-text-muted">
                  Expande una base de datos en el panel izquierdo para editar permisos a nivel de BD.
                </p>
              )}
            </div>
          ) : (
            <div className="flex flex-col gap-4">
              <div className="flex flex-wrap items-center gap-2">
                <h3 className="font-mono text-[13px] font-semibold text-text-primary">
                  {selected.user}@{selected.host}
                </h3>
                {loadingGrants && (
                  <span className="flex items-center gap-1 text-[11px] text-text-secondary">
                    <Loader2 size={12} className="animate-spin" />
                    {" Cargando grants…"}
                  </span>
                )}
                <div className="ml-auto flex flex-wrap gap-2">
                  <Button variant="secondary" icon={Pencil} onClick={() => setEditorMode("edit")}>
                    {" Editar"}
                  </Button>
                  <Button variant="secondary" icon={Copy} onClick={() => setEditorMode("clone")}>
                    {" Clonar"}
                  </Button>
                  {db !== null && (
                    <Button
                      variant="primary"
                      className="flex items-center gap-1.5"
                      disabled={quickSaving || loadingGrants}
                      onClick={() => void quickSave()}
                    >
                      {quickSaving ? <Loader2 size={13} className="animate-spin" /> : <Save size={13} />}
                      Guardar BD rápido
                    </Button>
                  )}
                  <Button variant="danger" icon={Trash2} onClick={() => void remove()}>
                    {" Eliminar"}
                  </Button>
                </div>
              </div>

              {db !== null && (
                <section aria-label="Permisos en la base de datos" className="rounded border border-bg-border p-3">
                  <div className="mb-2 flex items-center gap-3">
                    <span className="font-medium text-text-primary">
                      Permisos en <span className="font-mono">`{db}`.*</span>
                    </span>
                    <span className="flex items-center gap-1 text-[11px]">
                      <button
                        type="button"
                        className="text-accent-blue hover:underline"
                        onClick={() => setQuickSet(new Set(DATABASE_PRIVILEGES))}
                      >
                        Todos
                      </button>
                      <span className="text-text-muted">·</span>
                      <button
                        type="button"
                        className="text-accent-blue hover:underline"
                        onClick={() => {
                          setQuickSet(new Set());
                          setQuickGrant(false);
                        }}
                      >
                        Ninguno
                      </button>
                    </span>
                  </div>
                  <div className="grid grid-cols-3 gap-x-3 gap-y-1">
                    {DATABASE_PRIVILEGES.map((p) => (
                      <label key={p} title={p} className="flex cursor-pointer items-center gap-1.5 text-[11px] text-text-primary">
                        <input
                          type="checkbox"
                          className="accent-accent-blue"
                          checked={quickSet.has(p)}
                          onChange={() => setQuickSet((s) => toggled(s, p))}
                        />
                        <span className="truncate">{p}</span>
                      </label>
                    ))}
                  </div>
                  <label className="mt-2 flex cursor-pointer items-center gap-1.5 text-[11px] text-accent-yellow">
                    <input
                      type="checkbox"
                      className="accent-accent-yellow"
                      checked={quickGrant}
                      onChange={(e) => setQuickGrant(e.target.checked)}
                    />
                    GRANT OPTION (puede otorgar permisos a otros)
                  </label>
                </section>
              )}

              <section aria-label="SHOW GRANTS">
                <h4 className="mb-1 flex items-center gap-1 font-medium text-text-secondary">
                  <Lock size={12} />
                  {" SHOW GRANTS"}
                </h4>
                <pre className="overflow-x-auto rounded border border-bg-border bg-bg-primary p-3 font-mono text-[11px] whitespace-pre-wrap text-text-primary select-text">
                  {grants.length > 0 ? grants.join("\n") : "—"}
                </pre>
              </section>
            </div>
          )}
        </div>
      </div>

      {editorMode !== null && (
        <MysqlUserEditor
          connectionId={connectionId}
          defaultDatabase={db}
          mode={editorMode}
          initialAccount={editorMode === "create" ? null : selected}
          onClose={() => setEditorMode(null)}
          onSaved={onSaved}
        />
      )}
    </section>
  );
}
