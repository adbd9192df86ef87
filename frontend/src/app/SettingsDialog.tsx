import { useState, type ReactNode } from "react";
import { AlertTriangle, Clock, RotateCcw, Settings as Gear } from "lucide-react";
import { SHORTCUTS } from "../lib/keys";
import { useSettingsStore, type Settings } from "../lib/settingsStore";
import { Button, CloseButton } from "../ui/Button";
import { Modal } from "../ui/Modal";
import { Select } from "../ui/Select";
import { Switch } from "../ui/Switch";

type SettingsTab = "datos" | "editor" | "interfaz";

// Remembered while the page lives, across closing and opening the dialog
// (and a new mount of it).
let lastTab: SettingsTab = "datos";

function rememberTab(t: SettingsTab): void {
  lastTab = t;
}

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
  const [tab, setTabState] = useState<SettingsTab>(() => lastTab);
  const setTab = (t: SettingsTab) => {
    rememberTab(t);
    setTabState(t);
  };

  const close = s.closeSettings;

  return (
    <Modal
      open={s.showSettings}
      onClose={close}
      labelledBy="settings-title"
      layer="settings"
      haze="soft"
      box="sections"
      motion="slide"
      className="max-h-[min(88vh,720px)] w-[min(576px,calc(100vw-32px))]"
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
        <CloseButton size="section" onClick={close} />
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
                compact
                aria-label="Aviso de tabla grande"
                value={String(s.warnAboveRows)}
                onChange={(v) => s.update({ warnAboveRows: Number(v) })}
                options={WARN_ABOVE.map((n) => ({ value: String(n), label: `${n.toLocaleString()} filas` }))}
              />
            </Row>
            <Row label="Tiempo máximo de consulta" hint="Cancela SELECT/INSERT/UPDATE/DELETE que tarden demasiado">
              <div className="flex items-center gap-2">
                <Clock size={14} className="text-text-secondary" />
                <Select
                  compact
                  aria-label="Tiempo máximo de consulta"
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
                  compact
                  aria-label="Tema del editor"
                  value={s.editorTheme}
                  onChange={(v) => s.update({ editorTheme: v })}
                  options={THEMES}
                />
              </Row>
              <SwitchRow setting="editorWordWrap" label="Ajuste de línea (word wrap)" hint="Evita scroll horizontal en consultas largas" />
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
            <SwitchRow setting="showRowNumbers" label="Columna # en datos" hint="Muestra el número de fila a la izquierda del grid" />
            <SwitchRow setting="confirmDestructive" label="Confirmar borrados" hint="Pide confirmación al eliminar filas" />
          </Section>
        )}
      </div>

      <footer className="flex items-center justify-between border-t border-bg-border px-5 py-3">
        <Button
          variant="ghost"
          pad="snug"
          icon={RotateCcw}
          onClick={() => {
            s.reset();
            setTab("datos");
          }}
        >
          Restablecer
        </Button>
        <Button variant="primary" pad="wider" onClick={close}>
          Listo
        </Button>
      </footer>
    </Modal>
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

type OnOffSetting = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];

/** A setting that is on or off; the switch is named by the row's label. */
function SwitchRow({ setting, label, hint }: { setting: OnOffSetting; label: string; hint: string }) {
  const checked = useSettingsStore((s) => s[setting]);
  const update = useSettingsStore((s) => s.update);
  return (
    <Row label={label} hint={hint}>
      <Switch label={label} checked={checked} onChange={(v) => update({ [setting]: v })} />
    </Row>
  );
}
