import type { InputHTMLAttributes, Ref } from "react";
import { cx } from "./cx";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> {
  value: string;
  onChange?: (value: string) => void;
  /** Fixed-width text, for paths and names to be typed exactly. */
  mono?: boolean;
  ref?: Ref<HTMLInputElement>;
}

/** A one-line input of the dialogs; the browser neither completes nor spell-checks it. */
export function TextField({ value, onChange, mono = false, className, ref, ...rest }: TextFieldProps) {
  return (
    <input
      ref={ref}
      value={value}
      onChange={onChange ? (e) => onChange(e.target.value) : undefined}
      autoComplete="off"
      spellCheck={false}
      className={cx(
        "w-full select-text rounded border border-bg-border bg-bg-tertiary px-2 py-1.5 text-[12px] text-text-primary outline-none placeholder:text-text-muted focus:border-accent-blue disabled:opacity-60",
        mono && "font-mono",
        className,
      )}
      {...rest}
    />
  );
}
