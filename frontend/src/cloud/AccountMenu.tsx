import { useEffect, useRef, useState } from "react";
import { ChevronDown, LogOut, ShieldCheck } from "lucide-react";
import { useSessionStore, type SessionUser } from "../lib/sessionStore";
import { cx } from "../ui/cx";
import { expiryDate } from "./shared/dates";
import { menuInitials, pictureFor } from "./shared/format";
import { openSite } from "./shared/pieces";
import { PROFILE_URL } from "./shared/site";

const DISCORD = "#5865F2";

/** The user's picture in the title bar; a picture that fails shows the initials instead. */
function MenuPicture({ user, initials, size }: { user: SessionUser | null; initials: string; size: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  const src = user ? pictureFor(user, "menu") : null;
  const box = { width: size, height: size };
  if (!src || failed === src) {
    return (
      <span
        data-testid="menu-initials"
        style={{ ...box, fontSize: Math.round(size * 0.4) }}
        className="flex shrink-0 items-center justify-center rounded-full bg-accent-blue-fill font-semibold text-white"
      >
        {initials}
      </span>
    );
  }
  return <img src={src} alt="" style={box} onError={() => setFailed(src)} className="shrink-0 rounded-full object-cover" />;
}

export function AccountMenu() {
  const sessionActive = useSessionStore((s) => s.sessionActive);
  const user = useSessionStore((s) => s.user);
  const profileUnavailable = useSessionStore((s) => s.profileUnavailable);
  const expiresAt = useSessionStore((s) => s.sessionExpiresAt);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  if (!sessionActive) return null;
  const shownUser = profileUnavailable ? null : user;
  const displayName = profileUnavailable ? "No disponible" : user?.name || "No disponible";
  const initials = menuInitials(displayName);
  const firstWord = profileUnavailable ? "—" : displayName.split(" ")[0];
  const linked = shownUser?.discordLinked === true;

  return (
    <div ref={root} className="relative" data-testid="account-menu">
      <button
        type="button"
        aria-expanded={open}
        aria-label="Cuenta Tessarond"
        onClick={() => setOpen((v) => !v)}
        className="flex h-6 items-center gap-1.5 rounded px-1.5 text-[11px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
      >
        <MenuPicture user={shownUser} initials={initials} size={20} />
        <span data-testid="account-menu-name" className="max-w-[90px] truncate">
          {firstWord}
        </span>
        <ChevronDown size={11} className={cx("transition-transform", open && "rotate-180")} />
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 top-7 z-[80] w-64 rounded-lg border border-bg-border bg-bg-secondary p-3 text-[12px] shadow-2xl shadow-black/60"
        >
          <div className="flex items-center gap-2.5">
            <span className="relative">
              <MenuPicture user={shownUser} initials={initials} size={36} />
              {linked && (
                <span
                  title="Discord enlazado"
                  style={{ backgroundColor: DISCORD }}
                  className="absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-bg-secondary"
                />
              )}
            </span>
            <div className="min-w-0">
              <p className="truncate font-medium text-text-primary">{displayName}</p>
              <p data-testid="account-menu-email" className="truncate text-[11px] text-text-secondary">
                {profileUnavailable ? "Perfil no disponible" : user?.email}
              </p>
            </div>
          </div>
          {expiresAt !== null && (
            <div className="mt-3 flex items-center gap-2 rounded bg-bg-tertiary px-2 py-1.5 text-[11px]">
              <ShieldCheck size={13} className="text-accent-green" />
              <span>
                <span className="block text-text-primary">Dispositivo verificado</span>
                <span className="block text-text-muted">Sesión hasta {expiryDate(expiresAt, "short")}</span>
              </span>
            </div>
          )}
          <div className="mt-3 space-y-1">
            {linked ? (
              <p style={{ color: DISCORD }} className="px-2 py-1 text-[11px]">
                Discord enlazado
              </p>
            ) : (
              <button
                type="button"
                onClick={() => {
                  openSite(PROFILE_URL);
                  setOpen(false);
                }}
                className="w-full rounded px-2 py-1 text-left text-[11px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
              >
                Conectar Discord
              </button>
            )}
            <button
              type="button"
              onClick={() => {
                void useSessionStore
                  .getState()
                  .logout()
                  .then(() => setOpen(false));
              }}
              className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-[11px] text-accent-red hover:bg-bg-hover"
            >
              <LogOut size={12} /> Cerrar sesión de Tessarond
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
