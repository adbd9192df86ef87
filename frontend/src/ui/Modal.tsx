import { useEffect, useEffectEvent, type ReactNode } from "react";
import { cx } from "./cx";
import { usePresence } from "./usePresence";

/**
 * Where a dialog sits among the page's overlays. Toasts are drawn at 60 and
 * the context menu at 80: the connection dialog stays under the toasts, the
 * settings and confirmation above them, the SQL-file dialog above everything.
 */
export type ModalLayer = "dialog" | "settings" | "confirm" | "top";

const LAYER: Record<ModalLayer, string> = {
  dialog: "z-50",
  settings: "z-[65]",
  confirm: "z-[70]",
  top: "z-[90]",
};

const DIM = { "55": "bg-black/55", "60": "bg-black/60" } as const;

const HAZE = { none: "", slight: "backdrop-blur-[2px]", soft: "backdrop-blur-sm" } as const;

const BOX = {
  /** A header, a scrolling body and a footer, each with its own padding. */
  sections: "flex flex-col overflow-hidden rounded-xl border border-bg-border bg-bg-secondary shadow-2xl shadow-black/60",
  /** One padded box. */
  plain: "rounded-lg border border-bg-border bg-bg-secondary p-4 shadow-2xl shadow-black/50",
} as const;

/** How long the sliding box takes to leave; the same as its CSS animation. */
const LEAVE_MS = 150;

export interface ModalProps {
  open: boolean;
  /** Called on Escape and on a press on the backdrop. */
  onClose: () => void;
  /** The id of the element that names the dialog. */
  labelledBy: string;
  role?: "dialog" | "alertdialog";
  layer: ModalLayer;
  dim?: keyof typeof DIM;
  /** How much the page behind shows through blurred. */
  haze?: keyof typeof HAZE;
  box: keyof typeof BOX;
  /** "zoom" grows in and vanishes at once; "slide" rises in and slides out again when closed. */
  motion?: "zoom" | "slide";
  /** The box's size. */
  className: string;
  children: ReactNode;
}

export function Modal({
  open,
  onClose,
  labelledBy,
  role = "dialog",
  layer,
  dim = "60",
  haze = "none",
  box,
  motion = "zoom",
  className,
  children,
}: ModalProps) {
  const { mounted, leaving } = usePresence(open, motion === "slide" ? LEAVE_MS : 0);
  const closeOnEscape = useEffectEvent(() => onClose());

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        closeOnEscape();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  if (!(motion === "slide" ? mounted : open)) return null;
  const backdropMotion = leaving ? "anim-fade-out pointer-events-none" : "anim-fade-in";
  const boxMotion = motion === "zoom" ? "anim-zoom-in" : leaving ? "anim-dialog-out" : "anim-dialog-in";

  return (
    <div
      className={cx("fixed inset-0 flex items-center justify-center", LAYER[layer], DIM[dim], HAZE[haze], backdropMotion)}
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div role={role} aria-modal="true" aria-labelledby={labelledBy} className={cx(BOX[box], className, boxMotion)}>
        {children}
      </div>
    </div>
  );
}
