/**
 * The browser's own reload keys would reload the page and throw away open
 * tabs, forms and results. Screens may still give these keys a meaning of
 * their own: only the default action is cancelled.
 */
export function isReloadKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  if (e.key === "F5") return true;
  return (e.ctrlKey || e.metaKey) && (e.key === "r" || e.key === "R");
}

export function installReloadGuard(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (isReloadKey(e)) e.preventDefault();
  };
  target.addEventListener("keydown", onKey, { capture: true });
  return () => target.removeEventListener("keydown", onKey, { capture: true });
}

/**
 * The shortcut text, as menus show it ("Ctrl+C", "Ctrl+Del", "Ins", "F5",
 * "Enter", "Esc"), of a key press; null for a press that has none. Cmd
 * counts as Ctrl.
 */
export function shortcut_text(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): string | null {
  if (e.altKey || e.shiftKey) return null;
  const names: Record<string, string> = { Insert: "Ins", Delete: "Del", Enter: "Enter", Escape: "Esc", F5: "F5" };
  const control = e.ctrlKey || e.metaKey;
  const name = names[e.key] ?? (e.key.length === 1 && control ? e.key.toUpperCase() : null);
  if (name === null) return null;
  return control ? `Ctrl+${name}` : name;
}

export interface ShortcutLine {
  keys: string;
  label: string;
  /** Whether a screen of this build handles the key; only handled keys are listed. */
  handled: boolean;
}

// One table for the settings dialog's list. A line appears once the screen
// that handles its key is part of the build.
export const SHORTCUTS: readonly ShortcutLine[] = [
  { keys: "Ctrl+Enter", label: "Ejecutar consulta", handled: true },
  { keys: "Ctrl+Shift+F", label: "Formatear SQL", handled: false },
  { keys: "Ctrl+Z", label: "Deshacer en tabla (eliminar / editar / crear)", handled: true },
  { keys: "F5", label: "Recargar datos de tabla", handled: true },
  { keys: "Ctrl+±", label: "Zoom de la interfaz", handled: true },
];
