import { useEffect, useEffectEvent, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { ChevronRight, type LucideIcon } from "lucide-react";

export interface MenuSeparator {
  separator: true;
}

export interface MenuAction {
  separator?: false;
  label: string;
  icon?: LucideIcon;
  onClick?: () => void;
  disabled?: boolean;
  variant?: "danger";
  shortcut?: string;
  submenu?: undefined;
}

export interface MenuSubmenu {
  separator?: false;
  label: string;
  icon?: LucideIcon;
  disabled?: boolean;
  submenu: Array<MenuSeparator | MenuAction>;
}

export type MenuEntry = MenuSeparator | MenuAction | MenuSubmenu;

const EDGE = 8;
const SUBMENU_CLOSE_MS = 280;

/** Where a box of size (w, h) opened at (x, y) must go to keep 8 px from every window edge. */
export function clampMenuPosition(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  return {
    left: Math.max(EDGE, Math.min(x, winW - w - EDGE)),
    top: Math.max(EDGE, Math.min(y, winH - h - EDGE)),
  };
}

/** Where a submenu goes beside its entry: to the right, or to the left when the right lacks room. */
export function placeSubmenu(
  entry: { left: number; right: number; top: number },
  w: number,
  h: number,
  winW: number,
  winH: number,
) {
  let left = entry.right - 2;
  if (left + w > winW - EDGE) left = entry.left + 2 - w;
  let top = entry.top;
  if (top + h > winH - EDGE) top = Math.max(EDGE, winH - h - EDGE);
  return { left, top };
}

function isEnabledAction(e: MenuEntry): e is MenuAction {
  return !e.separator && !("submenu" in e && e.submenu) && !e.disabled && typeof e.onClick === "function";
}

interface ContextMenuProps {
  items: MenuEntry[];
  x: number;
  y: number;
  onClose: () => void;
}

export function ContextMenu({ items, x, y, onClose }: ContextMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const [open, setOpen] = useState<{ index: number; rect: DOMRect } | null>(null);
  const [subPos, setSubPos] = useState<{ left: number; top: number } | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const closeMenu = useEffectEvent(() => onClose());

  const cancelClose = () => {
    if (closeTimer.current !== undefined) clearTimeout(closeTimer.current);
    closeTimer.current = undefined;
  };
  const scheduleClose = () => {
    cancelClose();
    closeTimer.current = setTimeout(() => setOpen(null), SUBMENU_CLOSE_MS);
  };

  useLayoutEffect(() => {
    const el = menuRef.current;
    if (!el) return;
    setPos(clampMenuPosition(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [x, y, items]);

  useLayoutEffect(() => {
    const el = subRef.current;
    if (!open || !el) {
      setSubPos(null);
      return;
    }
    setSubPos(placeSubmenu(open.rect, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [open]);

  useEffect(() => {
    const inside = (t: EventTarget | null) =>
      t instanceof Node && (menuRef.current?.contains(t) === true || subRef.current?.contains(t) === true);
    const onDown = (e: MouseEvent) => {
      if (!inside(e.target)) closeMenu();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !inside(e.target)) closeMenu();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey);
      cancelClose();
    };
  }, []);

  const run = (entry: MenuAction) => {
    if (!isEnabledAction(entry)) return;
    entry.onClick?.();
    onClose();
  };

  const openEntry = open !== null ? items[open.index] : undefined;
  const submenu = openEntry && !openEntry.separator && "submenu" in openEntry ? openEntry.submenu : undefined;

  return createPortal(
    <>
      <div
        ref={menuRef}
        role="menu"
        className="anim-menu-in fixed z-[95] min-w-[200px] rounded-md border border-bg-border bg-bg-secondary py-1 shadow-2xl shadow-black/60"
        style={{ left: pos.left, top: pos.top }}
        onMouseDown={(e) => e.stopPropagation()}
        onMouseEnter={cancelClose}
        onMouseLeave={scheduleClose}
        onContextMenu={(e) => e.preventDefault()}
      >
        {items.map((entry, i) => {
          if (entry.separator) return <MenuLine key={i} />;
          if ("submenu" in entry && entry.submenu) {
            const enabled = !entry.disabled;
            return (
              <MenuRow
                key={i}
                icon={entry.icon}
                label={entry.label}
                disabled={!enabled}
                highlighted={open?.index === i}
                trailing={<ChevronRight size={12} />}
                onEnter={(el) => {
                  cancelClose();
                  if (enabled) setOpen({ index: i, rect: el.getBoundingClientRect() });
                }}
              />
            );
          }
          const enabled = isEnabledAction(entry);
          return (
            <MenuRow
              key={i}
              icon={entry.icon}
              label={entry.label}
              disabled={!enabled}
              danger={entry.variant === "danger"}
              trailing={entry.shortcut ? <span className="text-[10px] text-text-muted">{entry.shortcut}</span> : null}
              onEnter={() => setOpen(null)}
              onClick={() => run(entry)}
            />
          );
        })}
      </div>
      {submenu && (
        <div
          ref={subRef}
          role="menu"
          className="fixed z-[96] min-w-[180px] rounded-md border border-bg-border bg-bg-secondary py-1 shadow-2xl shadow-black/60"
          style={subPos ? { left: subPos.left, top: subPos.top } : { left: -9999, top: -9999 }}
          onMouseDown={(e) => e.stopPropagation()}
          onMouseEnter={cancelClose}
          onMouseLeave={scheduleClose}
          onContextMenu={(e) => e.preventDefault()}
        >
          {submenu.map((entry, i) =>
            entry.separator ? (
              <MenuLine key={i} />
            ) : (
              <MenuRow
                key={i}
                icon={entry.icon}
                label={entry.label}
                disabled={!isEnabledAction(entry)}
                onClick={() => run(entry)}
              />
            ),
          )}
        </div>
      )}
    </>,
    document.body,
  );
}

function MenuLine() {
  return <div role="separator" className="my-1 h-px bg-bg-border" />;
}

function MenuRow({
  icon: Icon,
  label,
  disabled,
  danger = false,
  highlighted = false,
  trailing,
  onEnter,
  onClick,
}: {
  icon?: LucideIcon | undefined;
  label: string;
  disabled: boolean;
  danger?: boolean;
  highlighted?: boolean;
  trailing?: ReactNode;
  onEnter?: (el: HTMLElement) => void;
  onClick?: () => void;
}) {
  return (
    <div
      role="menuitem"
      aria-disabled={disabled || undefined}
      onMouseEnter={(e) => onEnter?.(e.currentTarget)}
      onClick={() => !disabled && onClick?.()}
      className={`mx-1 flex h-7 cursor-default items-center gap-2 rounded px-2 text-[12px] ${
        disabled ? "opacity-40" : danger ? "text-accent-red hover:bg-accent-red/10" : "text-text-primary hover:bg-bg-hover"
      } ${highlighted ? "bg-bg-hover" : ""}`}
    >
      <span className="flex w-4 shrink-0 justify-center">{Icon && <Icon size={13} />}</span>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {trailing}
    </div>
  );
}
