import type { ButtonHTMLAttributes, Ref } from "react";
import { Loader2, X, type LucideIcon } from "lucide-react";
import { cx } from "./cx";

const VARIANT = {
  primary: "bg-accent-blue-fill font-medium text-white hover:bg-accent-blue-fill/90",
  danger: "bg-accent-red-fill font-medium text-white hover:bg-accent-red-fill/90",
  secondary: "border border-bg-border text-text-primary hover:bg-bg-hover",
  ghost: "text-text-secondary hover:bg-bg-hover hover:text-text-primary",
} as const;

const PAD = {
  normal: "px-3 py-1.5",
  snug: "px-2.5 py-1.5",
  wide: "px-3.5 py-1.5",
  wider: "px-4 py-1.5",
  /** Only side padding: the button takes the height of its row. */
  row: "px-3",
} as const;

export type ButtonVariant = keyof typeof VARIANT;

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  variant: ButtonVariant;
  pad?: keyof typeof PAD;
  /** A 13 px icon before the text. */
  icon?: LucideIcon;
  /** Shows a spinner before the text while true; the button keeps room for it either way. */
  busy?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

/** A dialog button of 12 px text. */
export function Button({ variant, pad = "normal", icon: Icon, busy, className, children, ref, ...rest }: ButtonProps) {
  const withSlot = Icon !== undefined || busy !== undefined;
  return (
    <button
      ref={ref}
      type="button"
      data-variant={variant}
      className={cx(
        withSlot && "flex items-center gap-1.5",
        "rounded text-[12px] disabled:cursor-not-allowed disabled:opacity-40",
        PAD[pad],
        VARIANT[variant],
        className,
      )}
      {...rest}
    >
      {busy && <Loader2 size={12} className="animate-spin" />}
      {Icon && <Icon size={13} />}
      {children}
    </button>
  );
}

/** The "Cerrar" cross in a dialog's corner: 15 px in a sectioned dialog, 14 px in a plain box. */
export function CloseButton({
  size,
  onClick,
  title,
}: {
  size: "section" | "plain";
  onClick: () => void;
  title?: string;
}) {
  return (
    <button
      type="button"
      aria-label="Cerrar"
      title={title}
      onClick={onClick}
      className={cx(size === "section" ? "p-1" : "p-0.5", "rounded text-text-muted hover:bg-bg-hover hover:text-text-primary")}
    >
      <X size={size === "section" ? 15 : 14} />
    </button>
  );
}
