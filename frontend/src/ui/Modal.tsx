import { useEffectEvent, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode } from "react";
import { cx } from "./cx";
import { usePresence } from "./usePresence";

/**
 * Where a dialog sits among the page's overlays. Toasts are drawn at 60: the
 * connection dialog stays under the toasts, the settings and confirmation
 * above them, the SQL-file dialog above those; only the context menu (95)
 * lies above it, for a menu opened from a part of the page it leaves usable.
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

/** The order of the layers, lowest first. */
const LAYER_ORDER: Record<ModalLayer, number> = { dialog: 0, settings: 1, confirm: 2, top: 3 };

/** Where a dialog goes while a newer one of a lower layer is open (one opened from the part of the page it leaves usable). */
const BENEATH_NEWER = "z-[45]";

/**
 * The dialogs open now, the newest last, replaced whole on every change. Only
 * the newest takes the keyboard: Tab walks its controls alone and Escape
 * closes it alone. A dialog opened while one of a higher layer is open is
 * drawn above it all the same.
 */
let openModals: readonly { who: object; layer: ModalLayer }[] = [];
const stackListeners = new Set<() => void>();

function setOpenModals(next: typeof openModals) {
  openModals = next;
  for (const listener of stackListeners) listener();
}

function subscribeStack(listener: () => void) {
  stackListeners.add(listener);
  return () => stackListeners.delete(listener);
}

const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable='true']",
].join(",");

const FIELD = "input:not([disabled]):not([type=hidden]),select:not([disabled]),textarea:not([disabled])";

function shown(el: HTMLElement): boolean {
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
}

/** The controls Tab stops at, in page order; of a group of radio buttons only the checked one (or the first). */
export function tab_stops(box: HTMLElement): HTMLElement[] {
  const all = [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0 && shown(el));
  return all.filter((el) => {
    if (!(el instanceof HTMLInputElement) || el.type !== "radio" || !el.name) return true;
    const group = all.filter((o): o is HTMLInputElement => o instanceof HTMLInputElement && o.type === "radio" && o.name === el.name);
    return el === (group.find((o) => o.checked) ?? group[0]);
  });
}

/**
 * Where the caret goes when a dialog opens: what the dialog marks with
 * data-autofocus, else its first field, else its primary button, else its
 * first control, else the box itself.
 */
function first_focus(box: HTMLElement): HTMLElement {
  const marked = box.querySelector<HTMLElement>("[data-autofocus]");
  if (marked && shown(marked)) return marked;
  const stops = tab_stops(box);
  return (
    stops.find((el) => el.matches(FIELD)) ??
    stops.find((el) => el.matches("[data-variant='primary']")) ??
    stops[0] ??
    box
  );
}

/** A rectangle of the window, in its pixels. */
export interface ScreenArea {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The backdrop around an uncovered area: the strips above, below, left and right of it. */
function around(area: ScreenArea): CSSProperties[] {
  const bottom = area.top + area.height;
  const right = area.left + area.width;
  return [
    { left: 0, right: 0, top: 0, height: Math.max(0, area.top) },
    { left: 0, right: 0, top: bottom, bottom: 0 },
    { left: 0, top: area.top, height: area.height, width: Math.max(0, area.left) },
    { left: right, right: 0, top: area.top, height: area.height },
  ];
}

export interface ModalProps {
  open: boolean;
  /** Called on Escape, and on a press on the backdrop unless `closeOnOutside` is false. */
  onClose: () => void;
  /** False: a press outside the box leaves the dialog open. */
  closeOnOutside?: boolean;
  /** A part of the page the backdrop leaves uncovered while the dialog is open: neither dimmed nor blocked. */
  uncovered?: ScreenArea | null;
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
  closeOnOutside = true,
  uncovered = null,
  className,
  children,
}: ModalProps) {
  const { mounted, leaving } = usePresence(open, motion === "slide" ? LEAVE_MS : 0);
  const closeOnEscape = useEffectEvent(() => onClose());
  const boxRef = useRef<HTMLDivElement>(null);
  const [me] = useState(() => ({}));
  const stack = useSyncExternalStore(subscribeStack, () => openModals);
  const at = stack.findIndex((m) => m.who === me);
  const beneathNewer = at >= 0 && stack.slice(at + 1).some((m) => LAYER_ORDER[m.layer] < LAYER_ORDER[layer]);

  // While open: the caret starts inside the box, Tab and Shift+Tab go round
  // its controls, and when it closes the caret goes back to what opened it.
  useLayoutEffect(() => {
    if (!open) return;
    setOpenModals([...openModals, { who: me, layer }]);
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const box = boxRef.current;
    if (box && !box.contains(document.activeElement)) first_focus(box).focus();

    const onKey = (e: KeyboardEvent) => {
      if (openModals.at(-1)?.who !== me || e.defaultPrevented) return;
      if (e.key === "Escape") {
        e.preventDefault();
        closeOnEscape();
      } else if (e.key === "Tab" && box) {
        e.preventDefault();
        const stops = tab_stops(box);
        if (stops.length === 0) return box.focus();
        const at = document.activeElement;
        const n = stops.length;
        const i = stops.findIndex((el) => el === at);
        let next: number;
        if (i >= 0) {
          next = e.shiftKey ? (i - 1 + n) % n : (i + 1) % n;
        } else if (at instanceof Node && box.contains(at)) {
          // From an element Tab does not stop at: the nearest stop after or before it.
          const after = stops.findIndex((el) => at.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
          next = e.shiftKey ? ((after < 0 ? n : after) - 1 + n) % n : after < 0 ? 0 : after;
        } else {
          next = e.shiftKey ? n - 1 : 0;
        }
        stops[next]?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      setOpenModals(openModals.filter((m) => m.who !== me));
      // Back to the opener once the closing has settled, unless the caret
      // has gone elsewhere outside the dialog meanwhile or the opener is gone.
      setTimeout(() => {
        const active = document.activeElement;
        const stillHere = active === null || active === document.body || (box?.contains(active) ?? false);
        if (stillHere && opener?.isConnected) opener.focus();
      }, 0);
    };
  }, [open, layer, me]);

  if (!(motion === "slide" ? mounted : open)) return null;
  const backdropMotion = leaving ? "anim-fade-out pointer-events-none" : "anim-fade-in";
  const boxMotion = motion === "zoom" ? "anim-zoom-in" : leaving ? "anim-dialog-out" : "anim-dialog-in";

  const shade = cx(DIM[dim], HAZE[haze]);
  return (
    <div
      className={cx(
        "fixed inset-0 flex items-center justify-center",
        beneathNewer ? BENEATH_NEWER : LAYER[layer],
        uncovered ? "pointer-events-none" : shade,
        backdropMotion,
      )}
      onMouseDown={(e) => {
        const onBackdrop = e.target === e.currentTarget || (e.target instanceof HTMLElement && e.target.dataset.backdrop !== undefined);
        if (closeOnOutside && onBackdrop) onClose();
      }}
    >
      {uncovered &&
        around(uncovered).map((piece, i) => (
          <div key={i} data-backdrop="" aria-hidden="true" className={cx("pointer-events-auto fixed", shade)} style={piece} />
        ))}
      <div
        ref={boxRef}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={cx(BOX[box], "outline-none", uncovered && "pointer-events-auto relative", className, boxMotion)}
      >
        {children}
      </div>
    </div>
  );
}
