import { create } from "zustand";

export interface ConfirmOptions {
  title?: string;
  message?: string;
  variant?: "danger" | "normal";
  requireText?: string;
  confirmLabel?: string;
  cancelLabel?: string;
}

interface ConfirmState {
  open: boolean;
  options: ConfirmOptions | null;
  resolve: ((answer: boolean) => void) | null;
  confirm: (options: ConfirmOptions) => Promise<boolean>;
  respond: (answer: boolean) => void;
}

export const useConfirmStore = create<ConfirmState>()((set, get) => ({
  open: false,
  options: null,
  resolve: null,
  confirm: (options) => {
    // Only one question at a time: a waiting caller is answered "no".
    get().resolve?.(false);
    return new Promise<boolean>((resolve) => {
      set({ open: true, options, resolve });
    });
  },
  respond: (answer) => {
    const waiting = get().resolve;
    set({ open: false, options: null, resolve: null });
    waiting?.(answer);
  },
}));

export function ask_confirm(options: ConfirmOptions = {}): Promise<boolean> {
  return useConfirmStore.getState().confirm(options);
}

/** The text to be typed, or null when none is asked; a blank text asks for none. */
export function requiredText(options: ConfirmOptions | null): string | null {
  const t = options?.requireText?.trim();
  return t ? t : null;
}

export function typedTextMatches(options: ConfirmOptions | null, typed: string): boolean {
  const need = requiredText(options);
  return need === null || typed.trim() === need;
}
