import {
  memo,
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import {
  ArrowDown,
  ArrowUp,
  ClipboardPaste,
  Copy,
  CopyPlus,
  Download,
  Link2,
  Loader2,
  Pencil,
  Plus,
  RefreshCw,
  Search,
  Trash2,
  X,
} from "lucide-react";
import { ContextMenu, type MenuEntry } from "../../app/ContextMenu";
import type { ForeignKeyInfo } from "../../lib/commands";
import type { Engine } from "../../lib/engines";
import {
  build_delete_sql,
  build_duplicate,
  build_insert_sql,
  build_row_update_sql,
  is_generated_column,
  is_numeric_type,
  looks_numeric,
  sanitize_cell_input,
  type Cell,
  type ColumnType,
  type KeyPair,
  type ValueKind,
} from "../../lib/rowSql";
import { useSettingsStore } from "../../lib/settingsStore";
import { ForeignKeyPicker } from "./ForeignKeyPicker";
import {
  DEFAULT_COLUMN_WIDTH,
  HEADER_HEIGHT,
  ROW_HEIGHT,
  ROW_NUMBER_WIDTH,
  cell_text,
  clamp_width,
  column_at,
  column_id,
  csv_row,
  csv_text,
  foreign_key_columns,
  next_sort,
  pasted_cell,
  row_at,
  run_in_slices,
  scroll_scale,
  shown_text,
  MAX_SCROLL_HEIGHT,
  tsv_all,
  tsv_row,
  row_slots,
  view_indices,
  view_steps,
  type RowView,
  visible_rows,
  SLICED_ROWS,
  type ForeignTarget,
  type SortOrder,
} from "./gridModel";

/** An undo entry a host may keep for a statement the grid sends. */
export interface UndoEntry {
  sql: string;
  label: string;
}

export interface DataGridProps {
  connectionId?: string | null;
  database?: string | null;
  /** The table the row statements name; "table" when absent. */
  table?: string;
  engine?: Engine;
  columnTypes?: readonly ColumnType[];
  primaryKeys?: readonly string[];
  columns: readonly string[];
  rows: readonly (readonly Cell[])[];
  foreignKeys?: readonly ForeignKeyInfo[];
  loading?: boolean;
  onDeleteRow?: (row: readonly Cell[]) => void;
  /**
   * A cell's new value: typed into the editor ("typed": blanks around it and
   * the word NULL mean what the row SQL builders say), or chosen from the
   * foreign-key picker ("exact": written as it is).
   */
  onUpdateCell?: (row: readonly Cell[], column: string, value: string, kind: ValueKind) => void;
  /** Runs a statement the grid built; answers whether it succeeded (the host shows failures). */
  onExecuteSql?: (sql: string, undo?: UndoEntry) => Promise<boolean>;
  onReload?: () => void;
  /** Whether a row may be copied into a new one; a row whose cells cannot be written back may not. */
  canDuplicateRow?: (row: readonly Cell[]) => boolean;
  /**
   * "Duplicar fila" done by the host, which reads the row's stored values
   * itself; without it the grid copies the row as shown.
   */
  onDuplicateRow?: (row: readonly Cell[], withKeys: boolean) => void;
}

type Rows = readonly (readonly Cell[])[];

/**
 * A row the editor, the menu or the picker was opened on: its index in the
 * data, and its key. When the host hands in new rows (a reload), the row is
 * found again by its key; a row that is gone closes what was open on it.
 */
interface RowRef {
  index: number;
  key: Cell[] | null;
  rows: Rows;
}

interface EditorState {
  ref: RowRef;
  column: number;
  text: string;
  original: string;
}

interface MenuState {
  x: number;
  y: number;
  ref: RowRef | null;
  column: number;
  snapshot: Cell[];
  draft: boolean;
}

interface PickerState {
  ref: RowRef;
  column: number;
  value: string;
  target: ForeignTarget;
  rect: DOMRect;
}

function key_of(row: readonly Cell[] | undefined, keyColumns: readonly number[] | null): Cell[] | null {
  if (!row || !keyColumns) return null;
  return keyColumns.map((i) => row[i] ?? null);
}

function same_key(a: readonly Cell[], b: readonly Cell[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/** The same row in a new set of rows, or null when it is gone (or cannot be told apart). */
function relocate(ref: RowRef, rows: Rows, keyColumns: readonly number[] | null): RowRef | null {
  if (ref.rows === rows) return ref;
  if (!ref.key || !keyColumns) return null;
  const key = ref.key;
  const index = rows.findIndex((row) => same_key(key_of(row, keyColumns)!, key));
  return index < 0 ? null : { index, key, rows };
}

function copy_to_clipboard(text: string) {
  // Clipboard failures are ignored.
  navigator.clipboard?.writeText(text).catch(() => {});
}

function download_csv(text: string) {
  const blob = new Blob([text], { type: "text/csv;charset=utf-8;" });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = "export.csv";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export function DataGrid({
  connectionId,
  database,
  table = "table",
  engine = "mysql",
  columnTypes = EMPTY_TYPES,
  primaryKeys = EMPTY_NAMES,
  columns,
  rows,
  foreignKeys = EMPTY_KEYS,
  loading = false,
  onDeleteRow,
  onUpdateCell,
  onExecuteSql,
  onReload,
  canDuplicateRow,
  onDuplicateRow,
}: DataGridProps) {
  const showRowNumbers = useSettingsStore((s) => s.showRowNumbers);
  const [sort, setSort] = useState<SortOrder | null>(null);
  const [filter, setFilter] = useState("");
  const [widths, setWidths] = useState<Record<string, number>>({});
  const [selectedColumn, setSelectedColumn] = useState(0);
  const [editor, setEditor] = useState<EditorState | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [picker, setPicker] = useState<PickerState | null>(null);
  const [draft, setDraft] = useState<string[] | null>(null);
  const [saving, setSaving] = useState(false);

  const rootRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const draftRef = useRef<HTMLDivElement>(null);

  const canEdit = onUpdateCell !== undefined && primaryKeys.length > 0;
  const canDelete = onDeleteRow !== undefined && primaryKeys.length > 0;
  const canInsert = onExecuteSql !== undefined;

  const keyColumns = useMemo(() => {
    if (primaryKeys.length === 0) return null;
    const found = primaryKeys.map((k) => columns.indexOf(k));
    return found.every((i) => i >= 0) ? found : null;
  }, [primaryKeys, columns]);

  // New rows from the host: what was open follows its row by key, or closes.
  const [seenRows, setSeenRows] = useState(rows);
  if (seenRows !== rows) {
    setSeenRows(rows);
    if (editor) {
      const ref = relocate(editor.ref, rows, keyColumns);
      setEditor(ref ? { ...editor, ref } : null);
    }
    if (menu?.ref) {
      const ref = relocate(menu.ref, rows, keyColumns);
      setMenu(ref ? { ...menu, ref, snapshot: [...(rows[ref.index] ?? [])] } : null);
    }
    if (picker) {
      const ref = relocate(picker.ref, rows, keyColumns);
      setPicker(ref ? { ...picker, ref } : null);
    }
  }

  // The draft row belongs to one table and one set of columns.
  const owner = `${table}\u0000${columns.join("\u0000")}`;
  const [draftOwner, setDraftOwner] = useState(owner);
  if (draftOwner !== owner) {
    setDraftOwner(owner);
    if (draft) setDraft(null);
  }

  // A large result is filtered and sorted in slices: the page keeps
  // answering, and the rows shown stay those of the last finished order
  // until the new one is ready.
  const sliced = rows.length > SLICED_ROWS && (filter !== "" || sort !== null);
  const direct = useMemo(
    () => (sliced ? null : view_indices(rows, filter, sort)),
    [sliced, rows, filter, sort],
  );
  const [finished, setFinished] = useState<{ rows: Rows; filter: string; sort: SortOrder | null; view: RowView } | null>(null);
  useEffect(() => {
    if (!sliced) return;
    return run_in_slices(view_steps(rows, filter, sort), (view) => setFinished({ rows, filter, sort, view }));
  }, [sliced, rows, filter, sort]);
  const pending = direct === null && !(finished && finished.rows === rows && finished.filter === filter && finished.sort === sort);
  const view = useMemo(
    () => direct ?? (finished && finished.rows === rows ? finished.view : view_indices(rows, "", null)),
    [direct, finished, rows],
  );
  const fkColumns = useMemo(() => foreign_key_columns(foreignKeys), [foreignKeys]);
  const columnWidths = useMemo(
    () => columns.map((name, i) => widths[column_id(name, i)] ?? DEFAULT_COLUMN_WIDTH),
    [columns, widths],
  );
  const numberWidth = showRowNumbers ? ROW_NUMBER_WIDTH : 0;
  const totalWidth = numberWidth + columnWidths.reduce((a, b) => a + b, 0);
  const typeOf = (name: string) => columnTypes.find((c) => c.name === name)?.type;

  // ---- Virtual rows ----
  const count = view.length + (draft ? 1 : 0);
  const contentHeight = Math.max(count, view.length === 0 && !draft ? 3 : 0) * ROW_HEIGHT;
  const [viewportHeight, setViewportHeight] = useState(0);
  const scale = scroll_scale(contentHeight, viewportHeight);
  // Every row is ROW_HEIGHT high, so the rows drawn follow from the scroll
  // offset alone: nothing is worked out per row of the whole result.
  const [scrollTop, setScrollTop] = useState(0);
  // Another table starts at its first row and column; a reload of the same
  // table keeps its place.
  // While another table's first page loads the scroll box may be out of the
  // page; it goes to the top left when it is back.
  const place = `${connectionId ?? ""}\u0000${database ?? ""}\u0000${table}`;
  const scrollerShown = !(loading && columns.length === 0);
  useLayoutEffect(() => {
    scrollRef.current?.scrollTo({ top: 0, left: 0 });
  }, [place, scrollerShown]);
  // The scroll box's offset and height, followed for as long as it is shown.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onScroll = () => setScrollTop(el.scrollTop);
    el.addEventListener("scroll", onScroll, { passive: true });
    const observer = new ResizeObserver(() => setViewportHeight(el.clientHeight));
    observer.observe(el);
    setScrollTop(el.scrollTop);
    setViewportHeight(el.clientHeight);
    return () => {
      el.removeEventListener("scroll", onScroll);
      observer.disconnect();
    };
  }, [scrollerShown]);
  // Past the browsers' height limit the spacer stays at it and offsets are
  // scaled between the scroll bar and the rows.
  const virtualOffset = scrollTop * scale;
  const shift = scrollTop - virtualOffset;
  const bodyHeight = Math.min(contentHeight, MAX_SCROLL_HEIGHT);
  const items = visible_rows(count, virtualOffset, viewportHeight);
  // The rows drawn are keyed by a place among those drawn, not by the row
  // they show: a long jump changes their texts instead of making every
  // element anew (the page would hold the old ones until its next
  // collection). The row being edited keeps one key, and with it its
  // editor's focus.
  const slots = row_slots(viewportHeight);
  const slotOf = (displayIndex: number) => displayIndex % slots;

  // ---- Opening things on rows ----
  const refFor = (index: number): RowRef => ({ index, key: key_of(rows[index], keyColumns), rows });
  const rowOf = (ref: RowRef): readonly Cell[] | undefined => rows[ref.index];

  const openEditor = (index: number, column: number, text: string) => {
    const original = rows[index]?.[column] ?? "";
    setPicker(null);
    setEditor({ ref: refFor(index), column, text, original });
  };

  const commitEditor = (state: EditorState, text: string) => {
    const row = rowOf(state.ref);
    const name = columns[state.column];
    // An unchanged cell sends nothing.
    if (row && name !== undefined && text !== state.original) onUpdateCell?.(row, name, text, "typed");
  };

  // The editor that a key already closed: its input may still report a blur
  // while it goes away, which must not send it a second time.
  const closedEditor = useRef<EditorState | null>(null);

  const onEditorKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (!editor) return;
    if (e.key === "Enter" || e.key === "Escape" || e.key === "Tab") closedEditor.current = editor;
    if (e.key === "Enter") {
      e.preventDefault();
      commitEditor(editor, editor.text);
      setEditor(null);
    } else if (e.key === "Escape") {
      e.preventDefault();
      setEditor(null);
    } else if (e.key === "Tab") {
      e.preventDefault();
      commitEditor(editor, editor.text);
      const next = editor.column + 1;
      const row = rowOf(editor.ref);
      if (next < columns.length && row) {
        // A changed key moves the row: it is found again by its new key.
        let key = editor.ref.key;
        const keyPosition = keyColumns?.indexOf(editor.column) ?? -1;
        if (key && keyPosition >= 0 && editor.text !== editor.original) {
          const typed = editor.text.trim();
          key = key.map((v, i) => (i === keyPosition ? (typed === "" || typed.toUpperCase() === "NULL" ? null : typed) : v));
        }
        setEditor({
          ref: { ...editor.ref, key },
          column: next,
          text: row[next] ?? "",
          original: row[next] ?? "",
        });
      } else {
        setEditor(null);
      }
    }
  };

  const onEditorBlur = () => {
    if (!editor || closedEditor.current === editor) return;
    commitEditor(editor, editor.text);
    setEditor(null);
  };

  // ---- Draft row ----
  const cancelDraft = () => setDraft(null);
  const savingRef = useRef(false);
  const applyDraft = async () => {
    if (!draft || savingRef.current || !onExecuteSql) return;
    const names: string[] = [];
    const values: string[] = [];
    draft.forEach((text, i) => {
      const name = columns[i];
      const typed = text.trim();
      // Empty inputs are left out, so that the columns' defaults apply.
      if (name === undefined || typed === "" || is_generated_column(name, engine, columnTypes)) return;
      names.push(name);
      values.push(typed);
    });
    if (names.length === 0) {
      setDraft(null);
      return;
    }
    const sql = build_insert_sql(table, names, values, engine, columnTypes, false, false, "typed");
    // The new row can be taken back when the INSERT carries every key.
    let undo: UndoEntry | undefined;
    if (primaryKeys.length > 0) {
      const keys: KeyPair[] = primaryKeys.map((k) => {
        const typed = names.includes(k) ? values[names.indexOf(k)]! : "";
        return [k, typed === "" || typed.toUpperCase() === "NULL" ? null : typed];
      });
      const inverse = build_delete_sql(table, keys, engine, columnTypes);
      if (inverse) undo = { sql: inverse, label: "Crear fila" };
    }
    savingRef.current = true;
    setSaving(true);
    try {
      if (await onExecuteSql(sql, undo)) setDraft(null);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const openDraft = () => {
    if (!canInsert || draft) return;
    setEditor(null);
    setDraft(columns.map(() => ""));
  };

  // Opening the draft row scrolls to it and puts the caret in its first input.
  const draftOpen = draft !== null;
  useEffect(() => {
    if (!draftOpen) return;
    const el = scrollRef.current;
    el?.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    const focus = () => draftRef.current?.querySelector<HTMLInputElement>("input:not(:disabled)")?.focus();
    const frame = requestAnimationFrame(focus);
    return () => cancelAnimationFrame(frame);
  }, [draftOpen]);

  // While the draft row is open, a press anywhere decides its fate first.
  const onDocumentPress = useEffectEvent((e: MouseEvent) => {
    const target = e.target instanceof Node ? e.target : null;
    if (!target) return;
    const inMenu = target instanceof Element && target.closest("[role='menu']") !== null;
    const inDraft = target instanceof Element && target.closest("[data-draft]") !== null;
    if (draftRef.current?.contains(target) || inDraft || inMenu) return;
    if (!rootRef.current?.contains(target)) {
      cancelDraft();
    } else if (bodyRef.current?.contains(target)) {
      void applyDraft();
    } else {
      cancelDraft();
    }
  });
  useEffect(() => {
    if (!draftOpen) return;
    const listener = (e: MouseEvent) => onDocumentPress(e);
    document.addEventListener("mousedown", listener, true);
    return () => document.removeEventListener("mousedown", listener, true);
  }, [draftOpen]);

  const onDraftKey = (e: ReactKeyboardEvent<HTMLInputElement>, column: number) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      cancelDraft();
    } else if (e.key === "Enter") {
      e.preventDefault();
      void applyDraft();
    } else if (e.key === "Tab" && !e.shiftKey && column === columns.length - 1) {
      e.preventDefault();
      void applyDraft();
    }
  };

  // ---- Pointer on cells ----
  const cellFromEvent = (e: ReactMouseEvent) => {
    const el = (e.target as Element).closest<HTMLElement>("[data-row]");
    if (!el) return null;
    const display = Number(el.dataset.row);
    const column = el.dataset.col !== undefined ? Number(el.dataset.col) : null;
    return { el, display, column };
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    if (!canEdit) return;
    const hit = cellFromEvent(e);
    if (!hit || hit.column === null) return;
    const index = view[hit.display];
    if (index === undefined) return;
    const value = rows[index]?.[hit.column] ?? null;
    const name = columns[hit.column] ?? "";
    const target = fkColumns.get(name);
    if (value !== null && value !== "" && target && connectionId && database) {
      setEditor(null);
      const cell = hit.el.closest("[data-col]") ?? hit.el;
      setPicker({ ref: refFor(index), column: hit.column, value, target, rect: cell.getBoundingClientRect() });
      return;
    }
    openEditor(index, hit.column, value ?? "");
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    if ((e.target as Element).closest("[data-draft]")) {
      setMenu({ x: e.clientX, y: e.clientY, ref: null, column: selectedColumn, snapshot: [], draft: true });
      return;
    }
    const hit = cellFromEvent(e);
    let display: number;
    let column: number;
    if (hit) {
      display = hit.display;
      column = hit.column ?? selectedColumn;
    } else {
      const box = scrollRef.current!.getBoundingClientRect();
      const y = e.clientY - box.top - HEADER_HEIGHT + virtualOffset;
      display = row_at(y, view.length);
      const x = e.clientX - box.left + scrollRef.current!.scrollLeft - numberWidth;
      column = column_at(x, columnWidths) ?? selectedColumn;
    }
    setSelectedColumn(column);
    const index = view[display];
    const row = index !== undefined ? rows[index] : undefined;
    setMenu({
      x: e.clientX,
      y: e.clientY,
      ref: index !== undefined ? refFor(index) : null,
      column,
      snapshot: row ? [...row] : [],
      draft: false,
    });
  };

  // ---- Column widths ----
  const startResize = (e: ReactMouseEvent, column: number) => {
    e.preventDefault();
    e.stopPropagation();
    const id = column_id(columns[column] ?? "", column);
    const startX = e.clientX;
    const startWidth = columnWidths[column] ?? DEFAULT_COLUMN_WIDTH;
    const move = (m: MouseEvent) => setWidths((w) => ({ ...w, [id]: clamp_width(startWidth + m.clientX - startX) }));
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  // ---- The menu ----
  const menuItems = (state: MenuState): MenuEntry[] => {
    if (state.draft) {
      return [
        { label: "Aplicar fila (INSERT)", icon: Plus, shortcut: "Enter", disabled: saving, onClick: () => void applyDraft() },
        { label: "Cancelar", icon: X, shortcut: "Esc", onClick: cancelDraft },
      ];
    }
    const row = state.ref ? state.snapshot : null;
    const has = row !== null && state.ref !== null;
    const name = columns[state.column] ?? "";
    const rowUpdate = has
      ? build_row_update_sql(table, columns, row, primaryKeys, engine, columnTypes)
      : null;
    const duplicate = (withKeys: boolean) => {
      if (!row || !onExecuteSql) return;
      if (onDuplicateRow) {
        onDuplicateRow(row, withKeys);
        return;
      }
      const copy = build_duplicate(table, columns, row, engine, columnTypes, primaryKeys, withKeys);
      void onExecuteSql(copy.sql, copy.undo ? { sql: copy.undo, label: "Crear fila" } : undefined);
    };
    const paste = () => {
      const ref = state.ref;
      if (!ref) return;
      const column = state.column;
      const type = typeOf(name);
      void navigator.clipboard
        ?.readText()
        .then((text) => openEditor(ref.index, column, sanitize_cell_input(pasted_cell(text), type)))
        .catch(() => {});
    };
    return [
      { label: "Crear fila", icon: Plus, shortcut: "Ins", disabled: !canInsert || draft !== null, onClick: openDraft },
      {
        label: "Editar celda",
        icon: Pencil,
        disabled: !canEdit || !has,
        onClick: () => state.ref && openEditor(state.ref.index, state.column, row?.[state.column] ?? ""),
      },
      {
        label: "Copiar celda",
        icon: Copy,
        shortcut: "Ctrl+C",
        disabled: !has,
        onClick: () => copy_to_clipboard(cell_text(row?.[state.column])),
      },
      {
        label: "Copiar fila",
        icon: Copy,
        disabled: !has,
        submenu: [
          { label: "Texto (TSV)", onClick: () => row && copy_to_clipboard(tsv_row(columns, row)) },
          {
            label: "INSERT (sin PK)",
            onClick: () => row && copy_to_clipboard(build_insert_sql(table, columns, row, engine, columnTypes, true, true)),
          },
          {
            label: "INSERT (completo)",
            onClick: () => row && copy_to_clipboard(build_insert_sql(table, columns, row, engine, columnTypes, false, true)),
          },
          { label: "CSV (una fila)", onClick: () => row && copy_to_clipboard(csv_row(columns, row)) },
          {
            label: "UPDATE",
            disabled: !canEdit,
            onClick: () => rowUpdate !== null && copy_to_clipboard(rowUpdate),
          },
        ],
      },
      { label: "Pegar", icon: ClipboardPaste, shortcut: "Ctrl+V", disabled: !canEdit || !has, onClick: paste },
      {
        label: "Duplicar fila",
        icon: CopyPlus,
        disabled: !canInsert || !has || (row !== null && canDuplicateRow?.(row) === false),
        submenu: [
          { label: "Sin PK (nuevo id)", onClick: () => duplicate(false) },
          { label: "Con PK (copia exacta)", onClick: () => duplicate(true) },
        ],
      },
      {
        label: "Eliminar fila",
        icon: Trash2,
        variant: "danger",
        shortcut: "Ctrl+Del",
        disabled: !canDelete || !has,
        onClick: () => row && onDeleteRow?.(row),
      },
      { separator: true },
      { label: "Recargar", icon: RefreshCw, shortcut: "F5", disabled: !onReload, onClick: () => onReload?.() },
    ];
  };

  // ---- Drawing ----
  const editing = editor && editor.ref.rows === rows ? editor : null;
  const editingDisplay = editing ? view.indexOf(editing.ref.index) : -1;

  const editorInput = (state: EditorState): ReactNode => {
    const name = columns[state.column] ?? "";
    const type = typeOf(name);
    const numeric = is_numeric_type(type);
    return (
      <input
        autoFocus
        aria-label={`Editar ${name}`}
        value={state.text}
        inputMode={numeric ? "decimal" : undefined}
        title={numeric ? "Solo valores numéricos" : undefined}
        onChange={(e) => setEditor({ ...state, text: sanitize_cell_input(e.target.value, type) })}
        onKeyDown={onEditorKey}
        onBlur={onEditorBlur}
        onMouseDown={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        className="h-full w-full bg-bg-tertiary px-2 font-mono text-[12px] text-text-primary outline outline-1 outline-accent-blue"
      />
    );
  };

  const empty = columns.length > 0 && rows.length === 0 && !draft;

  return (
    <div ref={rootRef} className="flex h-full min-h-0 flex-col" data-testid="data-grid">
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-bg-border px-2">
        <div className="relative flex items-center">
          <Search size={12} className="pointer-events-none absolute left-2 text-text-muted" />
          <input
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder="Filtrar filas…"
            className="h-6 w-56 rounded border border-bg-border bg-bg-tertiary pl-6 pr-6 text-[11px] text-text-primary outline-none focus:border-accent-blue"
          />
          {filter !== "" && (
            <button
              type="button"
              aria-label="Limpiar filtro"
              onClick={() => setFilter("")}
              className="absolute right-1 rounded p-0.5 text-text-muted hover:text-text-primary"
            >
              <X size={11} />
            </button>
          )}
        </div>
        <ToolbarButton icon={Download} label=" CSV" title="Exportar CSV" onClick={() => download_csv(csv_text(columns, rows))} />
        <ToolbarButton icon={Copy} label=" Copiar" title="Copiar todo" onClick={() => copy_to_clipboard(tsv_all(columns, rows))} />
        {canInsert && (
          <ToolbarButton
            icon={Plus}
            label=" Fila"
            title="Crear fila (rellenar y salir para INSERT)"
            disabled={draft !== null}
            onClick={openDraft}
          />
        )}
        <span className="ml-auto text-[11px] tabular-nums text-text-muted" data-testid="grid-count">
          {view.length.toLocaleString()} × {columns.length}
        </span>
      </div>

      {!scrollerShown ? (
        <div className="flex flex-1 items-center justify-center gap-2 text-[12px] text-text-muted">
          <Loader2 size={14} className="animate-spin" />
          Cargando datos…
        </div>
      ) : (
        <div
          ref={scrollRef}
          className="relative min-h-0 flex-1 overflow-auto"
          style={{ willChange: "transform", contain: "strict" }}
          onContextMenu={onContextMenu}
          onDoubleClick={onDoubleClick}
          role="grid"
          aria-rowcount={view.length}
          aria-busy={pending}
          aria-colcount={columns.length}
        >
          <div className="sticky top-0 z-20 flex bg-bg-secondary" style={{ width: totalWidth, height: HEADER_HEIGHT }} role="row">
            {showRowNumbers && (
              <div
                className="sticky left-0 z-10 flex shrink-0 items-center justify-end border-b border-r border-bg-border bg-bg-secondary px-2 text-[10px] text-text-muted"
                style={{ width: ROW_NUMBER_WIDTH }}
                role="columnheader"
              >
                #
              </div>
            )}
            {columns.map((name, i) => (
              <div
                key={column_id(name, i)}
                role="columnheader"
                aria-sort={sort?.column === i ? (sort.direction === "asc" ? "ascending" : "descending") : undefined}
                className="relative flex shrink-0 cursor-pointer select-none items-center gap-1 border-b border-r border-bg-border px-2 text-[11px] font-medium text-text-secondary hover:bg-bg-hover"
                style={{ width: columnWidths[i] }}
                onClick={() => {
                  setSelectedColumn(i);
                  setSort((s) => next_sort(s, i));
                }}
                title={name}
              >
                <span className="min-w-0 flex-1 truncate">{name}</span>
                {sort?.column === i && (sort.direction === "asc" ? <ArrowUp size={11} /> : <ArrowDown size={11} />)}
                <div
                  className="absolute right-0 top-0 h-full w-1 cursor-col-resize hover:bg-accent-blue/50"
                  onMouseDown={(e) => startResize(e, i)}
                  onClick={(e) => e.stopPropagation()}
                  data-resize={i}
                />
              </div>
            ))}
          </div>

          <div
            ref={bodyRef}
            className="relative"
            style={{ width: totalWidth, height: bodyHeight }}
            data-testid="grid-body"
          >
            {showRowNumbers && (
              // One column for every row's number, fixed at the left: a
              // fixed cell per row would make the browser composite each.
              <div
                className="sticky left-0 z-10 border-r border-bg-border bg-bg-primary"
                style={{ width: ROW_NUMBER_WIDTH, height: bodyHeight }}
                aria-hidden="true"
              >
                {items.map((item) => (
                  <div
                    key={item.index === view.length ? "draft" : slotOf(item.index)}
                    data-row={item.index === view.length ? undefined : item.index}
                    data-draft={item.index === view.length ? "" : undefined}
                    className={`absolute left-0 flex items-center justify-end border-b border-bg-border px-2 tabular-nums ${
                      item.index === view.length ? "text-[11px] font-bold text-accent-green" : "text-[10px] text-text-muted"
                    }`}
                    style={{ top: item.start + shift, height: ROW_HEIGHT, width: ROW_NUMBER_WIDTH }}
                  >
                    {item.index === view.length ? "*" : item.index + 1}
                  </div>
                ))}
              </div>
            )}
            {items.map((item) => {
              const top = item.start + shift;
              if (item.index === view.length && draft) {
                return (
                  <DraftRow
                    key="draft"
                    refEl={draftRef}
                    top={top}
                    left={numberWidth}
                    columns={columns}
                    widths={columnWidths}
                    values={draft}
                    saving={saving}
                    disabled={(name) => is_generated_column(name, engine, columnTypes)}
                    typeOf={typeOf}
                    onChange={(column, text) => setDraft((d) => d && d.map((v, i) => (i === column ? text : v)))}
                    onKey={onDraftKey}
                  />
                );
              }
              const index = view[item.index]!;
              const edited = item.index === editingDisplay && editing;
              return (
                <Row
                  key={edited ? "editing" : slotOf(item.index)}
                  display={item.index}
                  row={rows[index]!}
                  top={top}
                  left={numberWidth}
                  widths={columnWidths}
                  fkColumns={fkColumns}
                  columns={columns}
                  editColumn={item.index === editingDisplay && editing ? editing.column : -1}
                  editor={item.index === editingDisplay && editing ? editorInput(editing) : null}
                />
              );
            })}
            {empty && (
              <div className="sticky left-0 flex h-[84px] items-center justify-center text-[12px] text-text-muted" style={{ width: "100%" }}>
                Sin filas · clic derecho o + Fila para crear
              </div>
            )}
          </div>
        </div>
      )}

      {menu && <ContextMenu items={menuItems(menu)} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
      {picker && connectionId && database && (
        <ForeignKeyPicker
          connectionId={connectionId}
          database={database}
          engine={engine}
          target={picker.target}
          value={picker.value}
          rect={picker.rect}
          onClose={() => setPicker(null)}
          onChoose={(value) => {
            const row = rowOf(picker.ref);
            const name = columns[picker.column];
            setPicker(null);
            if (row && name !== undefined && value !== picker.value) onUpdateCell?.(row, name, value, "exact");
          }}
        />
      )}
    </div>
  );
}

const EMPTY_TYPES: readonly ColumnType[] = [];
const EMPTY_NAMES: readonly string[] = [];
const EMPTY_KEYS: readonly ForeignKeyInfo[] = [];

function ToolbarButton({
  icon: Icon,
  label,
  title,
  disabled,
  onClick,
}: {
  icon: typeof Copy;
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
  fkColumns: Map<string, ForeignTarget>;
  columns: readonly string[];
  editColumn: number;
  editor: ReactNode;
}

// Rows are drawn again only when what they show changes: scrolling by less
// than a screen moves most of them by their `top` alone.
const Row = memo(function Row({
  display,
  row,
  top,
  left,
  widths,
  fkColumns,
  columns,
  editColumn,
  editor,
}: RowProps) {
  const width = widths.reduce((a, b) => a + b, 0);
  return (
    <div
      role="row"
      data-row={display}
      className={`absolute flex hover:bg-accent-blue/10 ${display % 2 === 1 ? "bg-white/[0.02]" : ""}`}
      // Each row lays itself out alone.
      style={{ top, left, height: ROW_HEIGHT, width, contain: "strict" }}
    >
      {columns.map((name, i) => {
        const width = widths[i];
        if (i === editColumn) {
          return (
            <div key={i} role="gridcell" data-row={display} data-col={i} className="shrink-0 border-b border-r border-bg-border" style={{ width }}>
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
            className={`flex shrink-0 items-center gap-1 overflow-hidden border-b border-r border-bg-border/60 px-2 text-[12px] ${
              fk ? "text-accent-blue" : "text-text-primary"
            } ${!isNull && looks_numeric(value) ? "font-mono tabular-nums" : ""}`}
            style={{ width }}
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

function DraftRow({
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
  refEl: React.RefObject<HTMLDivElement | null>;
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
