import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { AlertCircle, CheckCircle2, Database, Eye, EyeOff, FolderOpen } from "lucide-react";
import { openFileDialog } from "../lib/bridge";
import type { ClientLibraryInfo, ConnectionView } from "../lib/commands";
import { useConnectionStore } from "../lib/connectionStore";
import {
  CONNECTION_COLORS,
  ENGINES,
  default_port,
  default_user,
  engine_of,
  sqlite_name_from_path,
  type Engine,
} from "../lib/engines";
import { useRequestScope, type Request, type RequestScope } from "../lib/requestScope";
import { useToastStore } from "../lib/toastStore";
import { Button, CloseButton } from "../ui/Button";
import { Modal } from "../ui/Modal";
import { Select } from "../ui/Select";
import { TextField } from "../ui/TextField";
import { EngineIcon } from "./EngineIcon";

export const BUILTIN_CLIENT_LIBRARIES: readonly ClientLibraryInfo[] = [
  { id: "libmariadb", label: "MariaDB / MySQL", available: true },
  { id: "libmysql", label: "MySQL (Oracle)", available: false },
  { id: "libmysql61", label: "MySQL 6.1", available: false },
];

const PG_SSL_MODES = [
  { value: "prefer", label: "Preferir SSL (recomendado)" },
  { value: "require", label: "Requerir SSL" },
  { value: "disable", label: "Desactivar SSL" },
];

export const SQLITE_FILTERS = [{ name: "SQLite", extensions: ["db", "sqlite", "sqlite3", "db3"] }];

/** The dialog's form: every field of the connection record, the password in clear. */
export interface ConnectionForm {
  id?: string;
  name: string;
  host: string;
  port: number;
  user: string;
  password: string;
  database: string;
  db_type: string;
  mysql_client_lib: string;
  pg_ssl_mode: string;
  color: string;
  favorite: boolean;
}

export function newConnectionForm(): ConnectionForm {
  return {
    name: "",
    host: "localhost",
    port: 3306,
    user: "root",
    password: "",
    database: "",
    db_type: "mysql",
    mysql_client_lib: "libmariadb",
    pg_ssl_mode: "prefer",
    color: "blue",
    favorite: false,
  };
}

export function formFromView(v: ConnectionView): ConnectionForm {
  return {
    id: v.id,
    name: v.name,
    host: v.host,
    port: v.port,
    user: v.user,
    password: "",
    database: v.database ?? "",
    db_type: engine_of(v.db_type),
    mysql_client_lib: v.mysql_client_lib || "libmariadb",
    pg_ssl_mode: v.pg_ssl_mode || "prefer",
    color: v.color || "blue",
    favorite: v.favorite === true,
  };
}

/** The form after choosing an engine (also the one already chosen). */
export function withEngine(form: ConnectionForm, engine: Engine): ConnectionForm {
  const next: ConnectionForm = { ...form, db_type: engine, port: default_port(engine) };
  if (engine === "mysql") next.mysql_client_lib = form.mysql_client_lib || "libmariadb";
  if (engine === "postgresql") next.pg_ssl_mode = form.pg_ssl_mode || "prefer";
  if (engine === "sqlite") {
    // A server's host name is no file: the file field starts empty, so that
    // nothing can be tested or saved until a file is chosen.
    if (engine_of(form.db_type) !== "sqlite") next.host = "";
    next.user = "";
    next.database = "main";
  } else if (form.user === "root" || form.user === "postgres" || form.user === "") {
    next.user = default_user(engine);
  }
  return next;
}

/** The form as the native side gets it for a test or a save, the stored password read through `request`. */
export async function preparedForm(request: Request, form: ConnectionForm, editingId: string | null): Promise<ConnectionForm> {
  if (engine_of(form.db_type) === "sqlite") {
    return { ...form, host: form.host.trim(), port: 0, user: "", password: "", database: "main" };
  }
  const id = form.id ?? editingId;
  if (form.password.trim() === "" && id) {
    try {
      // Read to its end: a save goes out even when the dialog was closed meanwhile.
      const stored = await request.invokeToEnd("get_connection_credentials", { id });
      if (stored && typeof stored.password === "string") return { ...form, password: stored.password };
    } catch {
      // Sent as typed; the native side reports what it makes of it.
    }
  }
  return form;
}

