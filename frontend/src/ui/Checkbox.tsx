import type { InputHTMLAttributes } from "react";
import { Check } from "lucide-react";
import { cx } from "./cx";

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type"> {
  /** A round mark for one choice among several. */
  type?: "checkbox" | "radio";
}

/**
 * A check box (or radio button) drawn in the frame's colours: the engine's
 * own control stays light on some systems, whatever the page's colour scheme.
 */
export function Checkbox({ type = "checkbox", className, ...rest }: CheckboxProps) {
  const round = type === "radio";
  return (
    <span className={cx("relative inline-flex h-3.5 w-3.5 shrink-0 align-middle", className)}>
      <input
        type={type}
        className={cx(
          "peer m-0 h-full w-full cursor-pointer appearance-none border border-text-muted bg-bg-tertiary outline-none",
          "checked:border-accent-blue-fill checked:bg-accent-blue-fill focus-visible:ring-2 focus-visible:ring-accent-blue/60",
          "disabled:cursor-not-allowed disabled:opacity-40",
          round ? "rounded-full" : "rounded-[3px]",
        )}
        {...rest}
      />
      {round ? (
        <span className="pointer-events-none absolute inset-0 m-auto hidden h-1.5 w-1.5 rounded-full bg-white peer-checked:block" />
      ) : (
        <Check size={11} strokeWidth={3} className="pointer-events-none absolute inset-0 m-auto hidden text-white peer-checked:block" />
      )}
    </span>
  );
}
