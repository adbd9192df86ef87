import { useEffect, useEffectEvent, useRef, useState } from "react";
import { Check, CheckCircle2, Eye, EyeOff, Loader2, Wand2, XCircle } from "lucide-react";
import type { CreatedBackupAccount, SaveDatabasePayload } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import { engine_icon, engine_label, engine_of, type Engine } from "../lib/engines";
import { useRequestScope } from "../lib/requestScope";
import { toast } from "../lib/toastStore";
import { Button, CloseButton } from "../ui/Button";
import { cx } from "../ui/cx";
import { Modal } from "../ui/Modal";
import { TextField } from "../ui/TextField";
import { errMessage, wizardPort, withoutTag } from "./shared/format";
import { LoadingState } from "./shared/pieces";
import { SITE_HOST } from "./shared/site";

export type WizardMode = "create" | "edit";
type Step = "server" | "backup" | "cloud";

interface Form {
  name: string;
  dbHost: string;
  dbPort: string;
  adminUser: string;
  adminPassword: string;
  dbName: string;
  backupUser: string;
  backupPassword: string;
  backupHost: string;
  backupSchedule: string;
}

const DEFAULT_FORM: Form = {
  name: "",
  dbHost: "127.0.0.1",
  dbPort: "3306",
  adminUser: "root",
  adminPassword: "",
  dbName: "",
  backupUser: "",
  backupPassword: "",
  backupHost: "%",
  backupSchedule: "03:00",
};

export const BAD_PORT = "Puerto no válido (1–65535)";

const NOT_BUSY = { loading: false, connecting: false, creating: false, testing: false, saving: false };

/** What an account creation that ended after its wizard was closed left on the server, which no wizard will use. */
export function leftOnServer({ backup_user, backup_host, created }: CreatedBackupAccount): string {
  const account = `${backup_user}@${backup_host}`;
  return created
    ? `El asistente se cerró: el usuario de backup ${account} quedó creado en MySQL y no se usará; bórralo desde «Usuarios MySQL» si no lo necesitas`
    : `El asistente se cerró: la contraseña del usuario ${account} cambió en MySQL`;
}

export interface DatabaseWizardProps {
  open: boolean;
  onClose: () => void;
  mode: WizardMode;
  databaseId: string | null;
  onSaved: () => void;
}

