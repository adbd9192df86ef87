import { AlertTriangle, CheckCircle2, CreditCard, Database, ExternalLink, KeyRound, LayoutDashboard, UserCog, type LucideIcon } from "lucide-react";
import { useCloudDataStore, useSessionStore } from "../lib/sessionStore";
import { useSettingsStore } from "../lib/settingsStore";
import { Button } from "../ui/Button";
import { cx } from "../ui/cx";
import { PlanPromotion, openSite } from "./shared/pieces";
import { SITE } from "./shared/site";

const PANEL_LINKS: ReadonlyArray<{ label: string; path: string; icon: LucideIcon }> = [
  { label: "Panel principal", path: "/dashboard", icon: LayoutDashboard },
  { label: "Perfil y seguridad", path: "/account/profile", icon: UserCog },
  { label: "Tokens API", path: "/dashboard/api-tokens", icon: KeyRound },
  { label: "Bases de datos", path: "/dashboard/databases", icon: Database },
  { label: "Plan y facturación", path: "/plans", icon: CreditCard },
];

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="space-y-2">
      <h3 className="text-[13px] font-semibold text-text-primary">{title}</h3>
      {children}
    </section>
  );
}

export function CloudConfigTab() {
  const user = useSessionStore((s) => s.user);
  const hasApiAccess = useCloudDataStore((s) => s.hasApiAccess);
  const openSettings = useSettingsStore((s) => s.openSettings);
  return (
    <div className="mx-auto w-full max-w-lg space-y-6 p-6 text-[12px] text-text-secondary">
      <Section title="Cuenta conectada">
        <p>
          Tras iniciar sesión en la pestaña Cuenta, la app usa tu cuenta automáticamente. No hace falta pegar ningún token.
        </p>
        {user ? (
          <>
            <div
              data-testid="account-state"
              data-access={hasApiAccess}
              className={cx(
                "flex items-start gap-2 rounded-lg border p-3",
                hasApiAccess ? "border-accent-green/40 bg-accent-green/10" : "border-accent-yellow/40 bg-accent-yellow/10",
              )}
            >
              {hasApiAccess ? (
                <CheckCircle2 size={15} className="mt-0.5 shrink-0 text-accent-green" />
              ) : (
                <AlertTriangle size={15} className="mt-0.5 shrink-0 text-accent-yellow" />
              )}
              <div>
                <p className="font-medium text-text-primary">{user.email}</p>
                <p>
                  {hasApiAccess
                    ? "Cuenta Tessarond conectada. Backups, bases y actividad disponibles."
                    : "Sesión iniciada. Activa un plan Tessarond en la web para backups en la nube y bases remotas."}
                </p>
              </div>
            </div>
            {!hasApiAccess && <PlanPromotion compact />}
          </>
        ) : (
          <p>Ve a la pestaña Cuenta e inicia sesión con tu email de Tessarond.</p>
        )}
      </Section>
      <Section title="Panel web">
        <ul className="divide-y divide-bg-border rounded-lg border border-bg-border">
          {PANEL_LINKS.map(({ label, path, icon: Icon }) => (
            <li key={path}>
              <button
                type="button"
                onClick={() => openSite(`${SITE}${path}`)}
                className="flex w-full items-center gap-2.5 px-3 py-2 text-left text-text-primary hover:bg-bg-hover"
              >
                <Icon size={14} className="text-accent-blue" />
                <span className="flex-1">{label}</span>
                <ExternalLink size={12} className="text-text-muted" />
              </button>
            </li>
          ))}
        </ul>
      </Section>
      <Section title="Editor SQL">
        <p>Límites de filas, fuente y confirmaciones del cliente.</p>
        <Button variant="secondary" onClick={() => openSettings()}>
          Abrir configuración del editor
        </Button>
      </Section>
    </div>
  );
}
