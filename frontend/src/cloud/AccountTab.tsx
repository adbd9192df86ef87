import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { AlertCircle, Download, ExternalLink, Eye, EyeOff, Loader2, LogOut, UserRound } from "lucide-react";
import type { DesktopLoginStart } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { useRequestScope } from "../lib/requestScope";
import { useSessionStore, type SessionUser } from "../lib/sessionStore";
import { toast } from "../lib/toastStore";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Modal";
import { TextField } from "../ui/TextField";
import { DeviceVerificationDialog } from "./DeviceVerificationDialog";
import { expiryDate } from "./shared/dates";
import { errMessage, pictureFor } from "./shared/format";
import { openSite } from "./shared/pieces";
import { PROFILE_URL, SITE_HOST } from "./shared/site";

export function AccountTab() {
  const initialized = useSessionStore((s) => s.initialized);
  const sessionActive = useSessionStore((s) => s.sessionActive);
  const user = useSessionStore((s) => s.user);
  const connections = useConnectionStore((s) => s.connections);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const [start, setStart] = useState<DesktopLoginStart | null>(null);
  const [askPassword, setAskPassword] = useState(false);

  // A sign-in answered after the tab was left, or after a newer one, starts no verification.
  const scope = useRequestScope();
  const signIn = async (address: string, pass: string, inline: boolean) => {
    const request = scope.begin("sign-in");
    setSending(true);
    setError("");
    try {
      setStart(await request.invoke("tessarond_desktop_initiate", { email: address.trim(), password: pass }));
    } catch (e) {
      if (inline) setError(errMessage(e));
      else toast(errMessage(e), "error");
    } finally {
      setSending(false);
    }
  };

  const ready = email.trim() !== "" && password.trim() !== "";
  // A second Enter while the first is on its way would send a second code.
  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" || sending || !ready) return;
    e.preventDefault();
    void signIn(email, password, true);
  };

  const logout = async () => {
    await useSessionStore.getState().logout();
    setPassword("");
    setStart(null);
    toast("Sesión cerrada", "info");
  };

  let body;
  if (!initialized) {
    body = (
      <p className="flex items-center justify-center gap-2 py-10 text-[12px] text-text-secondary">
        <Loader2 size={14} className="animate-spin" /> Cargando sesión...
      </p>
    );
  } else if (!sessionActive) {
    body = (
      <form
        data-testid="sign-in-form"
        className="space-y-3"
        onSubmit={(e) => {
          e.preventDefault();
        }}
      >
        <div>
          <h2 className="text-[15px] font-semibold text-text-primary">Cuenta Tessarond</h2>
          <p className="text-[12px] text-text-secondary">Inicia sesión para importar tus bases de datos y verificar este equipo.</p>
        </div>
        <label className="block space-y-1">
          <span className="text-[11px] text-text-secondary">Correo</span>
          <TextField type="email" value={email} onChange={setEmail} onKeyDown={onEnter} placeholder="tu@email.com" />
        </label>
        <label className="block space-y-1">
          <span className="text-[11px] text-text-secondary">Contraseña</span>
          <span className="relative flex items-center">
            <TextField
              type={showPassword ? "text" : "password"}
              value={password}
              onChange={setPassword}
              onKeyDown={onEnter}
              placeholder="••••••••"
              className="pr-8"
            />
            <button
              type="button"
              aria-label={showPassword ? "Ocultar contraseña" : "Mostrar contraseña"}
              title={showPassword ? "Ocultar contraseña" : "Mostrar contraseña"}
              onClick={() => setShowPassword((v) => !v)}
              className="absolute right-2 text-text-muted hover:text-text-primary"
            >
              {showPassword ? <EyeOff size={13} /> : <Eye size={13} />}
            </button>
          </span>
        </label>
        {error && (
          <p data-testid="sign-in-error" className="flex items-start gap-2 rounded border border-accent-red/40 bg-accent-red/10 p-2 text-[12px] text-accent-red">
            <AlertCircle size={13} className="mt-0.5 shrink-0" />
            <span className="whitespace-pre-wrap">{error}</span>
          </p>
        )}
        <Button
          variant="primary"
          className="w-full justify-center"
          busy={sending ? true : undefined}
          disabled={sending || !ready}
          onClick={() => void signIn(email, password, true)}
        >
          {sending ? "Enviando código..." : "Continuar"}
        </Button>
        <p className="text-[11px] text-text-muted">
          Recibirás un código de 6 dígitos por correo. La sesión dura 30 días en este equipo.
        </p>
      </form>
    );
  } else {
    body = <AccountCard onImport={() => setAskPassword(true)} onLogout={() => void logout()} />;
  }

  return (
    <div className="mx-auto w-full max-w-md p-6">
      {body}
      {askPassword && user && (
        <PasswordDialog
          email={user.email}
          onCancel={() => setAskPassword(false)}
          onConfirm={(pass) => {
            setPassword(pass);
            setAskPassword(false);
            void signIn(user.email, pass, false);
          }}
        />
      )}
      {start && (
        <DeviceVerificationDialog
          verificationId={start.verification_id}
          email={user ? user.email : email}
          password={password}
          userId={start.user_id}
          userEmail={start.user_email}
          userName={start.user_name}
          userAvatar={start.user_avatar}
          discordAvatar={start.discord_avatar}
          discordLinked={start.discord_linked}
          existingConnections={connections}
          onClose={() => setStart(null)}
          onSuccess={(imported) => {
            setPassword("");
            setStart(null);
            if (imported) toast("Bases de datos importadas", "success");
          }}
        />
      )}
    </div>
  );
}

