import type { SelectHTMLAttributes } from "react";
import { cx } from "./cx";

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "value" | "onChange"> {
  value: string;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
  /** Sits beside its label at its own width, a little lower than a text field; otherwise it fills its column like one. */
  compact?: boolean;
}

export function Select({ value, onChange, options, compact = false, className, ...rest }: SelectProps) {
  return (
    <select
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className={cx(
        compact ? "py-1" : "w-full py-1.5",
        "rounded border border-bg-border bg-bg-tertiary px-2 text-[12px] text-text-primary outline-none focus:border-accent-blue disabled:opacity-60",
        className,
      )}
      {...rest}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
