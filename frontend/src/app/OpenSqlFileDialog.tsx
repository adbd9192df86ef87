import { useEffect, useRef, useState } from "react";
import { FileCode, Loader2, X } from "lucide-react";
import { invoke } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { base_name } from "../lib/engines";
import { run_query_with_timeout } from "../lib/queryRunner";
import { useQueryTabStore } from "../lib/queryTabs";
import { useSettingsStore } from "../lib/settingsStore";
import { strip_bom } from "../lib/text";
import { useToastStore } from "../lib/toastStore";
import { useFrameStore } from "../lib/frameStore";

let startupChecked = false;

/** Asks once per page load whether the program was started with an SQL file. */
export function StartupSqlFileCheck() {
  useEffect(() => {
    if (startupChecked) return;
    startupChecked = true;
    invoke("get_startup_sql_file").then(
      (path) => {
        if (typeof path === "string" && path !== "") useFrameStore.getState().setPendingSqlFile(path);
      },
      () => {
        // No offer when the question fails.
      },
    );
  }, []);
  return null;
}

export function tabTitleFor(path: string): string {
  return base_name(path).replace(/\.sql$/i, "");
}

async function readScript(path: string): Promise<string> {
  const text = await invoke("read_text_file", { path });
  return strip_bom(typeof text === "string" ? text : "");
}

export function OpenSqlFileDialog() {
  const path = useFrameStore((s) => s.pendingSqlFile);
  const setPendingSqlFile = useFrameStore((s) => s.setPendingSqlFile);
  const addToast = useToastStore((s) => s.addToast);
  const setActiveView = useFrameStore((s) => s.setActiveView);
  const connections = useConnectionStore((s) => s.connections);
  const open = connections.filter((c) => c.is_connected);
  const openCount = open.length;

  const [connectionId, setConnectionId] = useState("");
  const [database, setDatabase] = useState("");
  const [databases, setDatabases] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  // The connection whose databases we are waiting for; a late answer for another is dropped.
  const wantedDbs = useRef("");

  const loadDatabases = (id: string) => {
    wantedDbs.current = id;
    setDatabases([]);
    if (!id) return;
    invoke("list_databases", { connectionId: id }).then(
      (list) => {
        if (wantedDbs.current === id) setDatabases(Array.isArray(list) ? list : []);
      },
      () => {
        if (wantedDbs.current === id) setDatabases([]);
      },
    );
  };

  // On opening, and whenever the number of open connections changes.
  useEffect(() => {
    if (path === null) return;
    const first = useConnectionStore.getState().connections.find((c) => c.is_connected);
    const id = first?.id ?? "";
    setConnectionId(id);
    setDatabase("");
    loadDatabases(id);
  }, [path, openCount]);

  const close = () => setPendingSqlFile(null);

  useEffect(() => {
    if (path === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        useFrameStore.getState().setPendingSqlFile(null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [path]);

  if (path === null) return null;
  const fileName = base_name(path);

  const importIntoDatabase = async () => {
    if (!path || !connectionId || !database) {
      addToast("Selecciona conexión y base de datos para importar.", "info");
      return;
    }
    setBusy(true);
    try {
      const sql = await readScript(path);
      const result = await run_query_with_timeout(
        { connectionId, database, sql },
        useSettingsStore.getState().queryTimeout,
      );
      addToast(
        result.is_select
          ? `Importado (${result.rows.length} filas en última consulta)`
          : `Importado (${result.rows_affected} filas afectadas)`,
        "success",
      );
      close();
    } catch (e) {
      addToast(String(e), "error");
    } finally {
      setBusy(false);
    }
  };

  const loadIntoEditor = async () => {
    setBusy(true);
    try {
      const sql = await readScript(path);
      useQueryTabStore.getState().addTab({
        title: tabTitleFor(path),
        sql,
        connectionId: connectionId || null,
        database: database || null,
      });
      setActiveView("editor");
      addToast("Script cargado en el editor", "success");
      close();
    } catch (e) {
      addToast(String(e), "error");
    } finally {
      setBusy(false);
    }
  };

  const selectClass =
    "mt-1 w-full rounded border border-bg-border bg-bg-tertiary px-2 py-1.5 text-[12px] text-text-primary outline-none focus:border-accent-blue";

  return (
    <div
      className="anim-fade-in fixed inset-0 z-[90] flex items-center justify-center bg-black/60"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="open-sql-title"
        className="anim-zoom-in w-[min(448px,calc(100vw-32px))] rounded-lg border border-bg-border bg-bg-secondary p-4 shadow-2xl shadow-black/50"
      >
        <div className="flex items-start gap-3">
          <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-accent-blue/15 text-accent-blue">
            <FileCode size={16} />
          </span>
          <div className="min-w-0 flex-1">
            <h2 id="open-sql-title" className="text-[13px] font-semibold">
              Abrir archivo SQL
            </h2>
            <p className="max-w-[280px] truncate font-mono text-[11px] text-text-secondary" title={path}>
              {fileName}
            </p>
          </div>
          <button
            type="button"
            aria-label="Cerrar"
            title="Cerrar"
            onClick={close}
            className="rounded p-0.5 text-text-muted hover:bg-bg-hover hover:text-text-primary"
          >
            <X size={14} />
          </button>
        </div>
        <p className="mt-3 text-[12px] text-text-secondary">
          ¿Quieres importar el script en una base de datos o cargarlo en el editor SQL?
        </p>
        <label className="mt-3 block text-[11px] text-text-secondary">
          Conexión (importar)
          <select
            value={connectionId}
            onChange={(e) => {
              const id = e.target.value;
              setConnectionId(id);
              setDatabase("");
              loadDatabases(id);
            }}
            className={selectClass}
          >
            <option value="">Sin conexión</option>
            {open.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        {databases.length > 0 && (
          <label className="mt-3 block text-[11px] text-text-secondary">
            Base de datos
            <select value={database} onChange={(e) => setDatabase(e.target.value)} className={selectClass}>
              <option value="">Seleccionar…</option>
              {databases.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <button
            type="button"
            disabled={busy || !connectionId || !database}
            onClick={() => void importIntoDatabase()}
            className="flex items-center gap-1.5 rounded border border-bg-border px-3 py-1.5 text-[12px] text-text-primary hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-40"
          >
            {busy && <Loader2 size={12} className="animate-spin" />}
            Importar en base de datos
          </button>
          <button
            type="button"
            disabled={busy}
            onClick={() => void loadIntoEditor()}
            className="rounded bg-accent-blue px-3 py-1.5 text-[12px] font-medium text-white hover:bg-accent-blue/90 disabled:cursor-not-allowed disabled:opacity-40"
          >
            Cargar en editor SQL
          </button>
        </div>
      </div>
    </div>
  );
}
