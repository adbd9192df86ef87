import { create } from "zustand";
import { errorText, table_of } from "./bridge";
import type { QueryResult } from "./commands";
import { useFrameStore, type DatabaseRef, type TableRef } from "./frameStore";
import { run_query_with_timeout } from "./queryRunner";
import { createRequestScope, type RequestScope } from "./requestScope";
import { useSettingsStore } from "./settingsStore";

// The query tabs of the SQL editor, kept in memory for the life of the page.

export interface QueryTab {
  id: string;
  title: string;
  sql: string;
  connectionId?: string | null;
  database?: string | null;
  running?: boolean;
  /** The last successful answer. */
  result?: QueryResult;
  /** The last failure's text. */
  error?: string;
}

export interface NewTab {
  title?: string;
  sql?: string;
  connectionId?: string | null;
  database?: string | null;
}

export type TabChanges = Partial<Omit<QueryTab, "id">>;

export interface QueryTabState {
  tabs: QueryTab[];
  activeTabId: string | null;
  addTab: (init?: NewTab) => string;
  closeTab: (id: string) => void;
  setActiveTab: (id: string) => void;
  updateTab: (id: string, changes: TabChanges) => void;
  /** Runs the tab's whole text. */
  executeQuery: (id: string) => Promise<void>;
  /** Runs the given text on the tab. */
  /** Runs a selection whose text begins on the editor's line `firstLine`. */
  executeSelection: (id: string, sql: string, firstLine?: number) => Promise<void>;
}

const ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

/** 12 characters of A-Z, a-z, 0-9, each a random byte modulo 62. */
export function new_tab_id(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return Array.from(bytes, (b) => ID_ALPHABET[b % 62]).join("");
}

/**
 * The database a tab runs in: its own (trimmed) when set, else that of the
 * open table view on the same connection, else that of the open database
 * view on it, else none.
 */
export function resolve_query_database(
  tab: Pick<QueryTab, "connectionId" | "database">,
  tableView: TableRef | null,
  databaseView: DatabaseRef | null,
): string | null {
  const own = tab.database?.trim();
  if (own) return own;
  if (!tab.connectionId) return null;
  if (tableView && tableView.connectionId === tab.connectionId) return tableView.database;
  if (databaseView && databaseView.connectionId === tab.connectionId) return databaseView.database;
  return null;
}

// The runs of each tab, one scope per tab, closed with it: a run that is no
// longer the tab's newest (a later run started, or the tab closed) leaves
// the tab alone when it settles.
const tabRuns = new Map<string, RequestScope<string>>();
function runsOf(id: string): RequestScope<string> {
  let scope = tabRuns.get(id);
  if (!scope) tabRuns.set(id, (scope = createRequestScope(id)));
  return scope;
}

export const useQueryTabStore = create<QueryTabState>()((set, get) => {
  const patch = (id: string, changes: TabChanges) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...changes } : t)) }));

  const run = async (id: string, sql: string | undefined, firstLine?: number) => {
    const tab = get().tabs.find((t) => t.id === id);
    if (!tab || !tab.connectionId) return;
    const request = runsOf(id).begin("run");
    patch(id, { running: true, error: undefined });
    const seconds = useSettingsStore.getState().queryTimeout;
    const { activeTableView, activeDatabaseView } = useFrameStore.getState();
    const database = resolve_query_database(tab, activeTableView, activeDatabaseView);
    let changes: TabChanges;
    try {
      const result = await run_query_with_timeout(
        { connectionId: tab.connectionId, database, sql: sql ?? tab.sql, firstLine },
        seconds,
      );
      changes = { result, running: false };
    } catch (e) {
      changes = { error: errorText(e), running: false };
    }
    if (!request.current) return;
    patch(id, changes);
  };

  return {
    tabs: [],
    activeTabId: null,
    addTab: (init = {}) => {
      const id = new_tab_id();
      const tab: QueryTab = {
        id,
        title: `Query ${get().tabs.length + 1}`,
        sql: "SELECT * FROM ",
      };
      for (const [key, value] of Object.entries(init) as [keyof NewTab, string | null | undefined][]) {
        if (value !== undefined) Object.assign(tab, { [key]: value });
      }
      set((s) => ({ tabs: [...s.tabs, tab], activeTabId: id }));
      return id;
    },
    closeTab: (id) => {
      tabRuns.get(id)?.close();
      tabRuns.delete(id);
      const tab = get().tabs.find((t) => t.id === id);
      const closed = tab?.result;
      // A large result's memory goes with its tab, once the screen has let
      // go of it, instead of whenever the collector gets to it.
      const table = closed ? table_of(closed.rows) : null;
      if (table) setTimeout(() => table.release(), 0);
      // The screens keep the list of tabs they drew last until they draw
      // again (each component's previous render stays beside its current
      // one): the closed tab's entry in those lists lets go of its result.
      if (tab) delete tab.result;
      set((s) => {
        const tabs = s.tabs.filter((t) => t.id !== id);
        const activeTabId = s.activeTabId === id ? (tabs.at(-1)?.id ?? null) : s.activeTabId;
        return { tabs, activeTabId };
      });
    },
    setActiveTab: (id) => set({ activeTabId: id }),
    updateTab: patch,
    executeQuery: (id) => run(id, undefined),
    executeSelection: (id, sql, firstLine) => run(id, sql, firstLine),
  };
});
