import { useEffect, useState } from "react";

export const ZOOM_STEPS: readonly number[] = [0.7, 0.8, 0.85, 0.9, 1, 1.1, 1.2, 1.35, 1.5];
export const ZOOM_START = 4;

/** The step a key press with Ctrl (or Command) leads to, or null when the key is not a zoom key. */
export function zoomStepForKey(index: number, key: string): number | null {
  if (key === "=" || key === "+") return Math.min(index + 1, ZOOM_STEPS.length - 1);
  if (key === "-") return Math.max(index - 1, 0);
  if (key === "0") return ZOOM_START;
  return null;
}

export function zoomStepForWheel(index: number, deltaY: number): number {
  return deltaY < 0 ? Math.min(index + 1, ZOOM_STEPS.length - 1) : Math.max(index - 1, 0);
}

/** The interface zoom: keyboard and Ctrl+wheel steps for the life of the layout. */
export function useInterfaceZoom(): { factor: number; index: number } {
  const [index, setIndex] = useState(ZOOM_START);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const key = e.key;
      if (zoomStepForKey(ZOOM_START, key) === null) return;
      e.preventDefault();
      setIndex((i) => zoomStepForKey(i, key) ?? i);
    };
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      setIndex((i) => zoomStepForWheel(i, e.deltaY));
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("wheel", onWheel);
    };
  }, []);

  return { factor: ZOOM_STEPS[index] ?? 1, index };
}
