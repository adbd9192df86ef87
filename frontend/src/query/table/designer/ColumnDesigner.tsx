import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Key, List, Loader2, Pencil, Plus, Trash2, Undo2 } from "lucide-react";
import { errorText } from "../../../lib/bridge";
import type { ColumnInfo } from "../../../lib/commands";
import { useRequestScope, type RequestScope } from "../../../lib/requestScope";
import { ask_confirm } from "../../../lib/confirmStore";
import { useSettingsStore } from "../../../lib/settingsStore";
import { useToastStore } from "../../../lib/toastStore";
import {
  COLLATIONS,
  DEFAULT_EXPRESSIONS,
  MYSQL_TYPE_CATALOGUE,
  ON_UPDATE_CHOICES,
  after_partial_save,
  check_for,
  escape_mysql_string,
  find_type,
  is_dirty,
  keep_line_ends,
  lf_breaks,
  move_rows,
  new_column,
  q,
  read_column,
  save_plan,
  type DefaultMode,
  type DesignerColumn,
  type Flavour,
} from "./designerModel";
import { useFlavour } from "./flavour";
import { run_sequence } from "./run";
import { Checkbox } from "../../../ui/Checkbox";
import { warned_text } from "../../../lib/serverWarnings";

/** Base types that carry a collation: the character strings and their lists. */
const COLLATED_TYPES = new Set(["CHAR", "VARCHAR", "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT", "ENUM", "SET"]);

export interface ColumnDesignerProps {
  connectionId: string;
  database: string;
  table: string;
  columns: readonly ColumnInfo[];
  /** The table's default collation, which a text column without one of its own takes. */
  tableCollation?: string;
  onRefresh: () => Promise<void>;
}

/** The table's columns with their column CHECK clauses, read for exactly that column list. */
interface ServerColumns {
  columns: readonly ColumnInfo[];
  /** Column name to its CHECK clause; null when they could not be read (the error says why). */
  checks: ReadonlyMap<string, string> | null;
  error: string | null;
}

/**
 * MariaDB keeps a column's own CHECK (and the json_valid check of a JSON
 * column) in the column's definition, where the column list does not show it:
 * it is read beside every column list. MySQL turns column checks into table
 * constraints, which a column rewrite leaves alone.
 */
function useServerColumns(
  scope: RequestScope,
  connectionId: string,
  database: string,
  table: string,
  columns: readonly ColumnInfo[],
  flavour: Flavour | null,
): ServerColumns | null {
  const [read, setRead] = useState<(ServerColumns & { table: string }) | null>(null);
  useEffect(() => {
    if (flavour !== "mariadb") return;
    const sql =
      "SELECT CONSTRAINT_NAME, CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '" +
      escape_mysql_string(database) +
      "' AND TABLE_NAME = '" +
      escape_mysql_string(table) +
      "' AND LEVEL = 'Column'";
    // The newest column list's read wins; an overtaken one is dropped.
    scope
      .begin("checks")
      .invoke("execute_query", { connectionId, database, sql })
      .then(
        (r) => setRead({ table, columns, checks: new Map(r.rows.map(([n, c]) => [n ?? "", c ?? ""])), error: null }),
        (e: unknown) => setRead({ table, columns, checks: null, error: errorText(e) }),
      );
  }, [scope, connectionId, database, table, columns, flavour]);
  if (flavour === "mysql") return { columns, checks: NO_CHECKS, error: null };
  return read?.table === table ? read : null;
}

const NO_CHECKS: ReadonlyMap<string, string> = new Map();

export function ColumnDesigner(props: ColumnDesignerProps) {
  const scope = useRequestScope(JSON.stringify([props.connectionId, props.database, props.table]));
  const flavour = useFlavour(scope, props.connectionId, props.database);
  const server = useServerColumns(scope, props.connectionId, props.database, props.table, props.columns, flavour);
  if (flavour === null || server === null) {
    return (
      <div className="flex justify-center p-6 text-text-muted">
        <Loader2 size={18} className="animate-spin" />
      </div>
    );
  }
  return (
    <ColumnDesignerRows {...props} scope={scope} columns={server.columns} checks={server.checks} checkError={server.error} flavour={flavour} />
  );
}

/** Rows to lay over the next structure the server answers, instead of taking it as it is. */
type LayBack = (fresh: readonly DesignerColumn[]) => DesignerColumn[];