function CardPicture({ user }: { user: SessionUser | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  const src = user ? pictureFor(user, "card") : null;
  if (!src || failed === src) {
    return (
      <span data-testid="card-person" className="flex h-16 w-16 items-center justify-center rounded-full bg-bg-hover text-text-muted">
        <UserRound size={28} />
      </span>
    );
  }
  return <img src={src} alt="" onError={() => setFailed(src)} className="h-16 w-16 rounded-full object-cover" />;
}

function AccountCard({ onImport, onLogout }: { onImport: () => void; onLogout: () => void }) {
  const user = useSessionStore((s) => s.user);
  const profileUnavailable = useSessionStore((s) => s.profileUnavailable);
  const expiresAt = useSessionStore((s) => s.sessionExpiresAt);
  const name = profileUnavailable || !user ? "No disponible" : user.name;
  return (
    <div data-testid="account-card" className="space-y-4">
      <div className="flex items-center gap-3 rounded-lg border border-bg-border bg-bg-secondary p-4">
        <CardPicture user={profileUnavailable ? null : user} />
        <div className="min-w-0 flex-1 text-[12px]">
          <p data-testid="account-name" className="truncate text-[14px] font-semibold text-text-primary">
            {name}
          </p>
          {profileUnavailable ? (
            <p className="text-accent-yellow">
              No se pudo cargar el perfil desde {SITE_HOST}. Comprueba tu conexión o vuelve a iniciar sesión.
            </p>
          ) : (
            <p className="truncate text-text-secondary">{user?.email}</p>
          )}
          {user?.discordLinked && <p className="text-[#5865F2]">Discord vinculado</p>}
          {expiresAt !== null && (
            <p className="text-text-muted">Sesión activa hasta {expiryDate(expiresAt, "long")}</p>
          )}
        </div>
      </div>
      <div className="space-y-2">
        <p className="text-[11px] font-medium uppercase tracking-wide text-text-muted">Cuenta</p>
        <button
          type="button"
          disabled={!user}
          onClick={onImport}
          className="flex w-full items-center gap-3 rounded border border-bg-border p-3 text-left hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-50"
        >
          <Download size={15} className="text-accent-blue" />
          <span>
            <span className="block text-[12px] text-text-primary">Importar bases de datos</span>
            <span className="block text-[11px] text-text-secondary">
              {user ? "Sincronizar conexiones desde Tessarond" : "Disponible cuando el perfil esté cargado"}
            </span>
          </span>
        </button>
        <button
          type="button"
          onClick={() => openSite(PROFILE_URL)}
          className="flex w-full items-center gap-3 rounded border border-bg-border p-3 text-left hover:bg-bg-hover"
        >
          <ExternalLink size={15} className="text-accent-blue" />
          <span>
            <span className="block text-[12px] text-text-primary">Perfil en {SITE_HOST}</span>
            <span className="block text-[11px] text-text-secondary">Avatar, contraseña, Discord</span>
          </span>
        </button>
        <Button variant="secondary" icon={LogOut} onClick={onLogout} className="w-full justify-center">
          Cerrar sesión
        </Button>
      </div>
    </div>
  );
}

function PasswordDialog({
  email,
  onCancel,
  onConfirm,
}: {
  email: string;
  onCancel: () => void;
  onConfirm: (password: string) => void;
}) {
  const [value, setValue] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <Modal open onClose={onCancel} labelledBy="reimport-title" layer="dialog" box="plain" className="w-[360px] max-w-[calc(100vw-32px)]">
      <h2 id="reimport-title" className="text-[14px] font-semibold text-text-primary">
        Confirmar contraseña
      </h2>
      <p className="mb-3 mt-1 text-[12px] text-text-secondary">Contraseña de {email} para importar de nuevo.</p>
      <TextField
        ref={field}
        type="password"
        value={value}
        onChange={setValue}
        onKeyDown={(e) => {
          if (e.key === "Enter" && value) onConfirm(value);
        }}
      />
      <div className="mt-4 flex justify-end gap-2">
        <Button variant="secondary" onClick={onCancel}>
          Cancelar
        </Button>
        <Button variant="primary" disabled={!value} onClick={() => onConfirm(value)}>
          Continuar
        </Button>
      </div>
    </Modal>
  );
}
