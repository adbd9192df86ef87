import { create } from "zustand";

/** What the export dialog exports: a whole database (no table) or one table. */
export interface ExportSqlTarget {
  connectionId: string;
  database: string;
  engine: "mysql";
  tables: string[];
}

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
