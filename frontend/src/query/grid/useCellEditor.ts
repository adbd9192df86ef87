import { useRef, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import type { Cell } from "../../lib/rowSql";
import type { GridContext } from "./gridContext";
import type { ForeignTarget } from "./gridModel";
import { useHeldRow, type RowRef } from "./rowRefs";
import { cell_from_event } from "./useGridSelection";

export interface EditorState {
  ref: RowRef;
  column: number;
  text: string;
  original: string;
}

export interface PickerState {
  ref: RowRef;
  column: number;
  value: string;
  target: ForeignTarget;
  rect: DOMRect;
}

/**
 * Editing one cell: the text editor (Enter or leaving it commits, Escape
 * closes, Tab commits and goes on along the row) and the foreign-key picker,
 * both opened by a double click and kept on their row. `canPick`: the
 * picker can look values up (a connection and a database are known).
 */
export function useCellEditor({ identity, columns, view, fkColumns, canEdit, host: { onUpdateCell } }: GridContext, canPick: boolean) {
  const { rows } = identity;
  const [editor, setEditor] = useHeldRow<EditorState>(identity);
  const [picker, setPicker] = useHeldRow<PickerState>(identity);

  const rowOf = (ref: RowRef): readonly Cell[] | undefined => rows[ref.index];

  const openEditor = (index: number, column: number, text: string) => {
    const original = rows[index]?.[column] ?? "";
    setPicker(null);
    setEditor({ ref: identity.ref(index), column, text, original });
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
        const sent = editor.text !== editor.original;
        setEditor({
          ref: sent ? identity.rekeyed(editor.ref, editor.column, editor.text) : editor.ref,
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

  const setEditorText = (text: string) => setEditor((e) => e && { ...e, text });

  const onDoubleClick = (e: ReactMouseEvent) => {
    if (!canEdit) return;
    const hit = cell_from_event(e);
    if (!hit || hit.column === null) return;
    const index = view[hit.display];
    if (index === undefined) return;
    const value = rows[index]?.[hit.column] ?? null;
    const name = columns[hit.column] ?? "";
    const target = fkColumns.get(name);
    if (value !== null && value !== "" && target && canPick) {
      setEditor(null);
      const cell = hit.el.closest("[data-col]") ?? hit.el;
      setPicker({ ref: identity.ref(index), column: hit.column, value, target, rect: cell.getBoundingClientRect() });
      return;
    }
    openEditor(index, hit.column, value ?? "");
  };

  /** The picker's choice goes to the host like a typed edit, written as it is. */
  const choosePicked = (value: string) => {
    if (!picker) return;
    const row = rowOf(picker.ref);
    const name = columns[picker.column];
    setPicker(null);
    if (row && name !== undefined && value !== picker.value) onUpdateCell?.(row, name, value, "exact");
  };

  return {
    editing: editor,
    picker,
    openEditor,
    closeEditor: () => setEditor(null),
    closePicker: () => setPicker(null),
    setEditorText,
    onEditorKey,
    onEditorBlur,
    onDoubleClick,
    choosePicked,
  };
}
