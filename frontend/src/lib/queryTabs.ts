import { create } from "zustand";

export interface QueryTab {
  id: string;
  title: string;
  sql: string;
  connectionId: string | null;
  database: string | null;
}

export interface NewTab {
  title?: string;
  sql?: string;
  connectionId?: string | null;
  database?: string | null;
}

interface QueryTabState {
  tabs: QueryTab[];
  activeTabId: string | null;
  addTab: (init?: NewTab) => string;
  updateTab: (id: string, patch: Partial<Omit<QueryTab, "id">>) => void;
  setActiveTab: (id: string) => void;
}

let nextTabNumber = 0;

export const useQueryTabStore = create<QueryTabState>()((set, get) => ({
  tabs: [],
  activeTabId: null,
  addTab: (init = {}) => {
    nextTabNumber += 1;
    const id = `tab-${Date.now().toString(36)}-${nextTabNumber}`;
    const tab: QueryTab = {
      id,
      title: init.title ?? `Query ${get().tabs.length + 1}`,
      sql: init.sql ?? "SELECT * FROM ",
      connectionId: init.connectionId ?? null,
      database: init.database ?? null,
    };
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: id }));
    return id;
  },
  updateTab: (id, patch) => set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) })),
  setActiveTab: (id) => set({ activeTabId: id }),
}));
