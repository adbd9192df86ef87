import { useEffect, useState, type ReactNode } from "react";
import { Gauge, KeyRound, Loader2, Save, ShieldCheck, UserPlus } from "lucide-react";
import { errorText } from "../lib/bridge";
import { useRequestScope } from "../lib/requestScope";
import { toast } from "../lib/toastStore";
import { Button, CloseButton } from "../ui/Button";
import { cx } from "../ui/cx";
import { Modal } from "../ui/Modal";
import { Select } from "../ui/Select";
import { TextField } from "../ui/TextField";
import { AccountAccessPanel } from "./AccountAccessPanel";
import { HostPicker } from "./HostPicker";
import {
  create_params,
  copy_lacks,
  created_toast,
  form_error,
  initial_form,
  LIMIT_FIELDS,
  profile_to_form,
  save_params,
  ssl_part_inputs,
  SSL_REQUIRE_CHOICES,
  type EditorMode,
  type UserForm,
} from "./accountModel";

export interface Account {
  user: string;
  host: string;
}

type EditorTab = "credentials" | "limits" | "ssl";

const SSL_PART_LABELS = {
  issuer: "Emisor (ISSUER)",
  subject: "Sujeto (SUBJECT)",
  cipher: "Cifrado (CIPHER)",
} as const;

const TITLES: Record<EditorMode, string> = {
  create: "Nuevo usuario MySQL",
  clone: "Clonar usuario",
  edit: "Editar usuario",
};

const TABS: ReadonlyArray<{ id: EditorTab; label: string; icon: typeof KeyRound }> = [
  { id: "credentials", label: "Credenciales", icon: KeyRound },
  { id: "limits", label: "Limitaciones", icon: Gauge },
  { id: "ssl", label: "Opciones SSL", icon: ShieldCheck },
];

function Field({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1 text-[11px] text-text-secondary">
      <span>{label}</span>
      {children}
    </label>
  );
}

