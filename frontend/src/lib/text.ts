/** Drops one byte-order mark at the start of a file's text. */
export function strip_bom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}
