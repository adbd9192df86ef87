import { useEffect, useState, type ReactNode } from "react";
import { AlertTriangle, Clock, RotateCcw, Settings as Gear, X } from "lucide-react";
import { SHORTCUTS } from "../lib/keys";
import { useSettingsStore } from "../lib/settingsStore";
import { usePresence } from "./usePresence";

type SettingsTab = "datos" | "editor" | "interfaz";

// Remembered while the page lives, across closing and opening the dialog.
let lastTab: SettingsTab = "datos";

export const ROW_LIMITS: ReadonlyArray<{ value: number; label: string }> = [
  { value: 100, label: "100 filas" },
  { value: 500, label: "500 filas" },
  { value: 1000, label: "1 000 filas (recomendado)" },
  { value: 5000, label: "5 000 filas" },
  { value: 10000, label: "10 000 filas — posible lag" },
  { value: 50000, label: "50 000 filas — alto consumo RAM" },
];
const WARN_ABOVE = [1000, 5000, 10000, 50000, 100000];
const TIMEOUTS = [10, 30, 60, 120, 300];
const THEMES: ReadonlyArray<{ value: string; label: string }> = [
  { value: "vs-dark", label: "Oscuro (recomendado)" },
  { value: "vs", label: "Claro" },
  { value: "hc-black", label: "Alto contraste" },
];