/** The dialog that creates, clones or edits one MySQL account. */
export function MysqlUserEditor({
  connectionId,
  defaultDatabase,
  mode,
  initialAccount,
  onClose,
  onSaved,
}: {
  connectionId: string;
  defaultDatabase?: string | null;
  mode: EditorMode;
  initialAccount: Account | null;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [form, setForm] = useState<UserForm>(() => initial_form(mode, defaultDatabase));
  // The form as it was loaded: an edit sends what was dropped from it since.
  const [loaded, setLoaded] = useState<UserForm>(form);
  // What the loaded account holds that the form cannot carry: a clone names it.
  const [notCarried, setNotCarried] = useState<readonly string[]>([]);
  const [tab, setTab] = useState<EditorTab>("credentials");
  const [loading, setLoading] = useState(mode !== "create" && initialAccount !== null);
  const [saving, setSaving] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [databases, setDatabases] = useState<string[]>([]);

  // Each opening is a new dialog with a scope of its own: an answer that
  // comes after it closed is dropped.
  const scope = useRequestScope(connectionId);
  useEffect(() => {
    scope
      .begin("databases")
      .invoke("list_databases", { connectionId })
      .then(
        (names) => setDatabases(names),
        () => {},
      );
  }, [scope, connectionId]);

  // The profile loads once per opening.
  const [loadFor] = useState(() => (mode !== "create" ? initialAccount : null));
  useEffect(() => {
    if (!loadFor) return;
    scope
      .begin("profile")
      .invoke("get_mysql_user_profile", { connectionId, user: loadFor.user, host: loadFor.host })
      .then(
        (profile) => {
          const next = profile_to_form(profile, mode);
          setForm(next);
          setLoaded(next);
          setNotCarried(profile.not_carried ?? []);
        },
        (e: unknown) => toast(errorText(e), "error"),
      )
      .finally(() => setLoading(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per opening
  }, [scope, loadFor]);

  const update = (change: (f: UserForm) => UserForm) => setForm(change);
  const set = <K extends keyof UserForm>(key: K, value: UserForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    const problem = form_error(form, mode);
    if (problem) {
      toast(problem, "error");
      return;
    }
    // The account changes whether or not the dialog is still open: its toast
    // and the list's reload always come.
    const request = scope.begin("save");
    setSaving(true);
    try {
      if (mode === "edit") {
        await request.invokeToEnd("save_mysql_user", { connectionId, params: save_params(form, loaded) });
        toast("Usuario actualizado", "success");
      } else {
        const params = create_params(form);
        await request.invokeToEnd("create_mysql_user", { connectionId, params });
        let lacking: readonly string[] = [];
        if (mode === "clone" && notCarried.length > 0) {
          // The copy's own grants, read back, tell what it holds; unread,
          // the toast names all the source held beyond the form.
          lacking = notCarried;
          try {
            const copy = await request.invokeToEnd("get_mysql_user_profile", { connectionId, user: params.user, host: params.host });
            lacking = copy_lacks(notCarried, copy.not_carried ?? []);
          } catch {
            // keep the source's list
          }
        }
        toast(created_toast(form.user, form.host, lacking), "success");
      }
      onSaved();
      if (request.current) onClose();
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setSaving(false);
    }
  };

  const mismatch = form.passwordConfirm !== "" && form.passwordConfirm !== form.password;
  const passwordType = showPassword ? "text" : "password";
  const MainIcon = mode === "edit" ? Save : UserPlus;

  return (
    <Modal
      open
      onClose={onClose}
      labelledBy="mysql-user-editor-title"
      layer="dialog"
      box="sections"
      className="max-h-[min(90vh,760px)] w-[min(680px,calc(100vw-32px))]"
    >
      <header className="flex items-center justify-between border-b border-bg-border px-5 py-3">
        <h2 id="mysql-user-editor-title" className="text-[14px] font-semibold text-text-primary">
          {TITLES[mode]}
        </h2>
        <CloseButton size="section" onClick={onClose} />
      </header>

      <nav role="tablist" className="flex gap-1 border-b border-bg-border px-4">
        {TABS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={cx(
              "-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-[12px]",
              tab === id ? "border-accent-blue text-text-primary" : "border-transparent text-text-secondary hover:text-text-primary",
            )}
          >
            <Icon size={13} />
            {label}
          </button>
        ))}
      </nav>

      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {loading ? (
          <div className="flex items-center justify-center gap-2 py-10 text-[12px] text-text-secondary">
            <Loader2 size={14} className="animate-spin" />
            Cargando usuario…
          </div>
        ) : tab === "credentials" ? (
          <div className="flex flex-col gap-3">
            <div className="grid grid-cols-2 gap-3">
              <Field label="Nombre de usuario">
                <TextField
                  aria-label="Nombre de usuario"
                  value={form.user}
                  onChange={(v) => set("user", v)}
                  disabled={mode === "edit"}
                  autoFocus={mode !== "edit"}
                  mono
                />
              </Field>
              <Field label="Desde el host">
                <HostPicker value={form.host} onChange={(v) => set("host", v)} disabled={mode === "edit"} />
              </Field>
            </div>
            <div className="grid grid-cols-2 gap-3">
              <Field
                label={
                  <>
                    {"Contraseña "}
                    {mode === "edit" && <span className="text-text-muted">(dejar vacío para no cambiar)</span>}
                  </>
                }
              >
                <div className="flex gap-1">
                  <TextField
                    aria-label="Contraseña"
                    type={passwordType}
                    value={form.password}
                    onChange={(v) => set("password", v)}
                  />
                  <Button variant="secondary" pad="snug" onClick={() => setShowPassword((s) => !s)}>
                    {showPassword ? "Ocultar" : "Ver"}
                  </Button>
                </div>
              </Field>
              <Field label="Repetir contraseña">
                <TextField
                  aria-label="Repetir contraseña"
                  type={passwordType}
                  value={form.passwordConfirm} onChange={(v) => set("passwordConfirm", v)} />
                {mismatch && <span className="text-accent-red">No coinciden</span>}
              </Field>
            </div>
            <h3 className="mt-1 text-[12px] font-semibold text-text-primary">Permitir acceso a</h3>
            <AccountAccessPanel form={form} update={update} databases={databases} />
          </div>
        ) : tab === "limits" ? (
          <div className="flex flex-col gap-3">
            <p className="text-[11px] text-text-secondary">
              Deja en blanco para sin límite (0 en MySQL = ilimitado). Valores numéricos por hora o conexiones simultáneas.
            </p>
            <div className="grid grid-cols-2 gap-3">
              {LIMIT_FIELDS.map(({ field, label }) => (
                <Field key={field} label={label}>
                  <TextField
                    aria-label={label}
                    type="number"
                    min={0}
                    placeholder="0 = ilimitado"
                    value={form.limits[field]}
                    onChange={(v) => setForm((f) => ({ ...f, limits: { ...f.limits, [field]: v } }))}
                  />
                </Field>
              ))}
            </div>
          </div>
        ) : (
          <div className="flex flex-col gap-3">
            <Field label="Requerir SSL">
              <Select
                aria-label="Requerir SSL"
                value={form.ssl.requireType}
                onChange={(v) => setForm((f) => ({ ...f, ssl: { ...f.ssl, requireType: v } }))}
                options={SSL_REQUIRE_CHOICES}
              />
            </Field>
            {ssl_part_inputs(form.ssl.requireType).map((part) => (
              <Field key={part} label={SSL_PART_LABELS[part]}>
                <TextField
                  mono
                  placeholder={part === "issuer" ? "/CN=..." : undefined}
                  value={form.ssl[part]}
                  onChange={(v) => setForm((f) => ({ ...f, ssl: { ...f.ssl, [part]: v } }))}
                />
              </Field>
            ))}
          </div>
        )}
      </div>

      <footer className="flex justify-end gap-2 border-t border-bg-border px-5 py-3">
        <Button variant="ghost" onClick={onClose}>
          Cancelar
        </Button>
        <Button variant="primary" pad="wide" className="flex items-center gap-1.5" disabled={saving || loading} onClick={() => void save()}>
          {saving ? <Loader2 size={13} className="animate-spin" /> : <MainIcon size={13} />}
          {mode === "edit" ? "Guardar cambios" : "Crear usuario"}
        </Button>
      </footer>
    </Modal>
  );
}
