import { create } from "zustand";

export type MainView = "editor" | "table" | "database";
export type ToastType = "success" | "error" | "info";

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

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  durationMs: number;
  detailPath?: string;
  actionLabel?: string;
  actionPath?: string;
}

/** What the export dialog exports; its fields belong to the export screen. */
export type ExportSqlTarget = Record<string, unknown>;

export interface UiState {
  activeView: MainView;
  activeTableView: TableRef | null;
  activeDatabaseView: DatabaseRef | null;
  monitorContext: MonitorContext | null;
  showConnectionModal: boolean;
  editingConnectionId: string | null;
  exportSqlTarget: ExportSqlTarget | null;
  pendingSqlFile: string | null;
  toasts: Toast[];

  setActiveView: (view: MainView) => void;
  setMonitorContext: (ctx: MonitorContext | null) => void;
  openTable: (connectionId: string, database: string, table: string) => void;
  openDatabase: (connectionId: string, database: string) => void;
  openConnectionModal: (id?: string | null) => void;
  closeConnectionModal: () => void;
  openExportSql: (target: ExportSqlTarget) => void;
  closeExportSql: () => void;
  setPendingSqlFile: (path: string | null) => void;
  addToast: (message: string, type?: ToastType) => void;
  addDownloadToast: (path: string) => void;
  removeToast: (id: string) => void;
}

export const TOAST_MS = 4000;
export const DOWNLOAD_TOAST_MS = 12000;

// Removal timers live outside the state: they are not something to draw.
const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();

function newToastId(taken: readonly Toast[]): string {
  for (;;) {
    const id = Math.random().toString(36).slice(2, 10) || "0";
    if (!taken.some((t) => t.id === id)) return id;
  }
}

export const useUiStore = create<UiState>()((set, get) => {
  const pushToast = (toast: Omit<Toast, "id">) => {
    const id = newToastId(get().toasts);
    set((s) => ({ toasts: [...s.toasts, { ...toast, id }] }));
    toastTimers.set(
      id,
      setTimeout(() => {
        toastTimers.delete(id);
        set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
      }, toast.durationMs),
    );
  };

  return {
    activeView: "editor",
    activeTableView: null,
    activeDatabaseView: null,
    monitorContext: null,
    showConnectionModal: false,
    editingConnectionId: null,
    exportSqlTarget: null,
    pendingSqlFile: null,
    toasts: [],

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
    openConnectionModal: (id) =>
      set({ showConnectionModal: true, editingConnectionId: typeof id === "string" ? id : null }),
    closeConnectionModal: () => set({ showConnectionModal: false, editingConnectionId: null }),
    openExportSql: (target) => set({ exportSqlTarget: target }),
    closeExportSql: () => set({ exportSqlTarget: null }),
    setPendingSqlFile: (path) => set({ pendingSqlFile: path }),
    addToast: (message, type = "info") => pushToast({ message, type, durationMs: TOAST_MS }),
    addDownloadToast: (path) =>
      pushToast({
        message: "Backup descargado correctamente",
        type: "success",
        durationMs: DOWNLOAD_TOAST_MS,
        detailPath: path,
        actionLabel: "Abrir carpeta",
        actionPath: path,
      }),
    removeToast: (id) => {
      const timer = toastTimers.get(id);
      if (timer !== undefined) {
        clearTimeout(timer);
        toastTimers.delete(id);
      }
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    },
  };
});

/** Shorthand for code outside components. */
export function toast(message: string, type: ToastType = "info"): void {
  useUiStore.getState().addToast(message, type);
}
