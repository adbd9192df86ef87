import { useEffect, useState } from "react";
import { Download } from "lucide-react";
import { errorText, saveFileDialog } from "../lib/bridge";
import type { ExportSqlParams } from "../lib/commands";
import { useRequestScope, type RequestScope } from "../lib/requestScope";
import { useExportStore } from "../lib/exportStore";
import { useToastStore } from "../lib/toastStore";
import { Button, CloseButton } from "../ui/Button";
import { Modal } from "../ui/Modal";
import { Select } from "../ui/Select";
import {
  export_extension,
  export_filters,
  export_loss_hint,
  max_insert_kb,
  stored_objects_count_sql,
  suggested_export_name,
  with_export_extension,
} from "./exportModel";

type DataMode = ExportSqlParams["dataMode"];

const DATA_MODES: ReadonlyArray<{ value: DataMode; label: string }> = [
  { value: "none", label: "Sin datos" },
  { value: "truncate", label: "Borrar + insertar (truncar datos existentes)" },
  { value: "insert", label: "Insertar" },
  { value: "insert_ignore", label: "Insertar e ignorar (no actualizar existentes)" },
  { value: "replace", label: "Reemplazar datos existentes" },
];

const OUTPUTS = [
  { value: "sql", label: "Archivo .sql" },
  { value: "zip", label: "Archivo .zip" },
] as const;

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex items-center gap-1.5 text-[12px] text-text-primary">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function Row({ caption, children }: { caption: string; children: React.ReactNode }) {
  return (
    <div className="grid grid-cols-[11rem_1fr] items-center gap-3">
      <span className="text-[12px] text-text-secondary">{caption}</span>
      <div className="flex items-center gap-4">{children}</div>
    </div>
  );
}

/**
 * The SQL export's options and its output file. It stays mounted for the
 * page's life, so the last choices are there when it opens again.
 */
