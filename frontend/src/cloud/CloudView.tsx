import { useState } from "react";
import { Activity, Archive, Database, Settings, UserRound, type LucideIcon } from "lucide-react";
import { useSessionStore } from "../lib/sessionStore";
import { cx } from "../ui/cx";
import { AccountTab } from "./AccountTab";
import { ActivityTab } from "./ActivityTab";
import { BackupsTab } from "./BackupsTab";
import { CloudConfigTab } from "./CloudConfigTab";
import { CloudDatabasesTab } from "./CloudDatabasesTab";
import { badgeInitials } from "./shared/format";

export type CloudSubView = "cuenta" | "backups" | "databases" | "activity" | "config";

const TABS: ReadonlyArray<{ id: CloudSubView; label: string; icon: LucideIcon }> = [
  { id: "cuenta", label: "Cuenta", icon: UserRound },
  { id: "backups", label: "Backups", icon: Archive },
  { id: "databases", label: "Bases de datos", icon: Database },
  { id: "activity", label: "Actividad", icon: Activity },
  { id: "config", label: "Configuración", icon: Settings },
];

export const SUB_VIEW_KEY = "tessarond-sub-view";

function storedSubView(): CloudSubView {
  try {
    const v = localStorage.getItem(SUB_VIEW_KEY);
    const tab = TABS.find((t) => t.id === v);
    return tab ? tab.id : "cuenta";
  } catch {
    return "cuenta";
  }
}

export function CloudView() {
  const [tab, setTab] = useState<CloudSubView>(storedSubView);
  const choose = (id: CloudSubView) => {
    setTab(id);
    try {
      localStorage.setItem(SUB_VIEW_KEY, id);
    } catch {
      // The choice is kept for this showing only.
    }
  };
  const toConfig = () => choose("config");

  return (
    <section data-screen="CloudView" className="flex h-full w-full flex-col overflow-hidden bg-bg-primary">
      <header className="flex shrink-0 items-center gap-3 border-b border-bg-border px-4 py-2">
        <img src="/tessarond-logo.svg" alt="Tessarond" className="h-4 brightness-0 invert" draggable={false} />
        <span className="hidden text-[11px] text-text-secondary min-[720px]:inline">Tu cuenta Tessarond en Pellimar</span>
        <div className="flex-1" />
        <UserBadge />
      </header>
      <nav role="tablist" className="flex shrink-0 gap-1 border-b border-bg-border px-3 py-1.5">
        {TABS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            data-sub-view={id}
            onClick={() => choose(id)}
            className={cx(
              "relative flex items-center gap-1.5 rounded-md px-3 py-1 text-[12px] transition-colors",
              tab === id ? "bg-bg-hover font-medium text-text-primary" : "text-text-muted hover:text-text-secondary",
            )}
          >
            <Icon size={13} className={tab === id ? "text-accent-blue" : undefined} />
            {label}
          </button>
        ))}
      </nav>
      <div className="min-h-0 flex-1 overflow-auto" data-testid="cloud-content" data-sub-view={tab}>
        {tab === "cuenta" && <AccountTab />}
        {tab === "backups" && <BackupsTab onOpenConfig={toConfig} />}
        {tab === "databases" && <CloudDatabasesTab />}
        {tab === "activity" && <ActivityTab />}
        {tab === "config" && <CloudConfigTab />}
      </div>
    </section>
  );
}

function UserBadge() {
  const sessionActive = useSessionStore((s) => s.sessionActive);
  const user = useSessionStore((s) => s.user);
  const profileUnavailable = useSessionStore((s) => s.profileUnavailable);
  const [failed, setFailed] = useState<string | null>(null);
  if (!sessionActive) return null;
  const shown = profileUnavailable ? "No disponible" : user?.name || user?.email || "No disponible";
  const avatar = profileUnavailable ? null : user?.avatar?.trim() || null;
  return (
    <div data-testid="user-badge" className="flex items-center gap-2">
      <div className="hidden text-right min-[640px]:block">
        <p data-testid="user-badge-name" className="max-w-[140px] truncate text-[12px] text-text-primary">
          {shown}
        </p>
        <p className="flex items-center justify-end gap-1 text-[10px] text-accent-green">
          <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-accent-green" />
          Sesión activa
        </p>
      </div>
      {avatar && failed !== avatar ? (
        <img src={avatar} alt="" onError={() => setFailed(avatar)} className="h-7 w-7 rounded-full object-cover" />
      ) : (
        <span
          data-testid="user-badge-initials"
          className="flex h-7 w-7 items-center justify-center rounded-full bg-accent-blue-fill text-[11px] font-semibold text-white"
        >
          {badgeInitials(shown)}
        </span>
      )}
    </div>
  );
}
