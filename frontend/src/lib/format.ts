const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** A byte count as people read it: B, then KB and MB with one decimal, GB with two. */
export function format_bytes(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}
