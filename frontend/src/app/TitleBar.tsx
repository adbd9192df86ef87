import { useEffect, useRef, useState, type CSSProperties, type PointerEvent, type ReactNode } from "react";
import { Copy, Minus, Square, X, type LucideIcon } from "lucide-react";
import { appWindow, in_shell } from "../lib/bridge";

const NO_DRAG_SELECTOR =
  'button, a, input, select, textarea, [contenteditable=""], [contenteditable="true"], [role="tab"], .app-window-no-drag';

// GTK's own double-click time and distance: the shell's move-drag may swallow
// the button release, so the page counts double clicks from presses itself.
const DOUBLE_PRESS_MS = 400;
const DOUBLE_PRESS_PX = 5;

function startsInsideControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(NO_DRAG_SELECTOR) !== null;
}

function toggleMaximize(): void {
  appWindow.toggleMaximize().catch((e) => console.error("toggle_maximize:", e));
}

export function TitleBar({ children }: { children: ReactNode }) {
  return (
    <header className="relative flex h-8 shrink-0 items-stretch border-b border-bg-border bg-bg-secondary">
      {children}
      {in_shell && <WindowButtons />}
    </header>
  );
}

interface DragRegionProps {
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
  onDoubleClick?: () => void;
}

/** An area of the title bar by which the window is dragged; a double press toggles maximised. */
export function DragRegion({ children, className = "", style, onDoubleClick = toggleMaximize }: DragRegionProps) {
  const lastPress = useRef<{ t: number; x: number; y: number } | null>(null);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!in_shell || e.button !== 0 || startsInsideControl(e.target)) {
      lastPress.current = null;
      return;
    }
    e.preventDefault();
    const prev = lastPress.current;
    const now = e.timeStamp;
    if (
      prev &&
      now - prev.t <= DOUBLE_PRESS_MS &&
      Math.abs(e.clientX - prev.x) <= DOUBLE_PRESS_PX &&
      Math.abs(e.clientY - prev.y) <= DOUBLE_PRESS_PX
    ) {
      lastPress.current = null;
      onDoubleClick();
      return;
    }
    lastPress.current = { t: now, x: e.clientX, y: e.clientY };
    appWindow.startDragging().catch((err) => console.error("start_dragging:", err));
  };

  return (
    <div
      className={`app-window-drag ${className}`}
      data-tessarond-drag-region=""
      style={style}
      onPointerDown={onPointerDown}
    >
      {children}
    </div>
  );
}

export function WindowButtons() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let alive = true;
    const read = () =>
      appWindow
        .isMaximized()
        .then((m) => alive && setMaximized(m))
        .catch((e) => console.error("is_maximized:", e));
    void read();
    const unlisten = appWindow.onResized(() => void read());
    return () => {
      alive = false;
      unlisten();
    };
  }, []);

  const act = (run: () => Promise<unknown>, name: string) => () => {
    run().catch((e) => console.error(`${name}:`, e));
  };
  const toggle = () =>
    appWindow
      .toggleMaximize()
      .then(() => appWindow.isMaximized())
      .then(setMaximized);

  return (
    <div className="app-window-no-drag flex h-full shrink-0">
      <WindowButton label="Minimizar" icon={Minus} onPress={act(appWindow.minimize, "minimize")} />
      <WindowButton
        label={maximized ? "Restaurar" : "Maximizar"}
        icon={maximized ? Copy : Square}
        onPress={act(toggle, "toggle_maximize")}
      />
      <WindowButton label="Cerrar" icon={X} danger onPress={act(appWindow.close, "close")} />
    </div>
  );
}

function WindowButton({
  label,
  icon: Icon,
  onPress,
  danger = false,
}: {
  label: string;
  icon: LucideIcon;
  onPress: () => void;
  danger?: boolean;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className={`group flex h-full w-[46px] items-center justify-center text-text-secondary transition-colors ${
        danger ? "hover:bg-[rgb(232,17,35)] hover:text-white" : "hover:bg-bg-hover hover:text-text-primary"
      }`}
      onPointerDown={(e) => {
        e.preventDefault();
        e.stopPropagation();
        if (e.button === 0) onPress();
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onPress();
        }
      }}
    >
      <Icon size={14} strokeWidth={1.5} className={danger ? "group-hover:text-white" : ""} />
    </button>
  );
}

interface NavTabProps {
  icon: LucideIcon;
  label: string;
  active: boolean;
  onClick: () => void;
  badge?: string;
  dot?: boolean;
  compact?: boolean;
}

export function NavTab({ icon: Icon, label, active, onClick, badge, dot = false, compact = false }: NavTabProps) {
  const badgeEl = badge ? (
    <span className="rounded bg-bg-tertiary px-1 text-[9px] leading-[14px] text-text-secondary">{badge}</span>
  ) : null;
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onClick}
      className={`app-window-no-drag flex h-full max-w-[200px] items-center gap-1.5 border-b-2 px-3 text-[11px] transition-colors ${
        active
          ? "border-accent-blue bg-bg-primary text-text-primary"
          : "border-transparent text-text-muted hover:bg-bg-hover hover:text-text-secondary"
      }`}
    >
      <Icon size={13} className="shrink-0" />
      {compact && badgeEl}
      {compact && badgeEl && <span className="text-text-muted">/</span>}
      <span className="truncate">{label}</span>
      {!compact && badgeEl}
      {dot && !active && <span className="h-1.5 w-1.5 shrink-0 rounded-full bg-accent-green" aria-hidden="true" />}
    </button>
  );
}
