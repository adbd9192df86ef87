import { useLayoutEffect, useMemo, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { useSettingsStore } from "../../lib/settingsStore";
import {
  DEFAULT_COLUMN_WIDTH,
  MAX_SCROLL_HEIGHT,
  ROW_HEIGHT,
  ROW_NUMBER_WIDTH,
  clamp_width,
  column_id,
  row_slots,
  scroll_scale,
  visible_rows,
} from "./gridModel";

/**
 * The rows drawn for the scroll box's offset: `count` rows of ROW_HEIGHT,
 * and the box's horizontal offset and width, which decide the columns drawn;
 * at least three rows high when there are none. `place` names what is shown
 * (another table starts at its first row and column, a reload of the same
 * one keeps its place); `shown` is whether the scroll box is in the page.
 */
export function useGridScroll(
  scrollRef: RefObject<HTMLDivElement | null>,
  count: number,
  emptyRows: boolean,
  place: string,
  shown: boolean,
) {
  const contentHeight = Math.max(count, emptyRows ? 3 : 0) * ROW_HEIGHT;
  const [viewportHeight, setViewportHeight] = useState(0);
  const scale = scroll_scale(contentHeight, viewportHeight);
  // Every row is ROW_HEIGHT high, so the rows drawn follow from the scroll
  // offset alone: nothing is worked out per row of the whole result.
  const [scrollTop, setScrollTop] = useState(0);
  // The horizontal offset and the width decide the columns drawn.
  const [scrollLeft, setScrollLeft] = useState(0);
  const [viewportWidth, setViewportWidth] = useState(0);
  // While another table's first page loads the scroll box may be out of the
  // page; it goes to the top left when it is back.
  useLayoutEffect(() => {
    scrollRef.current?.scrollTo({ top: 0, left: 0 });
  }, [scrollRef, place, shown]);
  // The scroll box's offset and height, followed for as long as it is shown.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onScroll = () => {
      setScrollTop(el.scrollTop);
      setScrollLeft(el.scrollLeft);
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    const observer = new ResizeObserver(() => {
      setViewportHeight(el.clientHeight);
      setViewportWidth(el.clientWidth);
    });
    observer.observe(el);
    setScrollTop(el.scrollTop);
    setScrollLeft(el.scrollLeft);
    setViewportHeight(el.clientHeight);
    setViewportWidth(el.clientWidth);
    return () => {
      el.removeEventListener("scroll", onScroll);
      observer.disconnect();
    };
  }, [scrollRef, shown]);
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
  return { items, shift, bodyHeight, virtualOffset, slotOf, scrollLeft, viewportWidth };
}

/** The columns' widths, the row-number column's, and the drag of a header's handle that resizes one. */
export function useColumnWidths(columns: readonly string[]) {
  const showRowNumbers = useSettingsStore((s) => s.showRowNumbers);
  const [widths, setWidths] = useState<Record<string, number>>({});
  const columnWidths = useMemo(
    () => columns.map((name, i) => widths[column_id(name, i)] ?? DEFAULT_COLUMN_WIDTH),
    [columns, widths],
  );
  const numberWidth = showRowNumbers ? ROW_NUMBER_WIDTH : 0;
  const totalWidth = numberWidth + columnWidths.reduce((a, b) => a + b, 0);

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
  return { showRowNumbers, columnWidths, numberWidth, totalWidth, startResize };
}
