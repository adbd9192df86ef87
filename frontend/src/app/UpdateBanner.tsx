import { useEffect, useState } from "react";
import { Download, Loader2, X } from "lucide-react";
import { in_shell, openExternal, relaunch, updater } from "../lib/bridge";
import type { UpdateInfo } from "../lib/commands";
import { createRequestScope } from "../lib/requestScope";
import { useToastStore } from "../lib/toastStore";

// The maker's web site, a setting of the build (see vite.config.ts).
const SITE = (import.meta.env.VITE_TESSAROND_SITE as string | undefined) ?? "https://tessarond.example";
export const FALLBACK_DOWNLOAD = `${SITE}/api/download/windows`;

const snoozeKey = (v: string) => `tessarond-update-snooze-${v}`;
const dismissKey = (v: string) => `tessarond-update-dismiss-${v}`;

let checkedThisLoad = false;
// Asked once per page load, for the whole page: nothing overtakes it.
const pageLoad = createRequestScope();

export function UpdateBanner() {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [hidden, setHidden] = useState(false);
  const [installing, setInstalling] = useState(false);
  const addToast = useToastStore((s) => s.addToast);

  useEffect(() => {
    if (!in_shell || checkedThisLoad) return;
    checkedThisLoad = true;
    pageLoad.begin().invoke("tessarond_check_update").then(
      (answer) => {
        if (!answer || answer.update_available !== true) return;
        const v = answer.latest_version;
        try {
          localStorage.removeItem(dismissKey(v));
        } catch {
          // Storage unavailable: nothing to clean up.
        }
        let snoozed: boolean;
        try {
          snoozed = sessionStorage.getItem(snoozeKey(v)) !== null;
        } catch {
          snoozed = false;
        }
        if (snoozed) setHidden(true);
        setInfo(answer);
      },
      () => {
        // No notice when the check fails.
      },
    );
  }, []);

  if (!in_shell || !info || !info.update_available || hidden) return null;

  const openDownload = () => {
    openExternal(info.download_url ?? FALLBACK_DOWNLOAD).catch((e) => console.error("shell open:", e));
  };

  const snooze = () => {
    try {
      sessionStorage.setItem(snoozeKey(info.latest_version), "1");
    } catch {
      // Hidden for this page load at least.
    }
    setHidden(true);
  };

  const installNow = async () => {
    setInstalling(true);
    try {
      const update = await updater.check();
      if (update) {
        await updater.downloadAndInstall();
        await relaunch();
      } else {
        addToast("No se pudo iniciar la actualización automática. Abriendo descarga…", "info");
        openDownload();
      }
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      addToast(`Actualización: ${message}. Prueba descargar desde la web.`, "error");
      openDownload();
    } finally {
      setInstalling(false);
    }
  };

  return (
    <div
      role="status"
      aria-live="polite"
      className="app-window-no-drag flex h-8 shrink-0 items-center gap-2 border-b border-accent-blue/40 bg-gradient-to-r from-accent-blue/15 to-bg-primary px-3 text-[12px]"
    >
      <Download size={14} className="shrink-0 text-accent-blue" />
      <p className="min-w-0 flex-1 truncate">
        Nueva versión disponible: v{info.latest_version}
        <span className="text-text-secondary">
          {" "}
          (tienes v{info.current_version}){info.notes ? ` — ${info.notes}` : ""}
        </span>
      </p>
      <button
        type="button"
        disabled={installing}
        onClick={() => void installNow()}
        className="flex items-center gap-1.5 rounded bg-accent-blue-fill px-2.5 py-1 text-[11px] font-medium text-white hover:bg-accent-blue-fill/90 disabled:opacity-60"
      >
        {installing && <Loader2 size={12} className="animate-spin" />}
        {installing ? "Instalando…" : "Instalar ahora"}
      </button>
      {!info.mandatory && (
        <>
          <button
            type="button"
            title="Oculta hasta que cierres la app; al volver a abrirla te lo recordamos"
            onClick={snooze}
            className="rounded px-2.5 py-1 text-[11px] text-text-secondary hover:bg-bg-hover hover:text-text-primary"
          >
            Más tarde
          </button>
          <button
            type="button"
            aria-label="Ocultar hasta el próximo arranque"
            title="Ocultar hasta el próximo arranque"
            onClick={snooze}
            className="rounded p-1 text-text-muted hover:bg-bg-hover hover:text-text-primary"
          >
            <X size={13} />
          </button>
        </>
      )}
    </div>
  );
}
