import {
  useCallback,
  useEffect,
  useEffectEvent,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type RefObject,
} from "react";
import { build_delete_sql, build_insert_sql, is_generated_column, type KeyPair } from "../../lib/rowSql";
import type { GridContext, UndoEntry } from "./gridContext";

interface DraftRowParts {
  /** The whole grid, its data area and its scroll box: where a press lands decides the draft row's fate. */
  rootRef: RefObject<HTMLDivElement | null>;
  bodyRef: RefObject<HTMLDivElement | null>;
  scrollRef: RefObject<HTMLDivElement | null>;
  /** Called as the draft row opens: no cell editor stays open beside it. */
  onOpen: () => void;
}

/**
 * The draft row: a new row typed in place below the rows, sent as an INSERT
 * when it is applied (Enter, Tab out of its last input, a press in the data
 * area) and dropped when it is cancelled (Escape, a press elsewhere).
 */
export function useDraftRow(
  { table, engine, columns, columnTypes, primaryKeys, host: { onExecuteSql } }: GridContext,
  { rootRef, bodyRef, scrollRef, onOpen }: DraftRowParts,
) {
  const [draft, setDraft] = useState<string[] | null>(null);
  const [saving, setSaving] = useState(false);
  const draftRef = useRef<HTMLDivElement>(null);

  // The draft row belongs to one table and one set of columns.
  const owner = `${table}\u0000${columns.join("\u0000")}`;
  const [draftOwner, setDraftOwner] = useState(owner);
  if (draftOwner !== owner) {
    setDraftOwner(owner);
    if (draft) setDraft(null);
  }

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

  // The caret goes into the draft row's first input as the row is drawn,
  // which below many rows is only once the scroll has brought it near.
  const focusPending = useRef(false);
  const draftElement = useCallback((el: HTMLDivElement | null) => {
    draftRef.current = el;
    if (!el || !focusPending.current) return;
    focusPending.current = false;
    el.querySelector<HTMLInputElement>("input:not(:disabled)")?.focus({ preventScroll: true });
  }, []);

  const openDraft = () => {
    if (onExecuteSql === undefined || draft) return;
    onOpen();
    focusPending.current = true;
    setDraft(columns.map(() => ""));
  };

  const setDraftText = (column: number, text: string) => setDraft((d) => d && d.map((v, i) => (i === column ? text : v)));

  // Opening the draft row scrolls to it.
  const draftOpen = draft !== null;
  useEffect(() => {
    if (!draftOpen) return;
    const el = scrollRef.current;
    el?.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [draftOpen, scrollRef]);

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

  return { draft, saving, draftElement, openDraft, applyDraft, cancelDraft, setDraftText, onDraftKey };
}

export type DraftRowControls = ReturnType<typeof useDraftRow>;