type TestResult = { ok: boolean; text: string } | null;

export function ConnectionDialog() {
  const show = useConnectionStore((s) => s.showConnectionModal);
  const editingId = useConnectionStore((s) => s.editingConnectionId);
  const close = useConnectionStore((s) => s.closeConnectionModal);
  const connections = useConnectionStore((s) => s.connections);

  const [form, setForm] = useState<ConnectionForm>(newConnectionForm);
  // The opening whose test, and whose save, is running: an action of an
  // earlier opening neither shows as busy in a new one nor ends its busy state.
  const [testingIn, setTestingIn] = useState<RequestScope<boolean> | null>(null);
  const [savingIn, setSavingIn] = useState<RequestScope<boolean> | null>(null);
  // The form a save is sending. It stays read-only until the save has ended:
  // the dialog then closes with what was sent, so a later edit would be lost.
  // A dialog opened again meanwhile holds a new form and is not locked.
  const [sending, setSending] = useState<ConnectionForm | null>(null);
  const [result, setResult] = useState<TestResult>(null);
  const [showPassword, setShowPassword] = useState(false);
  const [libraries, setLibraries] = useState<ClientLibraryInfo[]>([]);

  // Each opening starts afresh; editing a connection the list did not hold
  // yet fills the form once it arrives.
  const [shown, setShown] = useState(false);
  if (show !== shown) {
    setShown(show);
    if (show) {
      const view = editingId ? connections.find((c) => c.id === editingId) : undefined;
      setResult(null);
      setShowPassword(false);
      setForm(view ? formFromView(view) : newConnectionForm());
      setLibraries([]);
    }
  } else if (show && editingId && form.id !== editingId) {
    const view = connections.find((c) => c.id === editingId);
    if (view) setForm(formFromView(view));
  }

  // An answer may arrive after the user moved on. Every opening has a scope
  // of its own, and every change of the form makes a new form object: an
  // answer only touches the dialog when the opening (and, for a test, the
  // form) it started with still holds.
  const scope = useRequestScope(show);
  const testing = testingIn === scope;
  const saving = savingIn === scope;
  const latestForm = useRef(form);
  useLayoutEffect(() => {
    latestForm.current = form;
  }, [form]);

  useEffect(() => {
    if (!show) return;
    scope
      .begin("libraries")
      .invoke("list_mysql_client_libraries")
      .then(
        (list) => setLibraries(Array.isArray(list) ? list : []),
        () => setLibraries([]),
      );
  }, [scope, show]);

  if (!show) return null;

  const engine = engine_of(form.db_type);
  const editing = editingId !== null;
  const nameBlank = form.name.trim() === "";
  const hostBlank = form.host.trim() === "";
  const libs = libraries.length > 0 ? libraries : BUILTIN_CLIENT_LIBRARIES;
  const locked = sending !== null && sending === form;

  const change = (patch: Partial<ConnectionForm>) => {
    setResult(null);
    setForm((f) => ({ ...f, ...patch }));
  };

  const chooseEngine = (e: Engine) => {
    setResult(null);
    setForm((f) => withEngine(f, e));
  };

  const pickSqliteFile = async () => {
    const request = scope.begin("file");
    try {
      const path = await openFileDialog({ multiple: false, filters: SQLITE_FILTERS });
      if (path === null || !request.current) return;
      setResult(null);
      setForm((f) => ({
        ...f,
        host: path,
        database: "main",
        name: f.name.trim() === "" ? sqlite_name_from_path(path) : f.name,
      }));
    } catch (e) {
      useToastStore.getState().addToast(String(e), "error");
    }
  };

  const runTest = async () => {
    const request = scope.begin("test");
    const tested = form;
    const current = () => request.current && latestForm.current === tested;
    setTestingIn(scope);
    setResult(null);
    try {
      await useConnectionStore.getState().testConnection(await preparedForm(request, form, editingId));
      if (current()) setResult({ ok: true, text: "Conexión exitosa" });
    } catch (e) {
      if (current()) setResult({ ok: false, text: String(e) });
    } finally {
      setTestingIn((s) => (s === scope ? null : s));
    }
  };

  const runSave = async () => {
    if (nameBlank) return;
    const toasts = useToastStore.getState();
    if (engine === "sqlite" && hostBlank) {
      toasts.addToast("Selecciona un archivo SQLite", "error");
      return;
    }
    const request = scope.begin("save");
    const name = form.name;
    setSavingIn(scope);
    setSending(form);
    try {
      const store = useConnectionStore.getState();
      const id = await store.saveConnection(await preparedForm(request, form, editingId));
      toasts.addToast(`Conexión "${name}" guardada`, "success");
      try {
        await store.connectDb(id);
      } catch (e) {
        // The save itself stands and the dialog still closes; the user is
        // told why the new connection is not open.
        toasts.addToast(String(e), "error");
      }
      // A dialog opened again in the meantime belongs to the user's new task.
      if (request.current && useConnectionStore.getState().showConnectionModal) {
        useConnectionStore.getState().closeConnectionModal();
      }
    } catch (e) {
      toasts.addToast(String(e), "error");
    } finally {
      // Only this opening's own busy state ends here.
      setSavingIn((s) => (s === scope ? null : s));
      setSending((f) => (f === form ? null : f));
    }
  };

  // Enter in a field does what the main button does, when it may; a button,
  // a list or a text being composed keeps its own Enter.
  const onFormKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || e.nativeEvent.isComposing) return;
    const target = e.target as HTMLElement;
    if (target.closest("button, textarea, select, [role='listbox'], [role='combobox'], [role='radio']")) return;
    e.preventDefault();
    if (!locked && !saving && !nameBlank) void runSave();
  };

  // A plain text field of the form; its label also names the input.
  const textField = (
    key: "name" | "host" | "user" | "database",
    label: string,
    placeholder: string,
    place: { className?: string; note?: string },
  ) => (
    <Field label={label} {...place}>
      <TextField aria-label={label} value={form[key]} onChange={(value) => change({ [key]: value })} placeholder={placeholder} />
    </Field>
  );

  return (
    <Modal
      open={show}
      onClose={close}
      labelledBy="connection-dialog-title"
      layer="dialog"
      haze="slight"
      box="sections"
      className="max-h-[90vh] w-[min(540px,calc(100vw-32px))]"
    >
      <header className="flex items-center gap-2.5 border-b border-bg-border px-5 py-3.5">
        <Database size={16} className="text-accent-blue" />
        <h2 id="connection-dialog-title" className="flex-1 text-[14px] font-semibold">
          {editing ? "Editar conexión" : "Nueva conexión"}
        </h2>
        <CloseButton size="section" onClick={close} />
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4" onKeyDown={onFormKeyDown}>
        <fieldset disabled={locked} className="m-0 min-w-0 space-y-4 border-0 p-0">
          <Field label="Motor">
            <div className="grid grid-cols-3 gap-2">
              {ENGINES.map((e) => (
                <button
                  key={e}
                  type="button"
                  aria-pressed={engine === e}
                  onClick={() => chooseEngine(e)}
                  className={`flex items-center justify-center rounded-lg border px-3 py-2 text-[12px] transition-colors disabled:opacity-60 ${
                    engine === e
                      ? "border-accent-blue bg-accent-blue/10 text-text-primary"
                      : "border-bg-border text-text-secondary hover:bg-bg-hover"
                  }`}
                >
                  <EngineIcon engine={e} size={16} withLabel />
                </button>
              ))}
            </div>
          </Field>

          <div className="flex items-end gap-4">
            {textField("name", "Nombre", "Mi servidor MySQL", { className: "flex-1" })}
            <Field label="Color">
              <div className="flex h-[30px] items-center gap-1.5" role="radiogroup" aria-label="Color">
                {CONNECTION_COLORS.map((c) => {
                  const chosen = form.color === c.name;
                  return (
                    <button
                      key={c.name}
                      type="button"
                      role="radio"
                      aria-checked={chosen}
                      aria-label={c.label}
                      onClick={() => change({ color: c.name })}
                      className={`rounded-full transition-transform disabled:opacity-60 ${
                        chosen ? "h-5 w-5 ring-2 ring-white ring-offset-2 ring-offset-bg-secondary" : "h-4 w-4 hover:scale-110"
                      }`}
                      style={{ backgroundColor: `rgb(${c.rgb.join(", ")})` }}
                    />
                  );
                })}
              </div>
            </Field>
          </div>

          {engine === "sqlite" ? (
            <Field label="Archivo SQLite">
              <div className="flex gap-2">
                <TextField
                  aria-label="Archivo SQLite"
                  readOnly
                  mono
                  value={form.host}
                  placeholder="Selecciona un archivo .db / .sqlite…"
                />
                <Button variant="secondary" pad="row" icon={FolderOpen} className="shrink-0" onClick={() => void pickSqliteFile()}>
                  Abrir
                </Button>
              </div>
            </Field>
          ) : (
            <>
              <div className="flex gap-3">
                {textField("host", "Host", "127.0.0.1 o localhost", { className: "flex-1" })}
                <Field label="Puerto" className="w-28">
                  <TextField
                    aria-label="Puerto"
                    type="number"
                    value={Number.isFinite(form.port) ? String(form.port) : "0"}
                    onChange={(port) => change({ port: port === "" ? 0 : Number(port) })}
                  />
                </Field>
              </div>
              <div className="flex gap-3">
                {textField("user", "Usuario", "root", { className: "flex-1" })}
                <Field label="Contraseña" className="flex-1">
                  <div className="relative">
                    <TextField
                      aria-label="Contraseña"
                      type={showPassword ? "text" : "password"}
                      value={form.password}
                      onChange={(password) => change({ password })}
                      className="pr-8"
                    />
                    <button
                      type="button"
                      aria-label={showPassword ? "Ocultar contraseña" : "Mostrar contraseña"}
                      onClick={() => setShowPassword((v) => !v)}
                      className="absolute right-1.5 top-1/2 -translate-y-1/2 rounded p-0.5 text-text-muted hover:text-text-primary"
                    >
                      {showPassword ? <EyeOff size={13} /> : <Eye size={13} />}
                    </button>
                  </div>
                </Field>
              </div>
              {textField("database", "Base de datos", "nombre_db", { note: "(opcional)" })}
              {engine === "mysql" && (
                <Field label="Librería cliente">
                  <Select
                    aria-label="Librería cliente"
                    value={form.mysql_client_lib || "libmariadb"}
                    onChange={(mysql_client_lib) => change({ mysql_client_lib })}
                    options={libs.map((l) => ({
                      value: l.id,
                      label: l.available ? l.label : `${l.label} (no incluida)`,
                      disabled: !l.available,
                    }))}
                  />
                </Field>
              )}
              {engine === "postgresql" && (
                <Field label="SSL/TLS">
                  <Select
                    aria-label="SSL/TLS"
                    value={form.pg_ssl_mode || "prefer"}
                    onChange={(pg_ssl_mode) => change({ pg_ssl_mode })}
                    options={PG_SSL_MODES}
                  />
                </Field>
              )}
            </>
          )}

          {result && (
            <div
              role="status"
              data-testid="connection-test-result"
              data-ok={result.ok}
              className={`flex items-start gap-2 rounded border px-3 py-2 ${
                result.ok
                  ? "border-accent-green/40 bg-accent-green/10 text-accent-green"
                  : "border-accent-red/40 bg-accent-red/10 text-accent-red"
              }`}
            >
              {result.ok ? <CheckCircle2 size={14} className="mt-px shrink-0" /> : <AlertCircle size={14} className="mt-px shrink-0" />}
              <pre className="max-h-28 min-w-0 flex-1 select-text overflow-auto whitespace-pre-wrap break-words font-mono text-[11px]">
                {result.text}
              </pre>
            </div>
          )}
        </fieldset>
      </div>

      <footer className="flex items-center gap-2 border-t border-bg-border px-5 py-3">
        <Button variant="secondary" busy={testing} disabled={testing || nameBlank || hostBlank} onClick={() => void runTest()}>
          Test conexión
        </Button>
        <div className="flex-1" />
        <Button variant="ghost" onClick={close}>
          Cancelar
        </Button>
        <Button variant="primary" pad="wide" busy={saving} disabled={saving || nameBlank} onClick={() => void runSave()}>
          {editing ? "Guardar cambios" : "Guardar y conectar"}
        </Button>
      </footer>
    </Modal>
  );
}

function Field({
  label,
  note,
  className = "",
  children,
}: {
  label: string;
  note?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div className={className}>
      <div className="mb-1 text-[11px] font-medium text-text-secondary">
        {label}
        {note && <span className="ml-1 font-normal text-text-muted">{note}</span>}
      </div>
      {children}
    </div>
  );
}

