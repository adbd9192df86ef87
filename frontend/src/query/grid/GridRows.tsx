import { memo, type KeyboardEvent as ReactKeyboardEvent, type ReactNode, type Ref } from "react";
import { Link2, type LucideIcon } from "lucide-react";
import { is_numeric_type, looks_numeric, sanitize_cell_input, type Cell } from "../../lib/rowSql";
import { ROW_HEIGHT, shown_text, type ForeignTarget } from "./gridModel";

// What the grid draws of its rows: a row of cells, the draft row's inputs,
// the cell editor, and the toolbar's buttons.

export function ToolbarButton({
  icon: Icon,
  label,
  title,
  disabled,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  title: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={onClick}
      className="flex h-6 items-center rounded px-2 text-[11px] text-text-secondary hover:bg-bg-hover hover:text-text-primary disabled:cursor-not-allowed disabled:opacity-40"
    >
      <Icon size={12} />
      <span className="whitespace-pre">{label}</span>
    </button>
  );
}

interface RowProps {
  display: number;
  row: readonly Cell[];
  top: number;
  left: number;
  widths: readonly number[];
  /** Where each column starts (column_offsets). */
  offsets: readonly number[];
  /** The columns drawn, [first, last); the edited one is drawn wherever it is. */
  first: number;
  last: number;
  fkColumns: Map<string, ForeignTarget>;
  columns: readonly string[];
  editColumn: number;
  /** The column of the clicked cell when it is in this row, else -1. */
  clickedColumn: number;
  editor: ReactNode;
}

// Rows are drawn again only when what they show changes: scrolling by less
// than a screen moves most of them by their `top` alone.
export const Row = memo(function Row({
  display,
  row,
  top,
  left,
  widths,
  offsets,
  first,
  last,
  fkColumns,
  columns,
  editColumn,
  clickedColumn,
  editor,
}: RowProps) {
  const width = offsets[columns.length] ?? 0;
  // Only the columns in view are drawn, each at its own place: a row of
  // hundreds of columns is a few dozen cells. The cell being edited keeps
  // its editor, and with it the focus, when it is scrolled out of view.
  const drawn: number[] = [];
  if (editColumn >= 0 && editColumn < first) drawn.push(editColumn);
  for (let i = first; i < last && i < columns.length; i++) drawn.push(i);
  if (editColumn >= last && editColumn < columns.length) drawn.push(editColumn);
  return (
    <div
      role="row"
      data-row={display}
      className={`absolute hover:bg-accent-blue/10 ${display % 2 === 1 ? "bg-white/[0.02]" : ""}`}
      // Each row lays itself out alone.
      style={{ top, left, height: ROW_HEIGHT, width, contain: "strict" }}
    >
      {drawn.map((i) => {
        const name = columns[i] ?? "";
        const width = widths[i];
        const place = { left: offsets[i], width };
        if (i === editColumn) {
          return (
            <div
              key={i}
              role="gridcell"
              aria-colindex={i + 1}
              data-row={display}
              data-col={i}
              className="absolute top-0 h-full border-b border-r border-bg-border"
              style={place}
            >
              {editor}
            </div>
          );
        }
        const value = row[i] ?? null;
        const fk = fkColumns.get(name);
        const isNull = value === null || value === "";
        return (
          <div
            key={i}
            role="gridcell"
            data-row={display}
            data-col={i}
            aria-colindex={i + 1}
            aria-selected={i === clickedColumn || undefined}
            className={`absolute top-0 flex h-full items-center gap-1 overflow-hidden border-b border-r border-bg-border/60 px-2 text-[12px] ${
              fk ? "text-accent-blue" : "text-text-primary"
            } ${!isNull && looks_numeric(value) ? "font-mono tabular-nums" : ""} ${
              i === clickedColumn ? "outline outline-1 -outline-offset-1 outline-accent-blue/60" : ""
            }`}
            style={place}
            title={fk && !isNull ? `FK → ${fk.table}.${fk.column} (doble clic para elegir)` : (value ?? undefined)}
          >
            {isNull ? (
              <span className="rounded bg-bg-tertiary px-1 text-[10px] italic text-text-muted">null</span>
            ) : (
              <>
                {fk && <Link2 size={11} className="shrink-0" />}
                <span className="truncate whitespace-pre">{shown_text(value)}</span>
              </>
            )}
          </div>
        );
      })}
    </div>
  );
});

export function DraftRow({
  refEl,
  top,
  left,
  columns,
  widths,
  values,
  saving,
  disabled,
  typeOf,
  onChange,
  onKey,
}: {
  refEl: Ref<HTMLDivElement>;
  top: number;
  left: number;
  columns: readonly string[];
  widths: readonly number[];
  values: readonly string[];
  saving: boolean;
  disabled: (name: string) => boolean;
  typeOf: (name: string) => string | undefined;
  onChange: (column: number, text: string) => void;
  onKey: (e: ReactKeyboardEvent<HTMLInputElement>, column: number) => void;
}) {
  return (
    <div
      ref={refEl}
      role="row"
      data-draft=""
      className="absolute flex bg-accent-green/5"
      style={{ top, left, height: ROW_HEIGHT, width: widths.reduce((a, b) => a + b, 0) }}
    >
      {columns.map((name, i) => {
        const type = typeOf(name);
        const numeric = is_numeric_type(type);
        return (
          <div key={i} className="shrink-0 border-b border-r border-bg-border" style={{ width: widths[i] }}>
            <input
              aria-label={`Nueva fila: ${name}`}
              value={values[i] ?? ""}
              placeholder="NULL"
              disabled={saving || disabled(name)}
              inputMode={numeric ? "decimal" : undefined}
              title={numeric ? "Solo valores numéricos" : undefined}
              onChange={(e) => onChange(i, sanitize_cell_input(e.target.value, type))}
              onKeyDown={(e) => onKey(e, i)}
              className="h-full w-full bg-transparent px-2 font-mono text-[12px] text-text-primary outline-none placeholder:italic placeholder:text-text-muted focus:bg-bg-tertiary disabled:opacity-50"
            />
          </div>
        );
      })}
    </div>
  );
}

/** The cell editor: a focused input whose every change is filtered for the column's type. */
export function CellEditorInput({
  name,
  type,
  text,
  onText,
  onKeyDown,
  onBlur,
}: {
  name: string;
  type: string | undefined;
  text: string;
  onText: (text: string) => void;
  onKeyDown: (e: ReactKeyboardEvent<HTMLInputElement>) => void;
  onBlur: () => void;
}) {
  const numeric = is_numeric_type(type);
  return (
    <input
      autoFocus
      aria-label={`Editar ${name}`}
      value={text}
      inputMode={numeric ? "decimal" : undefined}
      title={numeric ? "Solo valores numéricos" : undefined}
      onChange={(e) => onText(sanitize_cell_input(e.target.value, type))}
      onKeyDown={onKeyDown}
      onBlur={onBlur}
      onMouseDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      className="h-full w-full bg-bg-tertiary px-2 font-mono text-[12px] text-text-primary outline outline-1 outline-accent-blue"
    />
  );
}
