import { useEffect, useEffectEvent, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Link2 } from "lucide-react";
import { useRequestScope, type Request } from "../../lib/requestScope";
import type { Engine } from "../../lib/engines";
import { filter_options, label_column, picker_options, picker_query, type ForeignTarget, type PickerOption } from "./gridModel";

export interface ForeignKeyPickerProps {
  connectionId: string;
  database: string;
  engine: Engine;
  target: ForeignTarget;
  /** The cell's value when the picker opened. */
  value: string;
  /** The cell the picker belongs to, in window pixels. */
  rect: DOMRect;
  onChoose: (value: string) => void;
  onClose: () => void;
}

/** Loads the referenced table's values, labelled by a column that names them when there is one. */
async function load_options(
  request: Request,
  connectionId: string,
  database: string,
  engine: Engine,
  target: ForeignTarget,
): Promise<PickerOption[]> {
  const { table, column } = target;
  if (!table || !column) return [];
  // Without the referenced table's columns there is no label column.
  const label = await request.invoke("list_columns", { connectionId, database, table }).then(
    (columns) => label_column(columns, column),
    () => null,
  );
  const result = await request.invoke("execute_query", {
    connectionId,
    database,
    sql: picker_query(table, column, label, engine),
  });
  return picker_options(result.rows, label !== null);
}

export function ForeignKeyPicker({ connectionId, database, engine, target, value, rect, onChoose, onClose }: ForeignKeyPickerProps) {
  const [options, setOptions] = useState<PickerOption[] | null>(null);
  const [filter, setFilter] = useState("");
  const [highlight, setHighlight] = useState(0);
  const panelRef = useRef<HTMLDivElement>(null);

  // Only the newest target's values are offered; the picker's scope closes with it.
  const scope = useRequestScope();
  useEffect(() => {
    load_options(scope.begin("options"), connectionId, database, engine, target).then(
      (list) => setOptions(list),
      () => setOptions([]),
    );
  }, [scope, connectionId, database, engine, target]);

  // A press outside the panel closes it; the double-click that opened it is
  // not one of them.
  const close = useEffectEvent(() => onClose());
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !panelRef.current?.contains(e.target)) close();
    };
    const timer = setTimeout(() => document.addEventListener("mousedown", onDown, true), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onDown, true);
    };
  }, []);

  const shown = options ? filter_options(options, filter) : [];
  const current = options?.find((o) => o.value === value);
  const currentLabel = current?.label ?? value;

  const width = Math.min(360, Math.max(280, rect.width));
  const left = Math.max(0, Math.min(rect.left, window.innerWidth - 300));
  const top = Math.max(0, Math.min(rect.bottom + 4, window.innerHeight - 320));

  const onKey = (e: React.KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(0, shown.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => Math.max(0, h - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const chosen = shown[highlight];
      if (chosen) onChoose(chosen.value);
    }
  };

  return createPortal(
    <div className="fixed inset-0 z-[75]" data-testid="fk-picker-layer">
      <div
        ref={panelRef}
        role="dialog"
        aria-label="Elegir valor enlazado"
        className="fixed flex flex-col rounded-md border border-bg-border bg-bg-secondary shadow-2xl shadow-black/60"
        style={{ left, top, width }}
        onKeyDown={onKey}
      >
        <div className="flex items-center gap-1.5 border-b border-bg-border px-3 py-2 text-[11px] text-text-secondary">
          <Link2 size={12} className="text-accent-blue" />
          <span className="truncate">
            {target.table} · {target.column}
          </span>
        </div>
        <div className="border-b border-bg-border px-3 py-2 text-[11px]">
          <div className="text-text-muted">Valor actual en esta fila</div>
          <div className="truncate text-text-primary">
            {value === "" ? <i>NULL</i> : currentLabel}
          </div>
          {currentLabel !== value && <div className="font-mono text-[10px] text-text-muted">ID: {value}</div>}
        </div>
        <div className="px-3 pt-2">
          <input
            autoFocus
            value={filter}
            onChange={(e) => {
              setFilter(e.target.value);
              setHighlight(0);
            }}
            placeholder="Filtrar lista…"
            className="h-7 w-full rounded border border-bg-border bg-bg-tertiary px-2 text-[12px] text-text-primary outline-none focus:border-accent-blue"
          />
        </div>
        <ul role="listbox" className="my-2 min-h-[200px] max-h-[280px] overflow-y-auto px-1">
          {options === null ? (
            <li className="px-2 py-1.5 text-[12px] text-text-muted">Cargando valores…</li>
          ) : options.length === 0 ? (
            <li className="px-2 py-1.5 text-[12px] text-text-muted">No hay valores en la tabla enlazada</li>
          ) : shown.length === 0 ? (
            <li className="px-2 py-1.5 text-[12px] text-text-muted">Ninguna coincidencia</li>
          ) : (
            shown.map((o, i) => (
              <li
                key={o.value}
                role="option"
                aria-selected={i === highlight}
                onMouseEnter={() => setHighlight(i)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  onChoose(o.value);
                }}
                className={`flex cursor-pointer items-center gap-2 rounded px-2 py-1 text-[12px] ${
                  i === highlight ? "bg-accent-blue/20 text-text-primary" : "text-text-secondary"
                }`}
              >
                <span className="min-w-0 flex-1 truncate whitespace-pre">{o.label}</span>
                {o.value === value && <span className="shrink-0 text-[10px] text-accent-blue">← actual</span>}
              </li>
            ))
          )}
        </ul>
        <div className="flex justify-between border-t border-bg-border px-3 py-1.5 text-[10px] text-text-muted">
          <span>Clic fuera · cancelar</span>
          <span>↑↓ navegar · Enter elegir</span>
        </div>
      </div>
    </div>,
    document.body,
  );
}