function ColumnDesignerRows({
  connectionId,
  database,
  table,
  columns,
  tableCollation,
  checks,
  checkError,
  onRefresh,
  flavour,
  scope,
}: ColumnDesignerProps & {
  flavour: Flavour;
  checks: ReadonlyMap<string, string> | null;
  checkError: string | null;
  scope: RequestScope;
}) {
  const addToast = useToastStore((s) => s.addToast);
  const server = useMemo(() => columns.map((c) => read_column(c, flavour, checks?.get(c.name) ?? null)), [columns, flavour, checks]);
  const [rows, setRows] = useState<DesignerColumn[]>(server);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const [filter, setFilter] = useState("");
  const [movePopover, setMovePopover] = useState(false);

  const [layBack, setLayBack] = useState<{ before: readonly DesignerColumn[]; apply: LayBack } | null>(null);

  // New columns or another table: the rows start again from the server's,
  // or, after a save that stopped part-way, from the server's with the edits
  // that did not run laid over them.
  const owner = `${table}\u0000`;
  const [seen, setSeen] = useState({ server, owner });
  if (seen.server !== server || seen.owner !== owner) {
    setSeen({ server, owner });
    const pending = layBack !== null && layBack.before !== server && seen.owner === owner ? layBack : null;
    setRows(pending ? pending.apply(server) : server);
    setLayBack(null);
    setSelected(new Set());
  }

  const dirty = is_dirty(rows, server);
  const selectedRows = new Set(rows.filter((r) => selected.has(r.id)));
  const confirmDestructive = useSettingsStore((s) => s.confirmDestructive);

  // The comment a row's line ends follow: the server's, or a new row's own (a copy's).
  const stored_comment = (r: DesignerColumn) => (r.isNew ? r.comment : (server.find((s) => s.originalName === r.originalName)?.comment ?? r.comment));
  const update = (id: string, patch: Partial<DesignerColumn>) => setRows((rs) => rs.map((r) => (r.id === id ? { ...r, ...patch } : r)));

  const add = () => {
    const row = new_column(Date.now());
    setRows((rs) => {
      const at = selected.size === 1 ? rs.findIndex((r) => selected.has(r.id)) : -1;
      return at >= 0 ? [...rs.slice(0, at + 1), row, ...rs.slice(at + 1)] : [...rs, row];
    });
    setSelected(new Set([row.id]));
  };

  const duplicate = () => {
    if (selected.size !== 1) {
      addToast("Selecciona una columna para duplicar", "info");
      return;
    }
    const at = rows.findIndex((r) => selected.has(r.id));
    const src = rows[at]!;
    const name = `${src.name}_copy`;
    const copy: DesignerColumn = {
      ...src,
      id: `__new_${Date.now()}`,
      originalName: null,
      name,
      key: "",
      isNew: true,
      locked: false,
      check: check_for({ check: src.check, name, originalName: src.originalName }),
    };
    setRows([...rows.slice(0, at + 1), copy, ...rows.slice(at + 1)]);
    setSelected(new Set([copy.id]));
  };

  const move = (how: "up" | "down" | { to: number }) => {
    if (selected.size === 0) {
      addToast("Selecciona una o más columnas para mover", "info");
      return;
    }
    setRows(move_rows(rows, selectedRows, how));
  };

  const remove = async () => {
    const existing = rows.filter((r) => selected.has(r.id) && !r.isNew);
    if (existing.length === 0) {
      setRows(rows.filter((r) => !selected.has(r.id)));
      setSelected(new Set());
      return;
    }
    if (confirmDestructive) {
      const yes = await ask_confirm({
        title: "Eliminar columnas",
        message: `Se eliminarán ${existing.length} columna(s) y sus datos. Esta acción es irreversible.`,
        confirmLabel: "Eliminar",
        variant: "danger",
      });
      if (!yes) return;
    }
    const request = scope.begin("drop");
    const outcome = await run_sequence(
      request,
      connectionId,
      database,
      existing.map((r) => `ALTER TABLE ${q(table)} DROP COLUMN ${q(r.originalName!)}`),
    );
    if (!request.current) return;
    if (outcome.failed) addToast(errorText(outcome.error), "error");
    else if (outcome.warning !== null) addToast(warned_text("Columna(s) eliminada(s)", outcome.warning), "error");
    else addToast("Columna(s) eliminada(s)", "success");
    await onRefresh();
  };

  const save = async () => {
    if (checks === null && rows.some((r) => !r.isNew)) {
      addToast(`No se pudieron leer las restricciones CHECK de la tabla: ${checkError ?? ""}`, "error");
      return;
    }
    const plan = save_plan(table, rows, server);
    if (!plan.ok) {
      addToast(plan.error, "error");
      return;
    }
    setSaving(true);
    try {
      // The statements run to their end whatever opens meanwhile; what they
      // change on this screen happens only while it shows the same table.
      const request = scope.begin("save");
      const outcome = await run_sequence(request, connectionId, database, plan.statements);
      if (!request.current) return;
      if (!outcome.failed) {
        // A change the server made beside the one asked for (a value cut
        // to a shorter column) is no plain success.
        if (outcome.warning !== null) addToast(warned_text("Estructura guardada", outcome.warning), "error");
        else addToast("Estructura guardada", "success");
      } else {
        addToast(errorText(outcome.error), "error");
        // What ran is on the server: the structure is read again and the
        // edits whose statements did not run are laid back over it.
        if (outcome.ran > 0) {
          const edited = rows;
          setLayBack({ before: server, apply: (fresh) => after_partial_save(edited, plan, outcome.ran, server, fresh) });
        }
      }
      if (!outcome.failed || outcome.ran > 0) await onRefresh();
    } finally {
      setSaving(false);
    }
  };

  const discard = () => {
    setRows(server);
    setSelected(new Set());
  };

  const needle = filter.toLowerCase();
  const shown = rows
    .map((r, i) => ({ r, i }))
    .filter(({ r }) => needle === "" || r.name.toLowerCase().includes(needle) || r.baseType.toLowerCase().includes(needle));

  const toolButton = "flex items-center gap-1 rounded border border-bg-border px-2 py-0.5 disabled:opacity-40";
  return (
    <div className="flex flex-col gap-2 p-3 text-sm" data-testid="column-designer">
      <div className="flex items-center gap-2">
        <button type="button" className={toolButton} onClick={add}>
          <Plus size={12} /> Agregar
        </button>
        <button type="button" className={toolButton} disabled={selected.size === 0} onClick={() => void remove()}>
          <Trash2 size={12} /> Borrar
        </button>
        <div className="relative">
          <button type="button" className={toolButton} title="Mover, duplicar…" disabled={selected.size === 0} onClick={() => setMovePopover((v) => !v)}>
            <Pencil size={12} /> Editar
          </button>
          {movePopover && (
            <ColumnMovePopover
              rows={rows}
              selected={selectedRows}
              onClose={() => setMovePopover(false)}
              onMove={(how) => {
                move(how);
                setMovePopover(false);
              }}
              onDuplicate={() => {
                duplicate();
                setMovePopover(false);
              }}
            />
          )}
        </div>
        <button type="button" className={`${toolButton} bg-accent-blue/20`} disabled={!dirty || saving} onClick={() => void save()}>
          {saving ? "Guardando…" : "Guardar cambios"}
        </button>
        <button type="button" className={toolButton} disabled={!dirty} onClick={discard}>
          <Undo2 size={12} /> Descartar
        </button>
        <div className="flex-1" />
        <span className="text-text-secondary">
          {rows.length} columnas{dirty ? " · sin guardar" : ""}
        </span>
      </div>
      <label className="flex items-center gap-2">
        Filtro:
        <input
          className="w-64 rounded border border-bg-border bg-bg-primary px-2 py-0.5"
          placeholder="Expresión regular o texto…"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
      </label>
      <div className="overflow-auto">
        <table className="min-w-[1100px] text-left">
          <thead className="text-xs text-text-secondary">
            <tr>
              <th className="w-6" />
              <th className="px-1">#</th>
              <th className="px-1">Nombre</th>
              <th className="px-1">Tipo de datos</th>
              <th className="px-1">Longitud/Conjunto</th>
              <th className="px-1">Sin signo</th>
              <th className="px-1" title="Permitir NULL">
                NULL
              </th>
              <th className="px-1">Zerofill</th>
              <th className="px-1">Predeterminado</th>
              <th className="px-1">Comentario</th>
              <th className="px-1">Collation</th>
            </tr>
          </thead>
          <tbody>
            {shown.map(({ r, i }) => {
              const entry = find_type(r.baseType);
              return (
                <tr
                  key={r.id}
                  data-column-row={r.name}
                  className={`border-t border-bg-border ${selected.has(r.id) ? "bg-accent-blue/10" : ""}`}
                  onClick={(e) => {
                    if ((e.target as HTMLElement).closest("input,textarea,button,select")) return;
                    setSelected(new Set([r.id]));
                  }}
                >
                  <td>
                    <Checkbox
                      aria-label={`Seleccionar ${r.name}`}
                      checked={selected.has(r.id)}
                      onChange={() => {
                        const next = new Set(selected);
                        if (next.has(r.id)) next.delete(r.id);
                        else next.add(r.id);
                        setSelected(next);
                      }}
                    />
                  </td>
                  <td className="px-1 text-text-muted">{i + 1}</td>
                  <td className="px-1">
                    <span className="flex items-center gap-1">
                      {r.key === "PRI" && <Key size={11} className="text-accent-yellow" aria-label="clave primaria" />}
                      {r.key === "MUL" && <List size={11} className="text-accent-blue" aria-label="índice" />}
                      {r.key === "UNI" && <Key size={11} className="text-accent-purple" aria-label="único" />}
                      <input
                        aria-label="Nombre"
                        className="w-36 rounded border border-bg-border bg-bg-primary px-1 font-mono"
                        placeholder="nombre"
                        title={r.name}
                        value={r.name}
                        onChange={(e) => update(r.id, { name: e.target.value })}
                      />
                    </span>
                  </td>
                  <td className="px-1">
                    <ColumnTypePicker value={r.baseType} onChange={(type, length) => update(r.id, { baseType: type, length })} />
                  </td>
                  <td className="px-1">
                    <input
                      aria-label="Longitud/Conjunto"
                      className="w-24 rounded border border-bg-border bg-bg-primary px-1 font-mono disabled:opacity-40"
                      disabled={entry !== undefined && !entry.hasLength}
                      placeholder={entry?.defaultLength || "—"}
                      value={r.length}
                      onChange={(e) => update(r.id, { length: e.target.value })}
                    />
                  </td>
                  <td className="px-1 text-center">
                    <Checkbox aria-label="Sin signo" checked={r.unsigned} onChange={(e) => update(r.id, { unsigned: e.target.checked })} />
                  </td>
                  <td className="px-1 text-center">
                    <Checkbox aria-label="NULL" title="Permitir NULL" checked={r.nullable} onChange={(e) => update(r.id, { nullable: e.target.checked })} />
                  </td>
                  <td className="px-1 text-center">
                    <Checkbox aria-label="Zerofill" checked={r.zerofill} onChange={(e) => update(r.id, { zerofill: e.target.checked })} />
                  </td>
                  <td className="px-1">
                    <ColumnDefaultEditor row={r} onApply={(patch) => update(r.id, patch)} />
                  </td>
                  <td className="px-1">
                    {/* A text area, so that a comment's line breaks are shown and kept. */}
                    <textarea
                      aria-label="Comentario"
                      rows={Math.min(4, lf_breaks(r.comment).split("\n").length)}
                      className="w-40 resize-y rounded border border-bg-border bg-bg-primary px-1 align-middle"
                      placeholder="Comentario"
                      title={r.comment || undefined}
                      value={lf_breaks(r.comment)}
                      onChange={(e) => update(r.id, { comment: keep_line_ends(stored_comment(r), e.target.value) })}
                    />
                  </td>
                  <td className="px-1">
                    <input
                      aria-label="Collation"
                      list="designer-collations"
                      className="w-40 rounded border border-bg-border bg-bg-primary px-1 font-mono"
                      placeholder={COLLATED_TYPES.has(r.baseType) ? tableCollation : undefined}
                      title={r.collation || undefined}
                      value={r.collation}
                      onChange={(e) => update(r.id, { collation: e.target.value })}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <datalist id="designer-collations">
          {COLLATIONS.map((c) => (
            <option key={c} value={c} />
          ))}
        </datalist>
      </div>
    </div>
  );
}

/**
 * A panel under its button that closes on a press outside it. It is placed
 * on the page, not in the grid, whose scrolling box would cut it off.
 */
function Popover({ onClose, children, className }: { onClose: () => void; children: ReactNode; className?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const anchorRef = useRef<HTMLSpanElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const box = anchorRef.current?.parentElement?.getBoundingClientRect();
    if (!box) return;
    const width = ref.current?.offsetWidth ?? 0;
    setAt({ left: Math.max(4, Math.min(box.left, window.innerWidth - width - 8)), top: box.bottom + 4 });
  }, []);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const target = e.target as Node;
      // A press on its own button is that button's toggle.
      if (ref.current?.contains(target) || anchorRef.current?.parentElement?.contains(target)) return;
      onClose();
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, [onClose]);
  return (
    <>
      <span ref={anchorRef} className="hidden" />
      {createPortal(
        <div
          ref={ref}
          style={at ?? { left: -9999, top: -9999 }}
          className={`fixed z-40 rounded border border-bg-border bg-bg-secondary p-2 shadow-xl ${className ?? ""}`}
        >
          {children}
        </div>,
        document.body,
      )}
    </>
  );
}

function ColumnTypePicker({ value, onChange }: { value: string; onChange: (type: string, length: string) => void }) {
  const [open, setOpen] = useState(false);
  const [hover, setHover] = useState<string | null>(null);
  const info = hover ? find_type(hover) : undefined;
  return (
    <div className="relative">
      <button type="button" aria-label="Tipo de datos" className="w-32 rounded border border-bg-border px-1 text-left font-mono" onClick={() => setOpen((v) => !v)}>
        {value || "Tipo…"}
      </button>
      {open && (
        <Popover onClose={() => setOpen(false)} className="flex w-[28rem] gap-2">
          <div className="max-h-72 flex-1 overflow-auto">
            {MYSQL_TYPE_CATALOGUE.map((g) => (
              <div key={g.group}>
                <div className="mt-1 text-xs text-text-muted">{g.group}</div>
                <div className="flex flex-wrap gap-1">
                  {g.types.map((t) => (
                    <button
                      key={t.id}
                      type="button"
                      className="rounded px-1 font-mono text-xs hover:bg-bg-hover"
                      onMouseEnter={() => setHover(t.id)}
                      onClick={() => {
                        onChange(t.id, t.defaultLength);
                        setOpen(false);
                      }}
                    >
                      {t.id}
                    </button>
                  ))}
                </div>
              </div>
            ))}
          </div>
          <div className="w-40 text-xs text-text-secondary">
            {info && (
              <>
                <div className="font-mono text-text-primary">{info.id}</div>
                <div>{info.description}</div>
                {info.hasLength && (
                  <div>
                    Longitud{info.lengthCaption ? ` (${info.lengthCaption})` : ""}: {info.defaultLength || "opcional"}
                  </div>
                )}
              </>
            )}
          </div>
        </Popover>
      )}
    </div>
  );
}

type DefaultFields = Pick<DesignerColumn, "defaultMode" | "defaultCustom" | "defaultExpression" | "onUpdate" | "autoIncrement">;

function ColumnDefaultEditor({ row, onApply }: { row: DesignerColumn; onApply: (patch: DefaultFields) => void }) {
  const [draft, setDraft] = useState<DefaultFields | null>(null);
  const label =
    row.defaultMode === "none"
      ? "Sin valor predeterminado"
      : row.defaultMode === "null"
        ? "NULL"
        : row.defaultMode === "expression"
          ? row.defaultExpression || "Expresión"
          : row.defaultCustom || "Texto personalizado";
  const open = () =>
    setDraft({
      defaultMode: row.defaultMode,
      defaultCustom: row.defaultCustom,
      defaultExpression: row.defaultExpression,
      onUpdate: row.onUpdate,
      autoIncrement: row.autoIncrement,
    });
  const mode = (m: DefaultMode, text: string) => (
    <label className="flex items-center gap-1">
      <Checkbox type="radio" checked={draft?.defaultMode === m} onChange={() => draft && setDraft({ ...draft, defaultMode: m })} />
      {text}
    </label>
  );
  return (
    <div className="relative">
      <button type="button" aria-label="Predeterminado" title={label} className="w-40 truncate rounded border border-bg-border px-1 text-left" onClick={() => (draft ? setDraft(null) : open())}>
        {label}
      </button>
      {draft && (
        <Popover onClose={() => setDraft(null)} className="flex w-64 flex-col gap-1 text-xs">
          <div className="font-medium">Predeterminado</div>
          {mode("none", "Sin valor predeterminado")}
          {mode("custom", "Texto personalizado")}
          {draft.defaultMode === "custom" && (
            <input
              aria-label="Valor por defecto"
              className="rounded border border-bg-border bg-bg-primary px-1"
              placeholder="Valor por defecto"
              value={draft.defaultCustom}
              onChange={(e) => setDraft({ ...draft, defaultCustom: e.target.value })}
            />
          )}
          {mode("null", "NULL")}
          {mode("expression", "Expresión")}
          {draft.defaultMode === "expression" && (
            <select
              aria-label="Expresión"
              className="rounded border border-bg-border bg-bg-primary"
              value={draft.defaultExpression}
              onChange={(e) => setDraft({ ...draft, defaultExpression: e.target.value })}
            >
              {!DEFAULT_EXPRESSIONS.includes(draft.defaultExpression as (typeof DEFAULT_EXPRESSIONS)[number]) && (
                <option value={draft.defaultExpression}>{draft.defaultExpression || "—"}</option>
              )}
              {DEFAULT_EXPRESSIONS.map((x) => (
                <option key={x} value={x}>
                  {x}
                </option>
              ))}
            </select>
          )}
          <div className="mt-1">On update</div>
          <select
            aria-label="On update"
            className="rounded border border-bg-border bg-bg-primary"
            value={draft.onUpdate}
            onChange={(e) => setDraft({ ...draft, onUpdate: e.target.value })}
          >
            {!ON_UPDATE_CHOICES.some((c) => c.value === draft.onUpdate) && <option value={draft.onUpdate}>{draft.onUpdate}</option>}
            {ON_UPDATE_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
          <label className="flex items-center gap-1">
            <Checkbox checked={draft.autoIncrement} onChange={(e) => setDraft({ ...draft, autoIncrement: e.target.checked })} />
            AUTO_INCREMENT
          </label>
          <div className="mt-1 flex justify-end gap-2">
            <button type="button" onClick={() => setDraft(null)}>
              Cancelar
            </button>
            <button
              type="button"
              className="rounded bg-accent-blue-fill px-2 text-white"
              onClick={() => {
                onApply(draft);
                setDraft(null);
              }}
            >
              Aceptar
            </button>
          </div>
        </Popover>
      )}
    </div>
  );
}

function ColumnMovePopover({
  rows,
  selected,
  onClose,
  onMove,
  onDuplicate,
}: {
  rows: readonly DesignerColumn[];
  selected: ReadonlySet<DesignerColumn>;
  onClose: () => void;
  onMove: (how: "up" | "down" | { to: number }) => void;
  onDuplicate: () => void;
}) {
  const indices = rows.map((r, i) => (selected.has(r) ? i : -1)).filter((i) => i >= 0);
  const single = indices.length === 1 ? rows[indices[0]!] : undefined;
  const [asking, setAsking] = useState(false);
  const [position, setPosition] = useState(String(single ? indices[0]! + 1 : 1));
  const item = "block w-full rounded px-2 py-0.5 text-left hover:bg-bg-hover disabled:opacity-40";
  return (
    <Popover onClose={onClose} className="w-56 text-xs">
      <div className="mb-1 font-medium">{indices.length > 1 ? `${indices.length} columnas seleccionadas` : single?.name || "Columna"}</div>
      <button type="button" className={item} disabled={indices[0] === 0} onClick={() => onMove("up")}>
        Mover arriba
      </button>
      <button type="button" className={item} disabled={indices.at(-1) === rows.length - 1} onClick={() => onMove("down")}>
        Mover abajo
      </button>
      {asking ? (
        <div className="flex items-center gap-1 px-2">
          Posición (1–{rows.length})
          <input
            type="number"
            aria-label="Posición"
            className="w-14 rounded border border-bg-border bg-bg-primary px-1"
            value={position}
            onChange={(e) => setPosition(e.target.value)}
          />
          <button
            type="button"
            onClick={() => {
              const p = Number(position);
              if (Number.isInteger(p) && p >= 1 && p <= rows.length) onMove({ to: p });
            }}
          >
            Ir
          </button>
        </div>
      ) : (
        <button type="button" className={item} onClick={() => setAsking(true)}>
          Mover a posición…
        </button>
      )}
      {single && (
        <button type="button" className={item} onClick={onDuplicate}>
          Duplicar columna
        </button>
      )}
    </Popover>
  );
}
