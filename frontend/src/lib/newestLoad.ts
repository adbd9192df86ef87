import { useCallback, useRef, useState } from "react";
import { errorText } from "./bridge";
import { useToastStore } from "./toastStore";

/**
 * The loading and error state of a screen whose reads may overlap (a new
 * place, a second click, a timer): only the newest read's answer counts. One
 * overtaken by a later read is dropped whole: its data, its failure and its
 * end of loading. A failure is kept as the screen's error and shown as a
 * toast.
 */
export function useNewestLoad() {
  const newest = useRef(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  /** Reads; `onData` gets the answer and `onSettled` runs at the end, both only while this read is the newest. */
  const run = useCallback(async <T>(read: () => Promise<T>, onData: (data: T) => void, onSettled?: () => void) => {
    const seq = ++newest.current;
    setLoading(true);
    setError(null);
    try {
      const data = await read();
      if (seq === newest.current) onData(data);
    } catch (e) {
      if (seq === newest.current) {
        const text = errorText(e);
        setError(text);
        useToastStore.getState().addToast(text, "error");
      }
    } finally {
      if (seq === newest.current) {
        onSettled?.();
        setLoading(false);
      }
    }
  }, []);

  return { loading, error, setError, run };
}
