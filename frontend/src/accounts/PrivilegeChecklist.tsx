import { cx } from "../ui/cx";

export interface PrivilegeChecklistProps {
  privileges: readonly string[];
  selected: ReadonlySet<string>;
  onToggle: (privilege: string) => void;
  showGrantOption?: boolean;
  grantOption?: boolean;
  onGrantOptionChange?: (value: boolean) => void;
  /** The grid's greatest height in pixels; it scrolls beyond it. */
  height: number;
  columns: 2 | 3;
}

/** Check boxes for a list of privileges, with "Todos" · "Ninguno" and, when asked, the grant option. */
export function PrivilegeChecklist({
  privileges,
  selected,
  onToggle,
  showGrantOption = false,
  grantOption = false,
  onGrantOptionChange,
  height,
  columns,
}: PrivilegeChecklistProps) {
  // Both links toggle one privilege at a time, so the owner's toggle stays
  // the one way the set changes.
  const all = () => privileges.filter((p) => !selected.has(p)).forEach(onToggle);
  const none = () => privileges.filter((p) => selected.has(p)).forEach(onToggle);
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-1 text-[11px]">
        <button type="button" className="text-accent-blue hover:underline" onClick={all}>
          Todos
        </button>
        <span className="text-text-muted">·</span>
        <button type="button" className="text-accent-blue hover:underline" onClick={none}>
          Ninguno
        </button>
      </div>
      <div
        className={cx("grid gap-x-3 gap-y-1 overflow-y-auto pr-1", columns === 3 ? "grid-cols-3" : "grid-cols-2")}
        style={{ maxHeight: height }}
      >
        {privileges.map((p) => (
          <label key={p} title={p} className="flex min-w-0 cursor-pointer items-center gap-1.5 text-[11px] text-text-primary">
            <input
              type="checkbox"
              className="accent-accent-blue"
              checked={selected.has(p)}
              onChange={() => onToggle(p)}
            />
            <span className="truncate">{p}</span>
          </label>
        ))}
      </div>
      {showGrantOption && (
        <label className="flex cursor-pointer items-center gap-1.5 text-[11px] text-accent-yellow">
          <input
            type="checkbox"
            className="accent-accent-yellow"
            checked={grantOption}
            onChange={(e) => onGrantOptionChange?.(e.target.checked)}
          />
          GRANT OPTION
        </label>
      )}
    </div>
  );
}
