import { useEffect, useEffectEvent, useState } from "react";
import { FileCode } from "lucide-react";
import type { OtherDatabase, QueryResult } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { base_name } from "../lib/engines";
import { useFrameStore } from "../lib/frameStore";
import { useQueryTabStore } from "../lib/queryTabs";
import { createRequestScope, useRequestScope, type Request } from "../lib/requestScope";
import { useSettingsStore } from "../lib/settingsStore";
import { useSqlImportStore } from "../lib/sqlImportStore";
import { strip_bom } from "../lib/text";
import { useToastStore } from "../lib/toastStore";
import { Button, CloseButton } from "../ui/Button";
import { Modal, type ScreenArea } from "../ui/Modal";
import { Select } from "../ui/Select";
import { DatabaseSwitchDialog, type SwitchAnswer } from "./DatabaseSwitchDialog";

let startupChecked = false;
// Asked once per page load, for the whole page: nothing overtakes it.
const pageLoad = createRequestScope();

/** Asks once per page load whether the program was started with an SQL file. */
export function StartupSqlFileCheck() {
  useEffect(() => {
    if (startupChecked) return;
    startupChecked = true;
    pageLoad.begin().invoke("get_startup_sql_file").then(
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

async function readScript(request: Request, path: string): Promise<string> {
  const text = await request.invoke("read_text_file", { path });
  return strip_bom(typeof text === "string" ? text : "");
}

/** The toast of a finished import: rows of the last query, or the rows changed. */
export function importedMessage(result: QueryResult): string {
  return result.is_select
    ? `Importado (${result.rows.length} filas en última consulta)`
    : `Importado (${result.rows_affected} filas afectadas)`;
}

/**
 * How a finished import is told: a notice means that work of the script was
 * undone, so it is said as a failure rather than as the import's success.
 */
function announceImport(result: QueryResult): void {
  if (result.notice) useToastStore.getState().addToast(result.notice, "error");
  else useToastStore.getState().addToast(importedMessage(result), "success");
}

/**
 * The offer of the SQL file the program was started with. It stays until the
 * user answers it (a press outside does not close it), and leaves `sidebar`
 * usable meanwhile, so that a connection opened there can be chosen.
 */
export function OpenSqlFileDialog({ sidebar = null }: { sidebar?: ScreenArea | null }) {
  const path = useFrameStore((s) => s.pendingSqlFile);
  const setPendingSqlFile = useFrameStore((s) => s.setPendingSqlFile);
  const addToast = useToastStore((s) => s.addToast);
  const setActiveView = useFrameStore((s) => s.setActiveView);
  const connections = useConnectionStore((s) => s.connections);
  const importRunning = useSqlImportStore((s) => s.running);
  const open = connections.filter((c) => c.is_connected);
  const openCount = open.length;

  const [connectionId, setConnectionId] = useState("");
  const [database, setDatabase] = useState("");
  const [databases, setDatabases] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  // The question about other databases the script changes, while it waits
  // for its answer.
  const [question, setQuestion] = useState<{
    database: string;
    others: OtherDatabase[];
    answer: (a: SwitchAnswer) => void;
  } | null>(null);
  // Saved connections the dialog itself is opening; their coming open is no
  // reason to choose the first open connection afresh.
  const [ownOpens, setOwnOpens] = useState<string[]>([]);
  // One scope per offered file; the newest choice of connection is the one
  // whose databases are shown: a late answer for another is dropped.
  const scope = useRequestScope(path);

  const loadDatabases = (id: string) => {
    const request = scope.begin("databases");
    if (!id) return;
    request.invoke("list_databases", { connectionId: id }).then(
      (list) => setDatabases(Array.isArray(list) ? list : []),
      () => setDatabases([]),
    );
  };

  // On opening, and whenever the number of open connections changes, the
  // first open connection is chosen afresh and its databases are asked for.
  const [chosenFor, setChosenFor] = useState<{ path: string | null; openCount: number; round: number }>({
    path: null,
    openCount: -1,
    round: 0,
  });
  if (chosenFor.path !== path || chosenFor.openCount !== openCount) {
    const arrived = chosenFor.path === path ? ownOpens.filter((id) => open.some((c) => c.id === id)) : [];
    if (arrived.length > 0) {
      setChosenFor({ ...chosenFor, openCount });
      setOwnOpens(ownOpens.filter((id) => !arrived.includes(id)));
    } else {
      setChosenFor({ path, openCount, round: chosenFor.round + 1 });
      if (chosenFor.path !== path) setOwnOpens([]);
      if (path !== null) {
        setConnectionId(open[0]?.id ?? "");
        setDatabase("");
        setDatabases([]);
      }
    }
  }
  const loadFirstOpen = useEffectEvent(() =>
    loadDatabases(useConnectionStore.getState().connections.find((c) => c.is_connected)?.id ?? ""),
  );
  useEffect(() => {
    if (path !== null) loadFirstOpen();
  }, [path, chosenFor.round]);

  const close = () => {
    question?.answer("cancel");
    setPendingSqlFile(null);
  };

  const ask = (chosen: string, others: OtherDatabase[]) =>
    new Promise<SwitchAnswer>((resolve) =>
      setQuestion({
        database: chosen,
        others,
        answer: (a) => {
          setQuestion(null);
          resolve(a);
        },
      }),
    );

  if (path === null) return null;
  const fileName = base_name(path);

  // A saved connection that is not open is opened first, as a click on it
  // in the sidebar would; its databases are listed once it is.
  const chooseConnection = (id: string) => {
    setConnectionId(id);
    setDatabase("");
    setDatabases([]);
    const view = connections.find((c) => c.id === id);
    if (!view || view.is_connected) {
      loadDatabases(id);
      return;
    }
    const request = scope.begin("databases");
    setOwnOpens((ids) => [...ids, id]);
    useConnectionStore
      .getState()
      .connectDb(id)
      .then(
        () => {
          if (request.current) loadDatabases(id);
        },
        (e: unknown) => {
          setOwnOpens((ids) => ids.filter((x) => x !== id));
          if (!request.current) return;
          scope.begin("databases");
          setConnectionId("");
          addToast(String(e), "error");
        },
      );
  };

  const importIntoDatabase = async () => {
    if (!path || !connectionId || !database) {
      addToast("Selecciona conexión y base de datos para importar.", "info");
      return;
    }
    setBusy(true);
    try {
      const sql = await readScript(scope.begin("read"), path);
      // A script that switches to, creates or drops another database would
      // leave the chosen one: nothing runs before the user says how.
      const others = await scope.begin("check").invoke("check_sql_import", { connectionId, database, sql });
      const answer = others.length > 0 ? await ask(database, others) : "as-written";
      if (answer === "cancel") return;
      // The screen may stop waiting before the native run ends; its end is
      // still told, and a success closes the offer as an ordinary one does.
      const result = await useSqlImportStore.getState().runImport(
        { connectionId, database, sql, keepDatabase: answer === "chosen" },
        useSettingsStore.getState().queryTimeout,
        {
          onSuccess: (late) => {
            announceImport(late);
            if (useFrameStore.getState().pendingSqlFile === path) useFrameStore.getState().setPendingSqlFile(null);
          },
          onFailure: (e) => useToastStore.getState().addToast(String(e), "error"),
        },
      );
      announceImport(result);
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
      const sql = await readScript(scope.begin("read"), path);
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

  const offer = (
    <Modal
      open={path !== null}
      onClose={close}
      closeOnOutside={false}
      uncovered={sidebar}
      labelledBy="open-sql-title"
      layer="top"
      box="plain"
      className="w-[min(448px,calc(100vw-32px))]"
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
        <CloseButton size="plain" title="Cerrar" onClick={close} />
      </div>
      <p className="mt-3 text-[12px] text-text-secondary">
        ¿Quieres importar el script en una base de datos o cargarlo en el editor SQL?
      </p>
      <label className="mt-3 block text-[11px] text-text-secondary">
        Conexión (importar)
        <Select
          value={connectionId}
          onChange={chooseConnection}
          aria-label="Conexión (importar)"
          options={[{ value: "", label: "Sin conexión" }, ...connections.map((c) => ({ value: c.id, label: c.name }))]}
          className="mt-1"
        />
      </label>
      {databases.length > 0 && (
        <label className="mt-3 block text-[11px] text-text-secondary">
          Base de datos
          <Select
            value={database}
            onChange={setDatabase}
            aria-label="Base de datos"
            options={[{ value: "", label: "Seleccionar…" }, ...databases.map((d) => ({ value: d, label: d }))]}
            className="mt-1"
          />
        </label>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <Button
          variant="secondary"
          busy={busy || importRunning}
          disabled={busy || importRunning || !connectionId || !database}
          onClick={() => void importIntoDatabase()}
        >
          Importar en base de datos
        </Button>
        <Button variant="primary" disabled={busy} onClick={() => void loadIntoEditor()}>
          Cargar en editor SQL
        </Button>
      </div>
    </Modal>
  );
  // Beside the offer, not inside its box: the box's animation would make
  // it the frame of the question's fixed backdrop.
  return (
    <>
      {offer}
      <DatabaseSwitchDialog
        database={question?.database ?? ""}
        others={question?.others ?? null}
        onAnswer={(a) => question?.answer(a)}
      />
    </>
  );
}
