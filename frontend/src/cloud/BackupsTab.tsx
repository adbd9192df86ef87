import { useEffect, useRef, useState } from "react";
import { Archive, Download, Flag, Info, Loader2, SearchX } from "lucide-react";
import type { BackupItem } from "../lib/commands";
import { createRequestScope, type RequestScope } from "../lib/requestScope";
import { useCloudDataStore, useSessionStore } from "../lib/sessionStore";
import { toast, useToastStore } from "../lib/toastStore";
import { Button, CloseButton } from "../ui/Button";
import { Modal } from "../ui/Modal";
import { refreshCloudData } from "./CloudDatabasesTab";
import { backupName, errMessage, idText, errorDetail, formatDate, formatSize, isDownloadable } from "./shared/format";
import { CodeBoxes, EMPTY_CODE, EmptyState, NoServiceAccess, LoadingState, PlanPromotion, RefreshButton, SearchBox, StatusBadge, TabHeader } from "./shared/pieces";

type DownloadPhase = "idle" | "sending" | "code" | "downloading";

export function BackupsTab({ onOpenConfig }: { onOpenConfig?: () => void }) {
  const hasApiAccess = useCloudDataStore((s) => s.hasApiAccess);
  const loading = useCloudDataStore((s) => s.loading);
  const data = useCloudDataStore((s) => s.data);
  const user = useSessionStore((s) => s.user);
  const [search, setSearch] = useState("");
  const [detail, setDetail] = useState<BackupItem | null>(null);
  const [report, setReport] = useState<{ id: string; reason: string; sending: boolean } | null>(null);
  const [reported, setReported] = useState<ReadonlySet<string>>(new Set());
  const [download, setDownload] = useState<{ id: string; verificationId: string; emailHint: string } | null>(null);
  const [phase, setPhase] = useState<DownloadPhase>("idle");
  const [digits, setDigits] = useState<string[]>([...EMPTY_CODE]);
  const [codeError, setCodeError] = useState("");
  const [fetching, setFetching] = useState<string | null>(null);
  const inFlight = useRef(false);
  // What a confirmation reads: the state of the render that started it may be older.
  const current = useRef({ download, phase });
  useEffect(() => {
    current.current = { download, phase };
  });
  // Each opening of the download dialog and of the report dialog asks
  // through a scope of its own, closed with it: an answer that arrives after
  // the dialog was closed, or opened again for another backup, changes nothing.
  const downloadOpening = useRef<RequestScope<string> | null>(null);
  const reportOpening = useRef<RequestScope<string> | null>(null);
  useEffect(
    () => () => {
      downloadOpening.current?.close();
      reportOpening.current?.close();
    },
    [],
  );
  const reopen = (opening: typeof downloadOpening, id: string | null) => {
    opening.current?.close();
    opening.current = id === null ? null : createRequestScope(id);
    return opening.current;
  };

  if (!hasApiAccess) {
    return (
      <NoServiceAccess
        signedIn={Boolean(user)}
        hint="Ve a la pestaña Cuenta e inicia sesión para ver y descargar tus backups."
        action={onOpenConfig ? { label: "Ir a configuración", onClick: onOpenConfig } : undefined}
      />
    );
  }

  const all = data?.backups ?? [];
  const q = search.trim().toLowerCase();
  const shown = q
    ? all.filter((b) => backupName(b).toLowerCase().includes(q) || idText(b.id).includes(q))
    : all;
  const subtitle =
    loading && !data ? "Cargando…" : q ? `${shown.length} de ${all.length} backups` : `${shown.length} backups`;

  const closeDownload = () => {
    if (current.current.phase === "downloading") return;
    reopen(downloadOpening, null);
    setDownload(null);
    setPhase("idle");
  };

  const startDownload = async (id: string) => {
    if (!useCloudDataStore.getState().hasApiAccess) return;
    const request = reopen(downloadOpening, id)!.begin();
    setDigits([...EMPTY_CODE]);
    setCodeError("");
    setDownload({ id, verificationId: "", emailHint: "" });
    setPhase("sending");
    try {
      const challenge = await request.invoke("tessarond_download_request", { backupId: id });
      setDownload({ id, verificationId: challenge.verification_id, emailHint: challenge.email_hint ?? "" });
      setPhase("code");
    } catch (e) {
      setDownload(null);
      setPhase("idle");
      toast(errMessage(e), "error");
    }
  };

  const confirmDownload = async (typed: string) => {
    const code = typed.trim();
    const { download: d, phase: p } = current.current;
    if (!useCloudDataStore.getState().hasApiAccess || !d || !d.verificationId || code.length !== 6) return;
    if (inFlight.current || p === "downloading") return;
    const opening = downloadOpening.current;
    if (!opening || opening.key !== d.id) return;
    const request = opening.begin("confirm");
    inFlight.current = true;
    setCodeError("");
    setPhase("downloading");
    current.current = { download: d, phase: "downloading" };
    setFetching(d.id);
    try {
      // The file is saved whatever the dialog shows by then: its toast always comes.
      const path = await request.invokeToEnd("tessarond_download_confirm", {
        backupId: d.id,
        verificationId: d.verificationId,
        code,
      });
      if (request.current) {
        reopen(downloadOpening, null);
        setDownload(null);
        setPhase("idle");
        setDigits([...EMPTY_CODE]);
      }
      useToastStore.getState().addDownloadToast(path);
    } catch (e) {
      if (request.current) {
        setPhase("code");
        setCodeError(errMessage(e));
        setDigits([...EMPTY_CODE]);
      }
    } finally {
      inFlight.current = false;
      setFetching(null);
    }
  };

  const openReport = (id: string) => {
    reopen(reportOpening, id);
    setReport({ id, reason: "", sending: false });
  };
  const closeReport = () => {
    reopen(reportOpening, null);
    setReport(null);
  };

  const sendReport = async () => {
    if (!report || !useCloudDataStore.getState().hasApiAccess || !report.reason.trim()) return;
    const { id, reason } = report;
    const opening = reportOpening.current;
    if (!opening || opening.key !== id) return;
    const request = opening.begin();
    setReport({ ...report, sending: true });
    try {
      // A report sent is sent: its toast and mark stay even if the dialog was closed meanwhile.
      await request.invokeToEnd("tessarond_report_backup", { backupId: id, reason: reason.trim() });
      setReported((s) => new Set(s).add(id));
      if (request.current) closeReport();
      toast("Reporte enviado. Un administrador lo revisará pronto.", "success");
    } catch (e) {
      toast(errMessage(e), "error");
      if (request.current) setReport((r) => (r ? { ...r, sending: false } : r));
    }
  };

  let body;
  if (loading && !data) body = <LoadingState label="Cargando backups…" />;
  else if (data && all.length === 0) {
    const noPlan = data.plan !== null && !data.plan.has_active_plan;
    body = (
      <>
        <EmptyState
          icon={Archive}
          text="No se encontraron backups"
          hint={noPlan ? undefined : "Registra una base en Tessarond o espera a la próxima copia programada."}
        />
        {noPlan && <PlanPromotion />}
      </>
    );
  } else if (shown.length === 0 && all.length > 0)
    body = <EmptyState icon={SearchX} text="Sin resultados" hint={`No hay backups que coincidan con "${search}"`} />;
  else if (data)
    body = (
      <div className="overflow-x-auto rounded-lg border border-bg-border">
        <table className="w-full text-left text-[12px]">
          <thead className="bg-bg-secondary text-[11px] text-text-muted">
            <tr>
              {["Base de datos", "Fecha", "Tamaño", "Estado", "Tipo", "Acciones"].map((h) => (
                <th key={h} className="px-3 py-2 font-medium">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody className="divide-y divide-bg-border">
            {shown.map((b) => {
              const id = idText(b.id);
              const name = backupName(b) || "—";
              const canDownload = isDownloadable(b);
              const isReported = reported.has(id);
              return (
                <tr key={id} data-testid="backup-row" data-backup-id={id} className="hover:bg-bg-hover/50">
                  <td className="max-w-[220px] px-3 py-2">
                    <p className="truncate text-text-primary" title={name}>
                      {name}
                    </p>
                    {b.is_emergency === true && <p className="text-[10px] text-accent-orange">Emergencia</p>}
                  </td>
                  <td className="px-3 py-2 text-text-secondary">{b.created_at ? formatDate(b.created_at) : "—"}</td>
                  <td className="px-3 py-2 text-text-secondary">{formatSize(b.size)}</td>
                  <td className="px-3 py-2">
                    <StatusBadge status={b.status} />
                  </td>
                  <td className="px-3 py-2 text-text-secondary">{b.type || b.backup_type || "—"}</td>
                  <td className="px-3 py-2">
                    <div className="flex items-center gap-1">
                      <button
                        type="button"
                        title="Descargar"
                        aria-label="Descargar"
                        disabled={!canDownload || fetching === id}
                        onClick={() => void startDownload(id)}
                        className="rounded p-1 text-accent-blue hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-30"
                      >
                        {fetching === id ? <Loader2 size={13} className="animate-spin" /> : <Download size={13} />}
                      </button>
                      <button
                        type="button"
                        title="Información"
                        aria-label="Info"
                        onClick={() => setDetail(b)}
                        className="rounded p-1 text-text-secondary hover:bg-bg-hover"
                      >
                        <Info size={13} />
                      </button>
                      <button
                        type="button"
                        title="Reportar error"
                        disabled={isReported}
                        onClick={() => openReport(id)}
                        className="flex items-center gap-1 rounded px-1.5 py-1 text-[11px] text-text-secondary hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-50"
                      >
                        <Flag size={12} />
                        {isReported ? "Reportado" : "Reportar"}
                      </button>
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    );

  return (
    <div className="mx-auto w-full max-w-5xl space-y-4 p-6">
      <TabHeader
        icon={Archive}
        title="Mis backups"
        subtitle={subtitle}
        actions={
          <>
            {all.length > 0 && (
              <SearchBox value={search} onChange={setSearch} placeholder="Buscar base de datos…" className="hidden w-56 min-[700px]:flex" />
            )}
            <RefreshButton loading={loading} onClick={refreshCloudData} />
          </>
        }
      />
      {all.length > 0 && (
        <SearchBox value={search} onChange={setSearch} placeholder="Buscar base de datos…" className="min-[700px]:hidden" />
      )}
      {body}

      {detail && <BackupDetail backup={detail} onClose={() => setDetail(null)} />}

      <Modal
        open={download !== null && phase !== "idle"}
        onClose={closeDownload}
        labelledBy="download-title"
        layer="dialog"
        box="plain"
        className="w-[420px] max-w-[calc(100vw-32px)]"
      >
        <h2 id="download-title" className="mb-3 text-[14px] font-semibold text-text-primary">
          Verificar descarga — backup #{download?.id}
        </h2>
        <div data-testid="download-phase" data-phase={phase} className="text-[12px] text-text-secondary">
          {phase === "sending" && (
            <p className="flex items-center gap-2 py-4">
              <Loader2 size={14} className="animate-spin" /> Enviando código a tu email…
            </p>
          )}
          {phase === "code" && (
            <div className="space-y-3">
              <p>
                Hemos enviado un código de 6 dígitos
                {download?.emailHint ? ` a ${download.emailHint}` : " a tu correo"}. Introdúcelo para autorizar la descarga.
              </p>
              <CodeBoxes
                digits={digits}
                onChange={(next) => {
                  setDigits(next);
                  setCodeError("");
                }}
                onComplete={(code) => void confirmDownload(code)}
                autoFocus
              />
              {codeError && (
                <p data-testid="download-error" className="text-accent-red">
                  {codeError}
                </p>
              )}
              <div className="flex justify-end gap-2">
                <Button variant="secondary" onClick={closeDownload}>
                  Cancelar
                </Button>
                <Button
                  variant="primary"
                  disabled={!/^\d{6}$/.test(digits.join(""))}
                  onClick={() => void confirmDownload(digits.join(""))}
                >
                  Verificar y descargar
                </Button>
              </div>
            </div>
          )}
          {phase === "downloading" && (
            <p className="flex items-center gap-2 py-4">
              <Loader2 size={14} className="animate-spin" /> Descargando backup… (puede tardar unos minutos)
            </p>
          )}
        </div>
      </Modal>

      <Modal
        open={report !== null}
        onClose={closeReport}
        labelledBy="report-title"
        layer="dialog"
        box="plain"
        className="w-[420px] max-w-[calc(100vw-32px)]"
      >
        <h2 id="report-title" className="text-[14px] font-semibold text-text-primary">
          Reportar error en backup #{report?.id}
        </h2>
        <p className="mb-2 mt-1 text-[12px] text-text-secondary">Describe el problema encontrado con este backup.</p>
        <textarea
          rows={4}
          value={report?.reason ?? ""}
          onChange={(e) => setReport((r) => (r ? { ...r, reason: e.target.value } : r))}
          placeholder="Ej: faltan tablas, error al restaurar..."
          className="w-full resize-none rounded border border-bg-border bg-bg-tertiary p-2 text-[12px] text-text-primary outline-none placeholder:text-text-muted focus:border-accent-blue"
        />
        <div className="mt-3 flex justify-end gap-2">
          <Button variant="secondary" onClick={closeReport}>
            Cancelar
          </Button>
          <Button
            variant="primary"
            disabled={!report || report.sending || !report.reason.trim()}
            onClick={() => void sendReport()}
          >
            {report?.sending ? "Enviando…" : "Enviar reporte"}
          </Button>
        </div>
      </Modal>
    </div>
  );
}

function DetailBox({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="rounded border border-bg-border bg-bg-tertiary p-2">
      <p className="text-[10px] uppercase tracking-wide text-text-muted">{label}</p>
      <div className="mt-0.5 break-words text-[12px] text-text-primary">{children}</div>
    </div>
  );
}

function BackupDetail({ backup, onClose }: { backup: BackupItem; onClose: () => void }) {
  const id = idText(backup.id);
  const detail = errorDetail(backup.error_message, backup.status);
  const emergency = backup.is_emergency === true;
  return (
    <Modal open onClose={onClose} labelledBy="backup-detail-title" layer="dialog" box="plain" className="w-[460px] max-w-[calc(100vw-32px)]">
      <div className="mb-3 flex items-center justify-between">
        <h2 id="backup-detail-title" className="text-[14px] font-semibold text-text-primary">
          Backup #{id}
        </h2>
        <CloseButton size="plain" onClick={onClose} />
      </div>
      <div data-testid="backup-detail" className="space-y-3 text-[12px] text-text-secondary">
        <p className="flex items-center gap-2">
          Estado <StatusBadge status={backup.status} />
        </p>
        <p className="flex gap-1.5">
          {emergency && <span className="rounded-full bg-accent-orange/15 px-2 py-0.5 text-[10px] text-accent-orange">Emergencia</span>}
          <span className="rounded-full bg-accent-green/15 px-2 py-0.5 text-[10px] text-accent-green">Cifrado E2EE</span>
        </p>
        <div className="grid grid-cols-2 gap-2">
          <DetailBox label="Base de datos">{backupName(backup) || "—"}</DetailBox>
          <DetailBox label="Tamaño">{formatSize(backup.size)}</DetailBox>
          <DetailBox label="Fecha">{backup.created_at ? formatDate(backup.created_at) : "—"}</DetailBox>
          <DetailBox label="Tipo">
            <span data-testid="detail-type">{backup.backup_type || backup.type || "scheduled"}</span>
          </DetailBox>
        </div>
        {detail && (
          <DetailBox label="Detalle">
            <span data-testid="detail-error">{detail}</span>
          </DetailBox>
        )}
        <ul className="space-y-0.5 text-[11px] text-text-muted">
          <li>• Backup protegido con cifrado ZEP de extremo a extremo</li>
          <li>• Solo tú tienes acceso a los datos de este backup</li>
          {emergency && <li>• Procesado como copia de emergencia</li>}
        </ul>
      </div>
    </Modal>
  );
}
