import { create } from "zustand";

// What the frame shows: the main view, the table or database screen it is
// opened on, the connection the monitor follows, and an SQL file waiting to be
// opened.

export type MainView = "editor" | "table" | "database";

export interface TableRef {
  connectionId: string;
  database: string;
  table: string;
}

export interface DatabaseRef {
  connectionId: string;
  database: string;
}

export interface MonitorContext {
  connectionId: string;
  database?: string | null;
}

export interface FrameState {
  activeView: MainView;
  activeTableView: TableRef | null;
  activeDatabaseView: DatabaseRef | null;
  monitorContext: MonitorContext | null;
  pendingSqlFile: string | null;

  setActiveView: (view: MainView) => void;
  setMonitorContext: (ctx: MonitorContext | null) => void;
  openTable: (connectionId: string, database: string, table: string) => void;
  openDatabase: (connectionId: string, database: string) => void;
  setPendingSqlFile: (path: string | null) => void;
}

export const useFrameStore = create<FrameState>()((set) => ({
  activeView: "editor",
  activeTableView: null,
  activeDatabaseView: null,
  monitorContext: null,
  pendingSqlFile: null,

  setActiveView: (view) => set({ activeView: view }),
  setMonitorContext: (ctx) => set({ monitorContext: ctx }),
  openTable: (connectionId, database, table) =>
    set({
      activeTableView: { connectionId, database, table },
      activeDatabaseView: { connectionId, database },
      activeView: "table",
      monitorContext: { connectionId, database },
    }),
  openDatabase: (connectionId, database) =>
    set({
      activeDatabaseView: { connectionId, database },
      activeView: "database",
      monitorContext: { connectionId, database },
    }),
  setPendingSqlFile: (path) => set({ pendingSqlFile: path }),
}));
