import { useEffect, useState } from "react";
import { Play } from "lucide-react";
import { useRequestScope } from "../lib/requestScope";
import { useConnectionStore } from "../lib/connectionStore";
import { useFrameStore } from "../lib/frameStore";
import { useQueryTabStore, type QueryTab } from "../lib/queryTabs";
import { useSettingsStore } from "../lib/settingsStore";
import { SqlEditor, type EditorSelection } from "./editor/SqlEditor";
import { ResultPane } from "./ResultPane";

const PICKER =
  "h-6 max-w-[200px] rounded border border-bg-border bg-bg-tertiary px-1.5 text-[11px] text-text-primary outline-none focus:border-accent-blue";

/** One tab: its connection and database, the SQL editor, and what the last run gave. */
export function QueryEditor({ tab }: { tab: QueryTab }) {
  const connections = useConnectionStore((s) => s.connections);
  const updateTab = useQueryTabStore((s) => s.updateTab);
  const executeQuery = useQueryTabStore((s) => s.executeQuery);
  const executeSelection = useQueryTabStore((s) => s.executeSelection);
  const tableView = useFrameStore((s) => s.activeTableView);
  const databaseView = useFrameStore((s) => s.activeDatabaseView);
  const fontSize = useSettingsStore((s) => s.fontSize);
  const theme = useSettingsStore((s) => s.editorTheme);
  const wordWrap = useSettingsStore((s) => s.editorWordWrap);
  const [listed, setListed] = useState<{ connectionId: string; names: string[] } | null>(null);

  const connectionId = tab.connectionId ?? "";
  const database = tab.database ?? "";
  const databases = listed?.connectionId === connectionId ? listed.names : [];

  // The database list follows the tab's connection; a list that arrives
  // after the editor closed or the connection changed is dropped.
  const scope = useRequestScope(connectionId);
  useEffect(() => {
    if (connectionId === "") return;
    scope
      .begin("databases")
      .invoke("list_databases", { connectionId })
      .then(
        (names) => setListed({ connectionId, names: Array.isArray(names) ? names : [] }),
        () => setListed({ connectionId, names: [] }),
      );
  }, [scope, connectionId]);

  // While a table or database view is open on the tab's connection, the
  // tab runs in that database.
  useEffect(() => {
    if (connectionId === "") return;
    const followed =
      tableView && tableView.connectionId === connectionId
        ? tableView.database
        : databaseView && databaseView.connectionId === connectionId
          ? databaseView.database
          : null;
    if (followed && followed !== database) updateTab(tab.id, { database: followed });
  }, [tableView, databaseView, connectionId, database, tab.id, updateTab]);

  const run = (selection: EditorSelection | null) => {
    if (selection !== null) void executeSelection(tab.id, selection.sql, selection.firstLine);
    else void executeQuery(tab.id);
  };

  const showResult = tab.result !== undefined || tab.error !== undefined;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-bg-border bg-bg-secondary px-2">
        <select
          aria-label="Conexión"
          className={PICKER}
          value={connectionId}
          onChange={(e) => updateTab(tab.id, { connectionId: e.target.value || null, database: null })}
        >
          <option value="">Sin conexión</option>
          {connections
            .filter((c) => c.is_connected)
            .map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
        </select>
        {databases.length > 0 && (
          <select
            aria-label="Base de datos"
            className={PICKER}
            value={database}
            onChange={(e) => updateTab(tab.id, { database: e.target.value || null })}
          >
            <option value="">Base de datos</option>
            {databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        )}
        <button
          type="button"
          onClick={() => void executeQuery(tab.id)}
          disabled={connectionId === "" || tab.running === true}
          className="ml-auto flex h-6 items-center gap-1.5 rounded bg-accent-blue-fill px-2.5 text-[11px] font-medium text-white hover:bg-accent-blue-fill/90 disabled:cursor-not-allowed disabled:opacity-40"
        >
          <Play size={11} />
          {tab.running ? (
            "Ejecutando..."
          ) : (
            <>
              Ejecutar
              <span className="text-[9px] font-normal text-white/90">Ctrl+Enter</span>
            </>
          )}
        </button>
      </div>
      <div className="min-h-[180px] flex-1">
        <SqlEditor
          value={tab.sql}
          onChange={(sql) => updateTab(tab.id, { sql })}
          onRun={(selection) => connectionId !== "" && run(selection)}
          fontSize={fontSize}
          theme={theme}
          wordWrap={wordWrap}
        />
      </div>
      {showResult && (
        <div className="h-[45%] shrink-0 border-t border-bg-border" data-testid="result-pane">
          <ResultPane result={tab.result} error={tab.error} />
        </div>
      )}
    </div>
  );
}
