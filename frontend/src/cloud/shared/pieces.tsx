import { useRef, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { CalendarClock, ExternalLink, KeyRound, Loader2, LogIn, RefreshCw, Search, Server, ShieldCheck, Sparkles, type LucideIcon } from "lucide-react";
import { openExternal } from "../../lib/bridge";
import { cx } from "../../ui/cx";
import { statusLabel, statusTone, type StatusTone } from "./format";
import { PLANS_URL } from "./site";

/** Opens a page of the web site in the user's browser; a failure is only logged. */
export function openSite(url: string): void {
  openExternal(url).catch((e) => console.error("open:", e));
}

const TONE: Record<StatusTone, string> = {
  green: "bg-accent-green/15 text-accent-green",
  red: "bg-accent-red/15 text-accent-red",
  yellow: "bg-accent-yellow/15 text-accent-yellow",
  neutral: "bg-bg-hover text-text-secondary",
};

export function StatusBadge({ status }: { status: string | null }) {
  if (!status) return <span className="text-text-muted">—</span>;
  const tone = statusTone(status);
  return (
    <span data-testid="status-badge" data-tone={tone} className={cx("inline-block rounded px-1.5 py-0.5 text-[10px] font-medium", TONE[tone])}>
      {statusLabel(status)}
    </span>
  );
}

export function EmptyState({
  icon: Icon,
  text,
  hint,
  action,
}: {
  icon: LucideIcon;
  text: string;
  hint?: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <div data-testid="empty-state" className="flex flex-col items-center justify-center gap-2 px-6 py-10 text-center">
      <Icon size={36} className="text-text-muted" />
      <p className="text-[13px] font-medium text-text-primary">{text}</p>
      {hint && <p className="max-w-sm text-[12px] text-text-secondary">{hint}</p>}
      {action && (
        <button
          type="button"
          onClick={action.onClick}
          className="mt-1 rounded bg-accent-blue-fill px-3 py-1.5 text-[12px] font-medium text-white hover:bg-accent-blue-fill/90"
        >
          {action.label}
        </button>
      )}
    </div>
  );
}

export function LoadingState({ label = "Cargando…" }: { label?: string }) {
  return (
    <div data-testid="loading-state" className="flex items-center justify-center gap-2 py-10 text-[12px] text-text-secondary">
      <Loader2 size={14} className="animate-spin" />
      <span>{label}</span>
    </div>
  );
}

/** A tab's reload button; it spins and waits while a load is under way. */
export function RefreshButton({ loading, onClick }: { loading: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title="Actualizar"
      aria-label="Actualizar"
      disabled={loading}
      onClick={onClick}
      className="rounded p-1.5 text-text-secondary hover:bg-bg-hover disabled:opacity-50"
    >
      <RefreshCw size={13} className={cx(loading && "animate-spin")} />
    </button>
  );
}

export function TabHeader({
  icon: Icon,
  title,
  subtitle,
  actions,
}: {
  icon: LucideIcon;
  title: string;
  subtitle?: string;
  actions?: ReactNode;
}) {
  return (
    <div className="flex items-center gap-3">
      <Icon size={18} className="shrink-0 text-accent-blue" />
      <div className="min-w-0 flex-1">
        <h2 className="text-[14px] font-semibold text-text-primary">{title}</h2>
        {subtitle !== undefined && (
          <p data-testid="tab-subtitle" className="text-[11px] text-text-secondary">
            {subtitle}
          </p>
        )}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </div>
  );
}

export function FilterChips<T extends string>({
  options,
  value,
  onChange,
}: {
  options: ReadonlyArray<{ value: T; label: string }>;
  value: T;
  onChange: (v: T) => void;
}) {
  return (
    <div className="flex flex-wrap gap-1.5" role="group">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          className={cx(
            "rounded-full border px-2.5 py-0.5 text-[11px]",
            o.value === value
              ? "border-accent-blue bg-accent-blue/15 text-accent-blue"
              : "border-bg-border text-text-secondary hover:bg-bg-hover",
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function SearchBox({
  value,
  onChange,
  placeholder = "Buscar…",
  className,
}: {
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  className?: string;
}) {
  return (
    <label className={cx("relative flex items-center", className)}>
      <Search size={12} className="pointer-events-none absolute left-2 text-text-muted" />
      <input
        type="search"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        autoComplete="off"
        spellCheck={false}
        className="w-full rounded border border-bg-border bg-bg-tertiary py-1 pl-7 pr-2 text-[12px] text-text-primary outline-none placeholder:text-text-muted focus:border-accent-blue"
      />
    </label>
  );
}

const PROMISES: ReadonlyArray<{ icon: LucideIcon; text: string }> = [
  { icon: CalendarClock, text: "Copias automáticas según el horario que elijas" },
  { icon: Server, text: "Guardadas en los servidores Tessarond" },
  { icon: KeyRound, text: "Cifrado de extremo a extremo" },
  { icon: ShieldCheck, text: "Recuperación y descargas verificadas desde Tessarond SQL" },
];

export function PlanPromotion({ compact = false }: { compact?: boolean }) {
  return (
    <div data-testid="plan-promotion" className="mx-auto max-w-md rounded-lg border border-bg-border bg-bg-secondary p-4">
      <p className="text-[13px] font-medium text-text-primary">Con un plan activo en Tessarond no te preocupas por pérdidas de datos</p>
      {!compact && (
        <ul className="mt-3 space-y-1.5">
          {PROMISES.map(({ icon: Icon, text }) => (
            <li key={text} className="flex items-center gap-2 text-[12px] text-text-secondary">
              <Icon size={13} className="text-accent-green" />
              {text}
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        onClick={() => openSite(PLANS_URL)}
        className="mt-3 flex items-center gap-1 text-[12px] font-medium text-accent-blue hover:underline"
      >
        Ver planes <ExternalLink size={11} />
      </button>
    </div>
  );
}

export const EMPTY_CODE: readonly string[] = ["", "", "", "", "", ""];

/**
 * What a service tab shows without access to the service: the plan's offer
 * to a signed-in user, else the way to sign in (`hint` says where).
 */
export function NoServiceAccess({
  signedIn,
  hint,
  action,
}: {
  signedIn: boolean;
  hint: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <div className="p-6">
      {signedIn ? (
        <>
          <EmptyState icon={Sparkles} text="Activa tu plan Tessarond" />
          <PlanPromotion />
        </>
      ) : (
        <EmptyState icon={LogIn} text="Inicia sesión en Tessarond" hint={hint} action={action} />
      )}
    </div>
  );
}

/**
 * Six one-digit boxes over a list of six digits (each "" or one digit). A
 * paste fills the boxes from the first with the digits it holds, up to six;
 * with `pasteWhole` a paste of fewer than six digits fills nothing. When all
 * six hold a digit after a change, `onComplete` runs with the code.
 */
export function CodeBoxes({
  digits,
  onChange,
  onComplete,
  pasteWhole = false,
  autoFocus = false,
  disabled = false,
}: {
  digits: readonly string[];
  onChange: (next: string[]) => void;
  onComplete?: (code: string) => void;
  pasteWhole?: boolean;
  autoFocus?: boolean;
  disabled?: boolean;
}) {
  const boxes = useRef<Array<HTMLInputElement | null>>([]);

  const commit = (next: string[]) => {
    onChange(next);
    const code = next.join("");
    if (/^\d{6}$/.test(code)) onComplete?.(code);
  };

  const type = (i: number, text: string) => {
    const only = text.replace(/\D/g, "");
    const next = [...digits];
    // A digit typed before the one already there comes first in the text.
    const kept = digits[i] ?? "";
    next[i] = only.length > 1 && kept && only.endsWith(kept) && !only.startsWith(kept) ? only.charAt(0) : only.slice(-1);
    commit(next);
    if (only && i < 5) boxes.current[i + 1]?.focus();
  };

  const paste = (e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    const pasted = e.clipboardData.getData("text").replace(/\D/g, "").slice(0, 6);
    if (!pasted || (pasteWhole && pasted.length < 6)) return;
    commit(Array.from({ length: 6 }, (_, i) => pasted[i] ?? ""));
    boxes.current[Math.min(pasted.length, 5)]?.focus();
  };

  const key = (i: number, e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace" && !digits[i] && i > 0) boxes.current[i - 1]?.focus();
  };

  return (
    <div className="flex justify-center gap-2" data-testid="code-boxes">
      {digits.map((d, i) => (
        <input
          key={i}
          ref={(el) => {
            boxes.current[i] = el;
          }}
          value={d}
          inputMode="numeric"
          autoComplete={i === 0 ? "one-time-code" : "off"}
          aria-label={`Dígito ${i + 1}`}
          autoFocus={autoFocus && i === 0}
          disabled={disabled}
          onChange={(e) => type(i, e.target.value)}
          onPaste={paste}
          onKeyDown={(e) => key(i, e)}
          className="h-10 w-9 rounded border border-bg-border bg-bg-tertiary text-center font-mono text-[16px] text-text-primary outline-none focus:border-accent-blue disabled:opacity-60"
        />
      ))}
    </div>
  );
}