export function SettingsDialog() {
  const s = useSettingsStore();
  const { mounted, leaving } = usePresence(s.showSettings, 150);
  const [tab, setTabState] = useState<SettingsTab>(lastTab);
  const setTab = (t: SettingsTab) => {
    lastTab = t;
    setTabState(t);
  };

  useEffect(() => {
    if (!s.showSettings) return;
    setTabState(lastTab);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        useSettingsStore.getState().closeSettings();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [s.showSettings]);

  if (!mounted) return null;
  const close = s.closeSettings;

  return (
    <div
      className={`fixed inset-0 z-[65] flex items-center justify-center bg-black/60 backdrop-blur-sm ${
        leaving ? "anim-fade-out pointer-events-none" : "anim-fade-in"
      }`}
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        className={`flex max-h-[min(88vh,720px)] w-[min(576px,calc(100vw-32px))] flex-col overflow-hidden rounded-xl border border-bg-border bg-bg-secondary shadow-2xl shadow-black/60 ${
          leaving ? "anim-dialog-out" : "anim-dialog-in"
        }`}
      >
        <header className="flex items-start gap-3 border-b border-bg-border px-5 py-4">
          <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-accent-blue/15 text-accent-blue">
            <Gear size={16} />
          </span>
          <div className="flex-1">
            <h2 id="settings-title" className="text-[14px] font-semibold">
              Configuración
            </h2>
            <p className="text-[11px] text-text-secondary">Se guarda automáticamente en este equipo</p>
          </div>
          <button
            type="button"
            aria-label="Cerrar"
            onClick={close}
            className="rounded p-1 text-text-muted hover:bg-bg-hover hover:text-text-primary"
          >
            <X size={15} />
          </button>
        </header>

        <div role="tablist" className="flex gap-1 border-b border-bg-border px-5">
          {(
            [
              ["datos", "Datos"],
              ["editor", "Editor SQL"],
              ["interfaz", "Interfaz"],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={`-mb-px border-b-2 px-3 py-2 text-[12px] ${
                tab === id
                  ? "border-accent-blue text-text-primary"
                  : "border-transparent text-text-muted hover:text-text-secondary"
              }`}
            >
              {label}
            </button>
          ))}
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
          {tab === "datos" && (
            <Section title="Cuadrícula de datos">
              <Row stacked label="Filas al abrir una tabla" hint="Afecta tablas nuevas; puedes cambiar el límite en cada tabla">
                <div role="radiogroup" aria-label="Filas al abrir una tabla" className="grid grid-cols-3 gap-1.5">
                  {ROW_LIMITS.map((o) => (
                    <label
                      key={o.value}
                      className={`flex cursor-pointer items-center gap-2 rounded border px-2 py-1.5 text-[11px] ${
                        s.defaultRowLimit === o.value ? "border-accent-blue bg-accent-blue/10" : "border-bg-border hover:bg-bg-hover"
                      } ${o.value >= 5000 ? "text-accent-yellow" : "text-text-primary"}`}
                    >
                      <input
                        type="radio"
                        name="defaultRowLimit"
                        value={o.value}
                        checked={s.defaultRowLimit === o.value}
                        onChange={() => s.update({ defaultRowLimit: o.value })}
                        className="accent-accent-blue"
                      />
                      {o.label}
                    </label>
                  ))}
                </div>
              </Row>
              <Row label="Aviso de tabla grande" hint="Toast si el total de filas supera este umbral">
                <Select
                  label="Aviso de tabla grande"
                  value={String(s.warnAboveRows)}
                  onChange={(v) => s.update({ warnAboveRows: Number(v) })}
                  options={WARN_ABOVE.map((n) => ({ value: String(n), label: `${n.toLocaleString()} filas` }))}
                />
              </Row>
              <Row label="Tiempo máximo de consulta" hint="Cancela SELECT/INSERT/UPDATE/DELETE que tarden demasiado">
                <div className="flex items-center gap-2">
                  <Clock size={14} className="text-text-secondary" />
                  <Select
                    label="Tiempo máximo de consulta"
                    value={String(s.queryTimeout)}
                    onChange={(v) => s.update({ queryTimeout: Number(v) })}
                    options={TIMEOUTS.map((n) => ({ value: String(n), label: `${n} s` }))}
                  />
                </div>
              </Row>
              {s.defaultRowLimit >= 5000 && (
                <div
                  role="note"
                  className="mt-3 flex items-start gap-2 rounded border border-accent-yellow/40 bg-accent-yellow/10 px-3 py-2 text-[11px] text-accent-yellow"
                >
                  <AlertTriangle size={14} className="mt-px shrink-0" />
                  Un límite alto puede ralentizar tablas grandes. Para uso diario, 1 000 filas suele ser suficiente.
                </div>
              )}
            </Section>
          )}

          {tab === "editor" && (
            <>
              <Section title="Editor SQL">
                <Row label="Tamaño de fuente">
                  <div className="flex items-center gap-3">
                    <input
                      type="range"
                      aria-label="Tamaño de fuente"
                      min={10}
                      max={20}
                      step={1}
                      value={s.fontSize}
                      onChange={(e) => s.update({ fontSize: Number(e.target.value) })}
                      className="w-40 accent-accent-blue"
                    />
                    <span className="w-10 text-[11px] text-text-secondary">{s.fontSize}px</span>
                  </div>
                </Row>
                <Row label="Tema del editor">
                  <Select
                    label="Tema del editor"
                    value={s.editorTheme}
                    onChange={(v) => s.update({ editorTheme: v })}
                    options={THEMES}
                  />
                </Row>
                <Row label="Ajuste de línea (word wrap)" hint="Evita scroll horizontal en consultas largas">
                  <Switch
                    label="Ajuste de línea (word wrap)"
                    checked={s.editorWordWrap}
                    onChange={(v) => s.update({ editorWordWrap: v })}
                  />
                </Row>
              </Section>
              <Section title="Atajos">
                <ul className="space-y-1.5">
                  {SHORTCUTS.filter((k) => k.handled).map((k) => (
                    <li key={k.keys} className="flex items-center justify-between text-[12px]">
                      <span className="text-text-secondary">{k.label}</span>
                      <kbd className="rounded border border-bg-border bg-bg-tertiary px-1.5 py-0.5 font-mono text-[10px] text-text-primary">
                        {k.keys}
                      </kbd>
                    </li>
                  ))}
                </ul>
              </Section>
            </>
          )}

          {tab === "interfaz" && (
            <Section title="Interfaz">
              <Row label="Columna # en datos" hint="Muestra el número de fila a la izquierda del grid">
                <Switch
                  label="Columna # en datos"
                  checked={s.showRowNumbers}
                  onChange={(v) => s.update({ showRowNumbers: v })}
                />
              </Row>
              <Row label="Confirmar borrados" hint="Pide confirmación al eliminar filas">
                <Switch
                  label="Confirmar borrados"
                  checked={s.confirmDestructive}
                  onChange={(v) => s.update({ confirmDestructive: v })}
                />
              </Row>
            </Section>
          )}
        </div>

        <footer className="flex items-center justify-between border-t border-bg-border px-5 py-3">
          <button
            type="button"
            onClick={() => {
              s.reset();
              setTab("datos");
            }}
            className="flex items-center gap-1.5 rounded px-2.5 py-1.5 text-[12px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
          >
            <RotateCcw size={13} />
            Restablecer
          </button>
          <button
            type="button"
            onClick={close}
            className="rounded bg-accent-blue px-4 py-1.5 text-[12px] font-medium text-white hover:bg-accent-blue/90"
          >
            Listo
          </button>
        </footer>
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-5 last:mb-0">
      <h3 className="mb-2 text-[10px] font-semibold uppercase tracking-wider text-text-muted">{title}</h3>
      <div className="space-y-3">{children}</div>
    </section>
  );
}

function Row({
  label,
  hint,
  stacked = false,
  children,
}: {
  label: string;
  hint?: string;
  stacked?: boolean;
  children: ReactNode;
}) {
  return (
    <div className={stacked ? "space-y-2" : "flex items-start justify-between gap-4"}>
      <div className="min-w-0 pt-0.5">
        <div className="text-[12px] font-medium text-text-primary">{label}</div>
        {hint && <div className="text-[11px] text-text-secondary">{hint}</div>}
      </div>
      <div className={stacked ? "" : "shrink-0"}>{children}</div>
    </div>
  );
}

function Select({
  label,
  value,
  onChange,
  options,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  options: ReadonlyArray<{ value: string; label: string }>;
}) {
  return (
    <select
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className="rounded border border-bg-border bg-bg-tertiary px-2 py-1 text-[12px] text-text-primary outline-none focus:border-accent-blue"
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      className={`relative h-5 w-9 rounded-full transition-colors ${checked ? "bg-accent-blue" : "bg-bg-border"}`}
    >
      <span
        className={`absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform ${
          checked ? "translate-x-4" : ""
        }`}
      />
    </button>
  );
}
