import { useMemo, useRef } from "react";
import { ArrowDown, ArrowUp, Copy, Download, Loader2, Plus, Search, X } from "lucide-react";
import { ContextMenu } from "../../app/ContextMenu";
import type { ForeignKeyInfo } from "../../lib/commands";
import type { Engine } from "../../lib/engines";
import { is_generated_column, type Cell, type ColumnType } from "../../lib/rowSql";
import { ForeignKeyPicker } from "./ForeignKeyPicker";
import { CellEditorInput, DraftRow, Row, ToolbarButton } from "./GridRows";
import {
  HEADER_HEIGHT,
  ROW_HEIGHT,
  ROW_NUMBER_WIDTH,
  column_id,
  column_offsets,
  csv_text,
  foreign_key_columns,
  next_sort,
  tsv_all,
  visible_columns,
} from "./gridModel";
import type { GridContext, GridHost } from "./gridContext";
import { useRowIdentity } from "./rowRefs";
import { useCellEditor, type EditorState } from "./useCellEditor";
import { useDraftRow } from "./useDraftRow";
import { copy_to_clipboard, download_csv, useGridMenu } from "./useGridMenu";
import { useColumnWidths, useGridScroll } from "./useGridScroll";
import { useGridSelection } from "./useGridSelection";
import { useGridView } from "./useGridView";

export type { UndoEntry } from "./gridContext";

export interface DataGridProps extends GridHost {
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
  /** The rows are being read: the grid says "Cargando datos…" in their place. */
  loading?: boolean;
}

/**
 * The virtualised grid of a result or a table's page: the rows it shows
 * (filter and sort), the scroll box that draws those in view, the cell
 * editor and the foreign-key picker, the draft row, and the context menu
 * with its copies, each in a hook of its own; this component lays them out.
 */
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
  const rootRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);

  const identity = useRowIdentity(rows, primaryKeys, columns);
  const fkColumns = useMemo(() => foreign_key_columns(foreignKeys), [foreignKeys]);
  const { sort, setSort, filter, setFilter, view, pending } = useGridView(rows);
  const grid: GridContext = {
    table,
    engine,
    columns,
    columnTypes,
    primaryKeys,
    typeOf: (name) => columnTypes.find((c) => c.name === name)?.type,
    fkColumns,
    identity,
    view,
    canEdit: onUpdateCell !== undefined && primaryKeys.length > 0,
    canDelete: onDeleteRow !== undefined && primaryKeys.length > 0,
    canInsert: onExecuteSql !== undefined,
    host: { onDeleteRow, onUpdateCell, onExecuteSql, onReload, canDuplicateRow, onDuplicateRow },
  };
  const { typeOf, canInsert } = grid;

  const selection = useGridSelection(grid);
  const { setSelectedColumn } = selection;
  const { showRowNumbers, columnWidths, numberWidth, totalWidth, startResize } = useColumnWidths(columns);
  const cells = useCellEditor(grid, Boolean(connectionId && database));
  const draftRow = useDraftRow(grid, { rootRef, bodyRef, scrollRef, onOpen: cells.closeEditor });
  const { draft, saving } = draftRow;

  // Another table starts at its first row and column; a reload of the same
  // table keeps its place.
  const place = `${connectionId ?? ""}\u0000${database ?? ""}\u0000${table}`;
  // Until its rows have answered the grid says it is loading, also when the
  // columns are already known: an empty grid would read as an empty table.
  const scrollerShown = !loading;
  const count = view.length + (draft ? 1 : 0);
  const { items, shift, bodyHeight, virtualOffset, slotOf, scrollLeft, viewportWidth } = useGridScroll(
    scrollRef,
    count,
    view.length === 0 && !draft,
    place,
    scrollerShown,
  );
  // The columns in view, behind the row numbers' column.
  const offsets = useMemo(() => column_offsets(columnWidths), [columnWidths]);
  const { first, last } = visible_columns(offsets, scrollLeft - numberWidth, viewportWidth);

  const menu = useGridMenu(grid, {
    selection,
    draft: draftRow,
    openEditor: cells.openEditor,
    layout: { scrollRef, virtualOffset, numberWidth, columnWidths },
  });

  const editing = cells.editing;
  const editingDisplay = editing ? view.indexOf(editing.ref.index) : -1;
  const editorInput = (state: EditorState) => {
    const name = columns[state.column] ?? "";
    return (
      <CellEditorInput
        name={name}
        type={typeOf(name)}
        text={state.text}
        onText={cells.setEditorText}
        onKeyDown={cells.onEditorKey}
        onBlur={cells.onEditorBlur}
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
            onClick={draftRow.openDraft}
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
          className="relative min-h-0 flex-1 overflow-auto outline-none"
          style={{ willChange: "transform", contain: "strict" }}
          // Focusable by a click, so that the grid's keys reach it.
          tabIndex={-1}
          onClick={selection.onClick}
          onKeyDown={menu.onShortcutKey}
          onContextMenu={menu.onContextMenu}
          onDoubleClick={cells.onDoubleClick}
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
            {/* The headers left of the view are one spacer of their width. */}
            {first > 0 && <div className="shrink-0" style={{ width: offsets[first] }} aria-hidden="true" />}
            {columns.slice(first, last).map((name, k) => {
              const i = first + k;
              return (
                <div
                  key={column_id(name, i)}
                  role="columnheader"
                  aria-colindex={i + 1}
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
              );
            })}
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
                    refEl={draftRow.draftElement}
                    top={top}
                    left={numberWidth}
                    columns={columns}
                    widths={columnWidths}
                    values={draft}
                    saving={saving}
                    disabled={(name) => is_generated_column(name, engine, columnTypes)}
                    typeOf={typeOf}
                    onChange={draftRow.setDraftText}
                    onKey={draftRow.onDraftKey}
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
                  offsets={offsets}
                  first={first}
                  last={last}
                  fkColumns={fkColumns}
                  columns={columns}
                  editColumn={item.index === editingDisplay && editing ? editing.column : -1}
                  clickedColumn={selection.clickedCell?.index === index ? selection.clickedCell.column : -1}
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

      {menu.menu && menu.items && (
        <ContextMenu items={menu.items} x={menu.menu.x} y={menu.menu.y} onClose={menu.closeMenu} />
      )}
      {cells.picker && connectionId && database && (
        <ForeignKeyPicker
          connectionId={connectionId}
          database={database}
          engine={engine}
          target={cells.picker.target}
          value={cells.picker.value}
          rect={cells.picker.rect}
          onClose={cells.closePicker}
          onChoose={cells.choosePicked}
        />
      )}
    </div>
  );
}


const EMPTY_TYPES: readonly ColumnType[] = [];
const EMPTY_NAMES: readonly string[] = [];
const EMPTY_KEYS: readonly ForeignKeyInfo[] = [];
