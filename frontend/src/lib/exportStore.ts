import { create } from "zustand";

/** What the export dialog exports; its fields belong to the export screen. */
export type ExportSqlTarget = Record<string, unknown>;

export interface ExportState {
  /** The dialog is open while a target is set. */
  exportSqlTarget: ExportSqlTarget | null;
  openExportSql: (target: ExportSqlTarget) => void;
  closeExportSql: () => void;
}

export const useExportStore = create<ExportState>()((set) => ({
  exportSqlTarget: null,
  openExportSql: (target) => set({ exportSqlTarget: target }),
  closeExportSql: () => set({ exportSqlTarget: null }),
}));