export function ExportSqlDialog() {
  const target = useExportStore((s) => s.exportSqlTarget);
  const close = useExportStore((s) => s.closeExportSql);
  const [dropDatabase, setDropDatabase] = useState(false);
  const [createDatabase, setCreateDatabase] = useState(false);
  const [dropTable, setDropTable] = useState(false);
  const [createTable, setCreateTable] = useState(true);
  const [dataMode, setDataMode] = useState<DataMode>("insert_ignore");
  const [maxKbText, setMaxKbText] = useState("1024");
  const [outputFormat, setOutputFormat] = useState<"sql" | "zip">("sql");
  // Each opening (each target) has a scope of its own; an export of an
  // earlier opening neither closes nor keeps busy the one shown.
  const scope = useRequestScope(target);
  const [exporting, setExporting] = useState<RequestScope | null>(null);
  const busy = exporting === scope;
  // The database's triggers, routines and events, which the file does not
  // hold: a drop ticked would lose them when the file is imported.
  const [objects, setObjects] = useState<{ target: unknown; count: number } | null>(null);
  useEffect(() => {
    if (!target) return;
    scope
      .begin("objects")
      .invoke("execute_query", { connectionId: target.connectionId, database: target.database, sql: stored_objects_count_sql(target.database) })
      .then(
        (result) => setObjects({ target, count: Number(result.rows[0]?.[0] ?? 0) || 0 }),
        () => setObjects(null),
      );
  }, [target, scope]);
  const lossHint =
    target && objects?.target === target ? export_loss_hint(target.database, objects.count, dropDatabase, dropTable) : null;

  // A drop of the database without its creation would leave nothing to
  // restore into: the two go together.
  const tickDropDatabase = (v: boolean) => {
    setDropDatabase(v);
    if (v) setCreateDatabase(true);
  };
  const tickCreateDatabase = (v: boolean) => {
    setCreateDatabase(v);
    if (!v) setDropDatabase(false);
  };

  const run = async () => {
    if (!target || busy) return;
    const ext = export_extension(outputFormat);
    const chosen = await saveFileDialog({
      title: "Guardar exportación SQL",
      defaultPath: suggested_export_name(target, ext),
      filters: export_filters(ext),
    }).catch((e: unknown) => {
      useToastStore.getState().addToast(errorText(e), "error");
      return null;
    });
    if (!chosen) return;
    const params: ExportSqlParams = {
      connectionId: target.connectionId,
      database: target.database,
      tables: target.tables,
      dropDatabase,
      createDatabase,
      dropTable,
      createTable,
      dataMode,
      maxInsertKb: max_insert_kb(maxKbText),
      outputPath: with_export_extension(chosen, ext),
      outputFormat,
    };
    const request = scope.begin("export");
    setExporting(scope);
    try {
      // The file is written to its end; its toast comes even after the dialog was closed.
      const result = await request.invokeToEnd("export_sql", { params });
      useToastStore.getState().addToast(`Exportadas ${result.tablesExported} tabla(s) → ${result.path}`, "success");
      if (request.current) close();
    } catch (e) {
      useToastStore.getState().addToast(errorText(e), "error");
    } finally {
      setExporting((s) => (s === scope ? null : s));
    }
  };

  return (
    <Modal
      open={target !== null}
      onClose={close}
      labelledBy="export-sql-title"
      layer="dialog"
      box="sections"
      className="w-[min(34rem,calc(100vw-32px))]"
    >
      <div className="flex items-center gap-2 border-b border-bg-border px-4 py-3">
        <Download size={15} className="text-accent-blue" />
        <h2 id="export-sql-title" className="flex-1 text-[13px] font-semibold text-text-primary">
          Exportar SQL
        </h2>
        <CloseButton size="section" title="Cerrar" onClick={close} />
      </div>
      <div className="flex flex-col gap-3 px-4 py-3">
        <div className="rounded border border-bg-border bg-bg-tertiary px-3 py-2" data-testid="export-target">
          <div className="text-[12px] font-semibold text-text-primary">{target?.database}</div>
          <div className="text-[11px] text-text-secondary">
            {target && target.tables.length === 1 ? target.tables[0] : "Todas las tablas de la base"}
          </div>
        </div>
        <Row caption="Base(s) de datos">
          <Check label="Suprimir" checked={dropDatabase} onChange={tickDropDatabase} />
          <Check label="Crear" checked={createDatabase} onChange={tickCreateDatabase} />
        </Row>
        <Row caption="Tabla(s)">
          <Check label="Suprimir" checked={dropTable} onChange={setDropTable} />
          <Check label="Crear" checked={createTable} onChange={setCreateTable} />
        </Row>
        {lossHint && (
          <p role="note" className="text-[11px] text-accent-yellow" data-testid="export-loss-hint">
            {lossHint}
          </p>
        )}
        <Row caption="Datos">
          <Select aria-label="Datos" value={dataMode} onChange={(v) => setDataMode(v as DataMode)} options={DATA_MODES} />
        </Row>
        <Row caption="Tamaño máx. INSERT (KB)">
          <input
            type="number"
            min={0}
            aria-label="Tamaño máx. INSERT (KB)"
            value={maxKbText}
            onChange={(e) => setMaxKbText(e.target.value)}
            className="w-32 rounded border border-bg-border bg-bg-tertiary px-2 py-1.5 text-[12px] text-text-primary outline-none focus:border-accent-blue"
          />
        </Row>
        <Row caption="Salida">
          <Select aria-label="Salida" value={outputFormat} onChange={(v) => setOutputFormat(v === "zip" ? "zip" : "sql")} options={OUTPUTS} />
        </Row>
      </div>
      <div className="flex justify-end gap-2 border-t border-bg-border px-4 py-3">
        <Button variant="ghost" onClick={close}>
          Cancelar
        </Button>
        <Button variant="primary" disabled={busy} busy={busy} onClick={() => void run()}>
          {busy ? "Exportando…" : "Exportar"}
        </Button>
      </div>
    </Modal>
  );
}
