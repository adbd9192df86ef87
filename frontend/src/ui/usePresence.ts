import { useEffect, useState } from "react";

/** Keeps a closing element mounted for its leave animation. */
export function usePresence(open: boolean, leaveMs: number): { mounted: boolean; leaving: boolean } {
  const [mounted, setMounted] = useState(open);
  // Opening mounts at once, in this render.
  if (open && !mounted) setMounted(true);
  useEffect(() => {
    if (open) return;
    const t = setTimeout(() => setMounted(false), leaveMs);
    return () => clearTimeout(t);
  }, [open, leaveMs]);
  return { mounted: open || mounted, leaving: !open && mounted };
}
