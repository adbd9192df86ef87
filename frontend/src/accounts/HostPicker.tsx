import { useEffect, useRef, useState } from "react";
import { ChevronDown } from "lucide-react";
import { HOST_PRESETS } from "./accountModel";

/** A host input with a list of the usual patterns beside it. */
export function HostPicker({
  value,
  onChange,
  disabled = false,
}: {
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const choose = (host: string) => {
    onChange(host);
    setOpen(false);
  };
  const presets = HOST_PRESETS.filter((p) => p.group === "preset");
  const addresses = HOST_PRESETS.filter((p) => p.group === "address");

  return (
    <div ref={box} className="relative flex">
      <input
        aria-label="Desde el host"
        value={value}
        disabled={disabled}
        placeholder="localhost"
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        className="min-w-0 flex-1 rounded-l border border-bg-border bg-bg-tertiary px-2 py-1.5 font-mono text-[12px] text-text-primary outline-none placeholder:text-text-muted focus:border-accent-blue disabled:opacity-60"
      />
      <button
        type="button"
        aria-label="Hosts habituales"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        className="rounded-r border border-l-0 border-bg-border bg-bg-tertiary px-2 text-text-secondary hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-60"
      >
        <ChevronDown size={13} />
      </button>
      {open && (
        <ul
          role="listbox"
          aria-label="Hosts habituales"
          className="absolute top-full right-0 left-0 z-10 mt-1 overflow-hidden rounded border border-bg-border bg-bg-secondary py-1 text-[12px] shadow-xl shadow-black/50"
        >
          {presets.map((p) => (
            <li key={p.value} role="option" aria-selected={value === p.value}>
              <button
                type="button"
                className="w-full px-3 py-1.5 text-left text-text-primary hover:bg-bg-hover"
                onClick={() => choose(p.value)}
              >
                {p.label}
              </button>
            </li>
          ))}
          <li role="separator" className="my-1 border-t border-bg-border" />
          {addresses.map((p) => (
            <li key={p.value} role="option" aria-selected={value === p.value}>
              <button
                type="button"
                className="w-full px-3 py-1.5 text-left font-mono text-text-primary hover:bg-bg-hover"
                onClick={() => choose(p.value)}
              >
                {p.value}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