export function DatabaseWizard({ open, onClose, mode, databaseId, onSaved }: DatabaseWizardProps) {
  const connections = useConnectionStore((s) => s.connections);
  const [form, setForm] = useState<Form>(DEFAULT_FORM);
  const [step, setStep] = useState<Step>("server");
  const [chosen, setChosen] = useState("");
  const [serverConnected, setServerConnected] = useState(false);
  const [accountCreated, setAccountCreated] = useState(false);
  const [databases, setDatabases] = useState<string[]>([]);
  const [dbType, setDbType] = useState<Engine>("mysql");
  const [localConnection, setLocalConnection] = useState(true);
  const [testResult, setTestResult] = useState<"ok" | "fail" | null>(null);
  const [busy, setBusy] = useState(NOT_BUSY);
  // The registration this opening uploaded: a retry after a failed local
  // save repeats only that save (the service's answer carries no id, so a
  // second upload in create mode would register the database twice).
  const [uploaded, setUploaded] = useState<SaveDatabasePayload | null>(null);
  const wasOpen = useRef(false);
  const edit = mode === "edit" && databaseId !== null;
  // Each opening asks through a scope of its own: an answer that arrives
  // after the dialog closed (or was opened again, for another database)
  // changes nothing in it. Connecting, creating the account, testing and
  // uploading run on to their end and still show their toast.
  const scope = useRequestScope(open ? `${mode}\u0000${databaseId ?? ""}` : null);

  const setBusyFlag = (flag: keyof typeof busy, on: boolean) => setBusy((b) => ({ ...b, [flag]: on }));
  const patch = (p: Partial<Form>) => setForm((f) => ({ ...f, ...p }));

  const loadRegistration = async (id: string) => {
    const request = scope.begin("load");
    setBusyFlag("loading", true);
    try {
      const c = await request.invoke("tessarond_import_database", { databaseId: id });
      setDbType(engine_of(c.db_type));
      setForm({
        ...DEFAULT_FORM,
        name: c.name,
        dbHost: c.host,
        dbPort: String(c.port),
        adminUser: "",
        adminPassword: "",
        dbName: c.database ?? "",
        backupUser: c.user,
        backupPassword: c.password,
      });
      setServerConnected(true);
      setAccountCreated(true);
    } catch (e) {
      toast(errMessage(e), "error");
      onClose();
    } finally {
      setBusyFlag("loading", false);
    }
  };

  const onOpened = useEffectEvent(() => {
    setTestResult(null);
    setBusy(NOT_BUSY);
    setUploaded(null);
    if (mode === "edit" && databaseId !== null) {
      setStep("cloud");
      void loadRegistration(databaseId);
    } else {
      setForm(DEFAULT_FORM);
      setChosen("");
      setStep("server");
      setServerConnected(false);
      setAccountCreated(false);
      setDatabases([]);
      setDbType("mysql");
    }
  });

  useEffect(() => {
    if (open) {
      useConnectionStore
        .getState()
        .loadConnections()
        .catch(() => {});
      if (!wasOpen.current) onOpened();
    }
    wasOpen.current = open;
  }, [open]);

  // What the user types into the server's or the account's fields makes an
  // earlier connection or created account stale.
  // A connection or an account creation under way is overtaken the same way.
  const editServer = (p: Partial<Form>) => {
    patch(p);
    if (!edit) {
      scope.begin("connect");
      scope.begin("create");
      setServerConnected(false);
      setAccountCreated(false);
    }
  };
  const editAccount = (p: Partial<Form>) => {
    patch(p);
    if (!edit) {
      scope.begin("create");
      setAccountCreated(false);
    }
  };

  const port = (): number | null => {
    const p = wizardPort(form.dbPort);
    if (p === null) toast(BAD_PORT, "error");
    return p;
  };

  const chooseConnection = async (id: string) => {
    setChosen(id);
    const request = scope.begin("choose");
    if (!id) return;
    try {
      const c = await request.invoke("get_connection_credentials", { id });
      setForm((f) => ({
        ...f,
        name: withoutTag(c.name),
        dbHost: c.host,
        dbPort: String(c.port),
        adminUser: c.user,
        adminPassword: c.password,
        dbName: c.database?.trim() ? c.database.trim() : f.dbName,
      }));
      scope.begin("connect");
      scope.begin("create");
      setServerConnected(false);
      setAccountCreated(false);
    } catch (e) {
      toast(errMessage(e), "error");
    }
  };

  const connect = async () => {
    if (!form.dbHost || !form.adminUser || !form.adminPassword) {
      toast("Indica host, usuario administrador y contraseña", "error");
      return;
    }
    const p = port();
    if (p === null) return;
    const request = scope.begin("connect");
    setServerConnected(false);
    setBusyFlag("connecting", true);
    try {
      const answer = await request.invokeToEnd("tessarond_connect_server", {
        input: { host: form.dbHost, port: p, admin_user: form.adminUser, admin_password: form.adminPassword },
      });
      const list = answer.databases ?? [];
      if (request.current) {
        setDatabases(list);
        setServerConnected(true);
        setForm((f) => ({
          ...f,
          dbName: list.length === 1 ? list[0]! : !f.dbName && list.length > 0 ? list[0]! : f.dbName,
        }));
      }
      toast(`Servidor conectado · ${list.length} bases encontradas`, "success");
    } catch (e) {
      toast(errMessage(e), "error");
    } finally {
      if (scope.open) setBusyFlag("connecting", false);
    }
  };

  const suggest = async () => {
    const request = scope.begin("suggest");
    try {
      const s = await request.invoke("tessarond_suggest_backup_credentials");
      setForm((f) => ({ ...f, backupUser: s.backup_user, backupPassword: s.backup_password, backupHost: s.backup_host || "%" }));
      scope.begin("create");
      setAccountCreated(false);
    } catch {
      // The user can type the account instead.
    }
  };

  const toBackupStep = () => {
    if (!serverConnected) return toast("Conecta al servidor antes de continuar", "error");
    if (!form.dbName.trim()) return toast("Selecciona la base de datos", "error");
    setStep("backup");
    if (!form.backupUser) void suggest();
  };

  const createAccount = async () => {
    if (!serverConnected) return toast("Conecta primero al servidor", "error");
    if (!form.dbName.trim()) return toast("Selecciona la base de datos a respaldar", "error");
    if (!form.backupUser.trim() || form.backupPassword.length < 8) {
      return toast("Usuario y contraseña de backup obligatorios (mín. 8 caracteres)", "error");
    }
    const p = port();
    if (p === null) return;
    const request = scope.begin("create");
    setBusyFlag("creating", true);
    try {
      const account = await request.invokeToEnd("tessarond_create_backup_user", {
        input: {
          host: form.dbHost,
          port: p,
          admin_user: form.adminUser,
          admin_password: form.adminPassword,
          database: form.dbName.trim(),
          backup_user: form.backupUser.trim(),
          backup_password: form.backupPassword,
          backup_host: form.backupHost.trim() || "%",
        },
      });
      if (request.current) setAccountCreated(true);
      // Closed (or opened again) meanwhile, the wizard will not use the
      // account, whose password nobody saw: the user is told what stays.
      if (scope.open) toast("Usuario de backup creado en MySQL", "success");
      else toast(leftOnServer(account), "info");
    } catch (e) {
      toast(errMessage(e), "error");
    } finally {
      if (scope.open) setBusyFlag("creating", false);
    }
  };

  const toCloudStep = () => {
    if (!accountCreated) return toast("Crea el usuario de backup (obligatorio por seguridad)", "error");
    setStep("cloud");
  };

  const sentType = edit ? dbType : "mysql";

  const testRemote = async () => {
    if (!form.backupUser || !form.backupPassword || !form.dbName) {
      return toast("Completa usuario de backup, contraseña y base de datos", "error");
    }
    const p = port();
    if (p === null) return;
    const request = scope.begin("test");
    setTestResult(null);
    setBusyFlag("testing", true);
    try {
      const answer = await request.invokeToEnd("tessarond_test_remote_database", {
        dbType: sentType,
        dbHost: form.dbHost,
        dbPort: p,
        dbUser: form.backupUser,
        dbPassword: form.backupPassword,
        dbName: form.dbName,
      });
      if (request.current) setTestResult("ok");
      toast(answer, "success");
    } catch (e) {
      if (request.current) setTestResult("fail");
      toast(errMessage(e), "error");
    } finally {
      if (scope.open) setBusyFlag("testing", false);
    }
  };

  const upload = async () => {
    if (!form.name.trim() || !form.dbHost || !form.backupUser || !form.backupPassword || !form.dbName) {
      return toast("Completa todos los campos obligatorios", "error");
    }
    if (!edit && !accountCreated) return toast("Crea el usuario de backup antes de subir la configuración", "error");
    const p = port();
    if (p === null) return;
    const request = scope.begin("save");
    setBusyFlag("saving", true);
    // What the user asked for is done to its end, also when the dialog is
    // closed meanwhile: the registration, then the local connection ticked.
    const withLocal = localConnection;
    let payload = uploaded;
    let registered = payload !== null;
    try {
      if (payload === null) {
        payload = {
          database_id: edit ? databaseId : null,
          name: form.name.trim(),
          db_type: sentType,
          db_host: form.dbHost,
          db_port: p,
          db_user: form.backupUser,
          db_password: form.backupPassword,
          db_name: form.dbName,
          backup_schedule: form.backupSchedule,
        };
        const answer = await request.invokeToEnd("tessarond_save_database", { payload });
        registered = true;
        toast(answer, "success");
        if (request.current) setUploaded(payload);
      }
      if (withLocal) {
        await useConnectionStore.getState().saveConnection({
          name: `[TS] ${payload.name}`,
          host: payload.db_host,
          port: payload.db_port,
          user: payload.db_user,
          password: payload.db_password,
          database: payload.db_name,
          db_type: payload.db_type,
          color: "green",
        });
      }
      if (!request.current) return;
      onSaved();
      onClose();
    } catch (e) {
      toast(errMessage(e), "error");
    } finally {
      // The service's list changed whether or not this opening is still shown.
      if (registered && !request.current) onSaved();
      if (scope.open) setBusyFlag("saving", false);
    }
  };

  const testButton = (label: string, asLink: boolean) => (
    <button
      type="button"
      disabled={busy.testing}
      onClick={() => void testRemote()}
      className={cx(
        "flex items-center gap-1.5 text-[12px] disabled:opacity-50",
        asLink ? "text-accent-blue hover:underline" : "rounded border border-bg-border px-3 py-1.5 text-text-primary hover:bg-bg-hover",
      )}
    >
      {busy.testing ? (
        <Loader2 size={12} className="animate-spin" />
      ) : testResult === "ok" ? (
        <CheckCircle2 size={12} data-testid="test-ok" className="text-accent-green" />
      ) : testResult === "fail" ? (
        <XCircle size={12} data-testid="test-fail" className="text-accent-red" />
      ) : null}
      {label}
    </button>
  );

  const localCheck = (label: string) => (
    <label className="flex items-center gap-2 text-[12px] text-text-secondary">
      <input type="checkbox" checked={localConnection} onChange={(e) => setLocalConnection(e.target.checked)} />
      {label}
    </label>
  );

  const steps: ReadonlyArray<[Step, string]> = [
    ["server", "Servidor"],
    ["backup", "Usuario backup"],
    ["cloud", "Tessarond"],
  ];
  const stepIndex = steps.findIndex(([s]) => s === step);

  return (
    <Modal open={open} onClose={onClose} labelledBy="wizard-title" layer="dialog" box="sections" className="max-h-[90vh] w-[520px] max-w-[calc(100vw-32px)]">
      <div className="flex items-start justify-between border-b border-bg-border px-5 py-3">
        <div>
          <h2 id="wizard-title" className="text-[14px] font-semibold text-text-primary">
            {edit ? "Configurar base de datos" : "Registrar base de datos"}
          </h2>
          <p className="text-[11px] text-text-secondary">
            {edit
              ? "Actualiza la configuración en Tessarond."
              : "Conecta tu servidor, crea un usuario seguro para backups y súbelo a Tessarond."}
          </p>
        </div>
        <CloseButton size="section" onClick={onClose} />
      </div>
      {!edit && (
        <ol data-testid="wizard-steps" className="flex gap-3 border-b border-bg-border px-5 py-2 text-[11px]">
          {steps.map(([s, label], i) => (
            <li key={s} className={cx("flex items-center gap-1.5", i <= stepIndex ? "text-accent-blue" : "text-text-muted")}>
              <span
                className={cx(
                  "flex h-4 w-4 items-center justify-center rounded-full text-[10px]",
                  i <= stepIndex ? "bg-accent-blue-fill text-white" : "bg-bg-hover",
                )}
              >
                {i < stepIndex ? <Check size={10} /> : i + 1}
              </span>
              <span className={cx(i === stepIndex && "font-semibold text-text-primary")}>{label}</span>
            </li>
          ))}
        </ol>
      )}
      <div className="min-h-0 flex-1 space-y-3 overflow-auto px-5 py-4" data-testid="wizard-body" data-step={edit ? "edit" : step}>
        {edit && busy.loading && <LoadingState label="Cargando…" />}
        {edit && !busy.loading && (
          <>
            <div className="rounded-lg border border-bg-border bg-bg-tertiary p-3">
              <p className="text-[10px] uppercase tracking-wide text-text-muted">Base de datos</p>
              <p className="mt-0.5 flex items-center gap-2 text-[13px] text-text-primary">
                {form.name || "—"}
                <span data-testid="wizard-engine" className="flex items-center gap-1 rounded bg-bg-hover px-1.5 py-0.5 text-[10px] text-text-secondary">
                  <img src={engine_icon(dbType)} alt="" className="h-3 w-3" />
                  {engine_label(dbType)}
                </span>
                {form.dbName && <span className="font-mono text-[11px] text-text-secondary">{form.dbName}</span>}
              </p>
            </div>
            <Field label="Nombre" value={form.name} onChange={(v) => patch({ name: v })} />
            <div className="grid grid-cols-[1fr_100px] gap-2">
              <Field label="Host" value={form.dbHost} onChange={(v) => patch({ dbHost: v })} />
              <Field label="Puerto" value={form.dbPort} onChange={(v) => patch({ dbPort: v })} />
            </div>
            <Field label="Usuario" value={form.backupUser} onChange={(v) => patch({ backupUser: v })} />
            <Field label="Contraseña" password value={form.backupPassword} onChange={(v) => patch({ backupPassword: v })} />
            <Field label="Base de datos" value={form.dbName} onChange={(v) => patch({ dbName: v })} />
            <Field label="Hora backup" value={form.backupSchedule} onChange={(v) => patch({ backupSchedule: v })} />
            {testButton("Probar desde Tessarond", true)}
            {localCheck("Actualizar conexión local")}
          </>
        )}
        {!edit && step === "server" && (
          <>
            <label className="block space-y-1">
              <span className="text-[11px] text-text-secondary">Conexión rápida (opcional)</span>
              <select
                value={chosen}
                onChange={(e) => void chooseConnection(e.target.value)}
                className="w-full rounded border border-bg-border bg-bg-tertiary px-2 py-1.5 text-[12px] text-text-primary"
              >
                <option value="">— Usar conexión del panel lateral —</option>
                {/* The wizard sets up a MySQL/MariaDB server only. */}
                {connections
                  .filter((c) => engine_of(c.db_type) === "mysql")
                  .map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.name} ({c.host}:{c.port})
                    </option>
                  ))}
              </select>
            </label>
            <div>
              <p className="text-[12px] font-medium text-text-primary"> 1. Conectar al servidor MySQL</p>
              <p className="text-[11px] text-text-muted">
                Usa un usuario administrador (p. ej. root) solo para configurar. Tessarond usará otro usuario después.
              </p>
            </div>
            <Field label="Nombre en Tessarond" value={form.name} onChange={(v) => patch({ name: v })} />
            <div className="grid grid-cols-[1fr_100px] gap-2">
              <Field label="Host" value={form.dbHost} onChange={(v) => editServer({ dbHost: v })} />
              <Field label="Puerto" value={form.dbPort} onChange={(v) => editServer({ dbPort: v })} />
            </div>
            <Field label="Usuario admin" value={form.adminUser} onChange={(v) => patch({ adminUser: v })} />
            <Field label="Contraseña admin" password value={form.adminPassword} onChange={(v) => patch({ adminPassword: v })} />
            <Button variant="secondary" busy={busy.connecting} disabled={busy.connecting} onClick={() => void connect()}>
              {serverConnected ? (
                <>
                  <Check size={12} className="text-accent-green" /> Servidor conectado · volver a probar
                </>
              ) : (
                "Conectar al servidor"
              )}
            </Button>
            {serverConnected && databases.length > 0 && (
              <label className="block space-y-1">
                <span className="text-[11px] text-text-secondary">Base de datos a respaldar *</span>
                <select
                  aria-label="Base de datos a respaldar"
                  value={form.dbName}
                  onChange={(e) => editAccount({ dbName: e.target.value })}
                  className="w-full rounded border border-bg-border bg-bg-tertiary px-2 py-1.5 text-[12px] text-text-primary"
                >
                  <option value="">— Seleccionar —</option>
                  {databases.map((d) => (
                    <option key={d} value={d}>
                      {d}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </>
        )}
        {!edit && step === "backup" && (
          <>
            <div className="rounded-lg border border-accent-blue/40 bg-accent-blue/10 p-3 text-[12px] text-text-secondary">
              <p className="font-medium text-text-primary"> 2. Usuario dedicado para backups (obligatorio)</p>
              <p className="mt-1">
                Por seguridad no uses root en Tessarond. Creamos un usuario solo con permisos de lectura en{" "}
                <strong className="text-text-primary">{form.dbName || "tu base"}</strong>.
              </p>
            </div>
            <button type="button" onClick={() => void suggest()} className="flex items-center gap-1 text-[12px] text-accent-blue hover:underline">
              <Wand2 size={12} /> Generar usuario y contraseña
            </button>
            <Field label="Usuario backup *" value={form.backupUser} onChange={(v) => editAccount({ backupUser: v })} />
            <Field label="Contraseña backup *" password value={form.backupPassword} onChange={(v) => editAccount({ backupPassword: v })} />
            <Field
              label="Host MySQL del usuario"
              value={form.backupHost}
              onChange={(v) => editAccount({ backupHost: v })}
              hint="% = cualquier IP (recomendado para Tessarond en la nube)"
            />
            <Button
              variant="secondary"
              busy={busy.creating}
              disabled={busy.creating || accountCreated}
              onClick={() => void createAccount()}
            >
              {accountCreated ? (
                <>
                  <Check size={12} className="text-accent-green" /> Usuario creado en MySQL
                </>
              ) : (
                "Crear usuario en el servidor"
              )}
            </Button>
          </>
        )}
        {!edit && step === "cloud" && (
          <>
            <div className="rounded-lg border border-accent-green/40 bg-accent-green/10 p-3 text-[12px] text-text-secondary">
              <p className="font-medium text-text-primary">3. Subir a Tessarond</p>
              <p className="mt-1">
                Se enviará el usuario <strong className="text-text-primary">{form.backupUser}</strong> (no el admin) a {SITE_HOST} para los
                backups automáticos.
              </p>
            </div>
            <Field
              label="Hora de backup (HH:MM)"
              value={form.backupSchedule}
              onChange={(v) => patch({ backupSchedule: v })}
              hint={`Más horarios en ${SITE_HOST}`}
            />
            {testButton("Probar conexión desde Tessarond", false)}
            {localCheck("Crear también conexión en el panel lateral")}
          </>
        )}
      </div>
      <div className="flex justify-end gap-2 border-t border-bg-border px-5 py-3">
        {edit ? (
          <>
            <Button variant="secondary" onClick={onClose}>
              Cancelar
            </Button>
            <Button variant="primary" disabled={busy.saving || busy.loading} onClick={() => void upload()}>
              Guardar
            </Button>
          </>
        ) : step === "server" ? (
          <>
            <Button variant="secondary" onClick={onClose}>
              Cancelar
            </Button>
            <Button variant="primary" disabled={!serverConnected} onClick={toBackupStep}>
              Siguiente
            </Button>
          </>
        ) : step === "backup" ? (
          <>
            <Button variant="secondary" onClick={() => setStep("server")}>
              Atrás
            </Button>
            <Button variant="primary" disabled={!accountCreated} onClick={toCloudStep}>
              Siguiente
            </Button>
          </>
        ) : (
          <>
            <Button variant="secondary" onClick={() => setStep("backup")}>
              Atrás
            </Button>
            <Button variant="primary" busy={busy.saving} disabled={busy.saving} onClick={() => void upload()}>
              Subir a Tessarond
            </Button>
          </>
        )}
      </div>
    </Modal>
  );
}

function Field({
  label,
  value,
  onChange,
  password = false,
  hint,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  password?: boolean;
  hint?: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <label className="block space-y-1">
      <span className="text-[11px] text-text-secondary">{label}</span>
      <span className="relative flex items-center">
        <TextField
          aria-label={label}
          type={password && !shown ? "password" : "text"}
          value={value}
          onChange={onChange}
          className={password ? "pr-8" : undefined}
        />
        {password && (
          <button
            type="button"
            title={shown ? "Ocultar contraseña" : "Mostrar contraseña"}
            aria-label={shown ? "Ocultar contraseña" : "Mostrar contraseña"}
            onClick={() => setShown((v) => !v)}
            className="absolute right-2 text-text-muted hover:text-text-primary"
          >
            {shown ? <EyeOff size={13} /> : <Eye size={13} />}
          </button>
        )}
      </span>
      {hint && <span className="block text-[10px] text-text-muted">{hint}</span>}
    </label>
  );
}
