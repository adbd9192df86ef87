import { useState } from "react";
import { Loader2 } from "lucide-react";
import { errorText } from "../../../lib/bridge";
import type { TableOptions } from "../../../lib/commands";
import { useToastStore } from "../../../lib/toastStore";
import { CHARSETS, ENGINES, ROW_FORMATS, keep_line_ends, lf_breaks, options_form, options_statement, type OptionsForm } from "./designerModel";
import { run_statements } from "./run";

export function TableOptionsPanel({
  connectionId,
  database,
  table,
  options,
  loading,
  onRefresh,
}: {
  connectionId: string;
  database: string;
  table: string;
  options: TableOptions | null;
  loading: boolean;
  onRefresh: () => Promise<void>;
}) {
  if (options === null) {
    return loading ? (
      <div className="flex justify-center p-6 text-text-muted">
        <Loader2 size={18} className="animate-spin" />
      </div>
    ) : (
      <div className="p-3 text-sm text-text-muted">No se pudieron cargar las opciones</div>
    );
  }
  return <OptionsFormView connectionId={connectionId} database={database} table={table} options={options} onRefresh={onRefresh} />;
}

/** Lists with the current value in front when the list does not hold it. */
function withCurrent(list: readonly string[], current: string): string[] {
  return list.some((x) => x.toLowerCase() === current.toLowerCase()) ? [...list] : [current, ...list];
}

function OptionsFormView({
  connectionId,
  database,
  table,
  options,
  onRefresh,
}: {
  connectionId: string;
  database: string;
  table: string;
  options: TableOptions;
  onRefresh: () => Promise<void>;
}) {
  const addToast = useToastStore((s) => s.addToast);
  const [seen, setSeen] = useState(options);
  const [form, setForm] = useState<OptionsForm>(() => options_form(options));
  const [applying, setApplying] = useState(false);
  // New options from the server reset the form.
  if (seen !== options) {
    setSeen(options);
    setForm(options_form(options));
  }
  const set = (patch: Partial<OptionsForm>) => setForm((f) => ({ ...f, ...patch }));

  const apply = async () => {
    setApplying(true);
    try {
      await run_statements(connectionId, database, [options_statement(table, form, options_form(options))]);
      addToast("Opciones de tabla actualizadas", "success");
      await onRefresh();
    } catch (e) {
      addToast(errorText(e), "error");
    } finally {
      setApplying(false);
    }
  };

  const field = "rounded border border-bg-border bg-bg-primary px-1";
  return (
    <form
      className="flex max-w-xl flex-col gap-2 p-3 text-sm"
      data-testid="table-options"
      onSubmit={(e) => {
        e.preventDefault();
        void apply();
      }}
    >
      <h3 className="font-medium">Opciones de tabla</h3>
      <label className="flex flex-col gap-0.5">
        Motor (ENGINE)
        <select aria-label="Motor (ENGINE)" className={field} value={form.engine} onChange={(e) => set({ engine: e.target.value })}>
          {withCurrent(ENGINES, form.engine).map((x) => (
            <option key={x}>{x}</option>
          ))}
        </select>
      </label>
      <label className="flex flex-col gap-0.5">
        Charset
        <select aria-label="Charset" className={field} value={form.charset} onChange={(e) => set({ charset: e.target.value })}>
          {withCurrent(CHARSETS, form.charset).map((x) => (
            <option key={x}>{x}</option>
          ))}
        </select>
      </label>
      <label className="flex flex-col gap-0.5">
        Collation
        <input aria-label="Collation" className={field} placeholder="utf8mb4_unicode_ci" value={form.collation} onChange={(e) => set({ collation: e.target.value })} />
      </label>
      <label className="flex flex-col gap-0.5">
        ROW_FORMAT
        <select aria-label="ROW_FORMAT" className={field} value={form.rowFormat} onChange={(e) => set({ rowFormat: e.target.value })}>
          {withCurrent(ROW_FORMATS, form.rowFormat).map((x) => (
            <option key={x} value={x}>
              {x === "" ? "(por defecto)" : x}
            </option>
          ))}
        </select>
      </label>
      <label className="flex flex-col gap-0.5">
        AUTO_INCREMENT
        <input
          aria-label="AUTO_INCREMENT"
          type="number"
          min={0}
          step={1}
          className={field}
          value={form.autoIncrement}
          onChange={(e) => set({ autoIncrement: e.target.value })}
        />
      </label>
      <label className="flex flex-col gap-0.5">
        Comentario de tabla
        <textarea
          aria-label="Comentario de tabla"
          rows={3}
          className={field}
          value={lf_breaks(form.comment)}
          onChange={(e) => set({ comment: keep_line_ends(options.comment, e.target.value) })}
        />
      </label>
      {options.create_options !== "" && <div className="text-xs text-text-secondary">CREATE_OPTIONS: {options.create_options}</div>}
      <button type="submit" disabled={applying} className="self-start rounded bg-accent-blue-fill px-3 py-1 text-white disabled:opacity-50">
        Aplicar opciones
      </button>
    </form>
  );
}
