// The account screens' pure parts: the privilege, host and SSL lists, the
// editor's form, and the records the native account commands are sent.
import type {
  CreateMysqlUserParams,
  DatabaseGrantInput,
  MysqlUserProfile,
  MysqlUserRow,
  ResourceLimitsInput,
  SaveMysqlUserParams,
  SetDatabasePrivilegesParams,
  SslOptionsInput,
} from "../lib/commands";

export const DATABASE_PRIVILEGES: readonly string[] = [
  "SELECT",
  "INSERT",
  "UPDATE",
  "DELETE",
  "CREATE",
  "DROP",
  "REFERENCES",
  "INDEX",
  "ALTER",
  "CREATE TEMPORARY TABLES",
  "LOCK TABLES",
  "EXECUTE",
  "CREATE VIEW",
  "SHOW VIEW",
  "CREATE ROUTINE",
  "ALTER ROUTINE",
  "EVENT",
  "TRIGGER",
];

export const GLOBAL_PRIVILEGES: readonly string[] = [
  "SELECT",
  "INSERT",
  "UPDATE",
  "DELETE",
  "CREATE",
  "DROP",
  "RELOAD",
  "SHUTDOWN",
  "PROCESS",
  "FILE",
  "REFERENCES",
  "INDEX",
  "ALTER",
  "SHOW DATABASES",
  "SUPER",
  "CREATE TEMPORARY TABLES",
  "LOCK TABLES",
  "EXECUTE",
  "REPLICATION SLAVE",
  "REPLICATION CLIENT",
  "CREATE VIEW",
  "SHOW VIEW",
  "CREATE ROUTINE",
  "ALTER ROUTINE",
  "CREATE USER",
  "EVENT",
  "TRIGGER",
  "CREATE TABLESPACE",
];

export interface HostPreset {
  label: string;
  value: string;
  group: "preset" | "address";
}

export const HOST_PRESETS: readonly HostPreset[] = [
  { label: "Acceso solo desde la ubicación del servidor", value: "localhost", group: "preset" },
  { label: "Red local: 192.168.%", value: "192.168.%", group: "preset" },
  { label: "Red local: 10.%", value: "10.%", group: "preset" },
  { label: "Acceso desde cualquier lugar", value: "%", group: "preset" },
  { label: "127.0.0.1", value: "127.0.0.1", group: "address" },
  { label: "::1", value: "::1", group: "address" },
];

export const SSL_REQUIRE_CHOICES: ReadonlyArray<{ value: string; label: string }> = [
  { value: "NONE", label: "Ninguno" },
  { value: "SSL", label: "SSL" },
  { value: "X509", label: "X509" },
  { value: "ISSUER", label: "Emisor (ISSUER)" },
  { value: "SUBJECT", label: "Sujeto (SUBJECT)" },
  { value: "CIPHER", label: "Cifrado (CIPHER)" },
];

export type EditorMode = "create" | "clone" | "edit";

/** One "Bases de datos específicas" block; the key only tells the blocks apart on screen. */
export interface GrantBlock {
  key: string;
  database: string;
  privileges: ReadonlySet<string>;
  grantOption: boolean;
}

export interface LimitTexts {
  maxQuestionsPerHour: string;
  maxUpdatesPerHour: string;
  maxConnectionsPerHour: string;
  maxUserConnections: string;
}

export interface SslForm {
  requireType: string;
  issuer: string;
  subject: string;
  cipher: string;
}

export interface UserForm {
  user: string;
  host: string;
  password: string;
  passwordConfirm: string;
  /** Iterates in the order the entries were ticked. */
  globalPrivileges: ReadonlySet<string>;
  globalGrantOption: boolean;
  databaseGrants: readonly GrantBlock[];
  limits: LimitTexts;
  ssl: SslForm;
}

/** The limit fields with the record key each one is sent under, in the tab's order. */
export const LIMIT_FIELDS: ReadonlyArray<{ field: keyof LimitTexts; key: keyof ResourceLimitsInput; label: string }> = [
  { field: "maxQuestionsPerHour", key: "max_questions_per_hour", label: "Consultas máx. / hora" },
  { field: "maxUpdatesPerHour", key: "max_updates_per_hour", label: "Actualizaciones máx. / hora" },
  { field: "maxConnectionsPerHour", key: "max_connections_per_hour", label: "Conexiones máx. / hora" },
  { field: "maxUserConnections", key: "max_user_connections", label: "Conexiones simultáneas" },
];

/** Up to seven characters of a random base-36 number. */
export function new_block_key(): string {
  return Math.random().toString(36).slice(2, 9);
}

export function empty_user_form(host: string): UserForm {
  return {
    user: "",
    host,
    password: "",
    passwordConfirm: "",
    globalPrivileges: new Set(),
    globalGrantOption: false,
    databaseGrants: [],
    limits: { maxQuestionsPerHour: "", maxUpdatesPerHour: "", maxConnectionsPerHour: "", maxUserConnections: "" },
    ssl: { requireType: "NONE", issuer: "", subject: "", cipher: "" },
  };
}

/**
 * Database names go to and come from the account commands in the spelling of
 * the grant tables, where `_` and `%` are wildcards and `\` escapes the next
 * character: `app_%` covers every database whose name starts with "app",
 * `shop\_db` is the one database shop_db. A grant read from the server is
 * sent back as it was read; a plain name (the server's database list, the
 * monitor's database) is escaped before it is sent, so it names one database.
 */
export function grant_database_name(plain: string): string {
  return plain.replace(/[\\_%]/g, (c) => `\\${c}`);
}

/** The one database a grant-table spelling names, or null for a pattern. */
export function plain_database_name(spelling: string): string | null {
  let out = "";
  for (let i = 0; i < spelling.length; i++) {
    const c = spelling.charAt(i);
    if (c === "\\" && i + 1 < spelling.length) out += spelling.charAt(++i);
    else if (c === "_" || c === "%") return null;
    else out += c;
  }
  return out;
}

/** What a grant block is titled with: the database's own name, or the pattern as written. */
export function grant_title(spelling: string): { name: string; pattern: boolean } {
  const plain = plain_database_name(spelling);
  return plain === null ? { name: spelling, pattern: true } : { name: plain, pattern: false };
}

/** A new block: SELECT only, without the grant option. */
export function new_grant_block(database: string): GrantBlock {
  return { key: new_block_key(), database, privileges: new Set(["SELECT"]), grantOption: false };
}

/** The form a dialog opens with before anything is loaded. */
export function initial_form(mode: EditorMode, defaultDatabase: string | null | undefined): UserForm {
  const form = empty_user_form("localhost");
  if (mode === "create" && defaultDatabase) {
    return { ...form, databaseGrants: [new_grant_block(grant_database_name(defaultDatabase))] };
  }
  return form;
}

const U32_MAX = 4294967295;

/** The whole number a limit text reads as, when it reads as one that is not negative. */
function limit_number(text: string): number | undefined {
  const t = text.trim();
  if (t === "") return undefined;
  const n = Number(t);
  if (!Number.isFinite(n) || n < 0) return undefined;
  return Math.floor(n);
}

/**
 * A limit field's number: the trimmed text read by `Number()`, rounded down;
 * nothing for an empty text, for what is no finite number, for a negative one
 * and for one the 32-bit field cannot hold (the editor refuses to save that).
 */
export function parse_limit(text: string): number | undefined {
  const whole = limit_number(text);
  if (whole === undefined) return undefined;
  return whole > U32_MAX ? undefined : whole === 0 ? 0 : whole;
}

function limit_text(n: number | null): string {
  return n === null ? "" : String(n);
}

export function profile_to_form(profile: MysqlUserProfile, mode: EditorMode): UserForm {
  const form = empty_user_form(profile.host);
  const limits = profile.resource_limits;
  const ssl = profile.ssl_options;
  return {
    ...form,
    user: mode === "clone" ? `${profile.user}_copy` : profile.user,
    host: profile.host,
    globalPrivileges: new Set(profile.global_privileges),
    globalGrantOption: profile.global_grant_option,
    databaseGrants: profile.database_grants.map((g) => ({
      key: new_block_key(),
      database: g.database,
      privileges: new Set(g.privileges),
      grantOption: g.grant_option,
    })),
    limits: {
      maxQuestionsPerHour: limit_text(limits.max_questions_per_hour),
      maxUpdatesPerHour: limit_text(limits.max_updates_per_hour),
      maxConnectionsPerHour: limit_text(limits.max_connections_per_hour),
      maxUserConnections: limit_text(limits.max_user_connections),
    },
    ssl: {
      requireType: ssl.require_type || "NONE",
      issuer: ssl.issuer ?? "",
      subject: ssl.subject ?? "",
      cipher: ssl.cipher ?? "",
    },
  };
}

/** The search box: `user@host` holds the text, letter case aside. */
export function matches_search(row: Pick<MysqlUserRow, "user" | "host">, search: string): boolean {
  return search === "" || `${row.user}@${row.host}`.toLowerCase().includes(search.toLowerCase());
}

/** The rows the list shows, in the server's order. */
export function visible_users(
  rows: readonly MysqlUserRow[],
  search: string,
  onlyWithAccess: boolean,
  database: string | null | undefined,
): MysqlUserRow[] {
  const narrow = onlyWithAccess && !!database;
  return rows.filter((r) => matches_search(r, search) && (!narrow || r.has_access_to_database));
}

/** The editor's own checks before anything is sent: the toast text, or null. */
export function form_error(form: UserForm, mode: EditorMode): string | null {
  if (!form.user.trim() || !form.host.trim()) return "Usuario y host son obligatorios";
  if (mode !== "edit") {
    if (form.password === "") return "La contraseña es obligatoria";
    if (form.password !== form.passwordConfirm) return "Las contraseñas no coinciden";
  } else if (form.password !== "" && form.password !== form.passwordConfirm) {
    return "Las contraseñas no coinciden";
  }
  // Left out, such a limit would leave the old one in place (or none on a new
  // account) under a message of success.
  for (const { field, label } of LIMIT_FIELDS) {
    const n = limit_number(form.limits[field]);
    if (n !== undefined && n > U32_MAX) return `El límite «${label}» no puede ser mayor que ${U32_MAX}`;
  }
  return null;
}

/**
 * What "Añadir" does with the chosen database (a plain name): nothing without
 * one, "duplicate" when a block on that one database exists, else the form
 * with a new block on the trimmed name.
 */
export function add_database(form: UserForm, chosen: string): UserForm | "duplicate" | null {
  const name = chosen.trim();
  if (!name) return null;
  const spelling = grant_database_name(name);
  if (form.databaseGrants.some((g) => g.database === spelling)) return "duplicate";
  return { ...form, databaseGrants: [...form.databaseGrants, new_grant_block(spelling)] };
}

export function toggled(set: ReadonlySet<string>, item: string): Set<string> {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
}

/** "Guardar BD rápido": the account's rights on the monitor's database (a plain name), and on no other. */
export function quick_rights_params(
  account: { user: string; host: string },
  database: string,
  privileges: ReadonlySet<string>,
  grantOption: boolean,
): SetDatabasePrivilegesParams {
  return {
    user: account.user,
    host: account.host,
    database: grant_database_name(database),
    privileges: [...privileges],
    grant_option: grantOption,
  };
}

function grant_inputs(blocks: readonly GrantBlock[]): DatabaseGrantInput[] {
  return blocks.map((g) => ({ database: g.database, privileges: [...g.privileges], grant_option: g.grantOption }));
}

/** The require types whose parts (issuer, subject, cipher) may be asked together. */
export const SSL_PART_TYPES: readonly string[] = ["ISSUER", "SUBJECT", "CIPHER"];

/**
 * The inputs the SSL tab shows for a require type: none for NONE, SSL and
 * X509; for ISSUER, SUBJECT or CIPHER the named part first, then the other
 * two, each of which is required too when it holds a text (a requirement of
 * issuer and subject is copied and written back whole).
 */
export function ssl_part_inputs(requireType: string): Array<"issuer" | "subject" | "cipher"> {
  const parts = ["issuer", "subject", "cipher"] as const;
  const at = SSL_PART_TYPES.indexOf(requireType);
  if (at < 0) return [];
  return [...parts.filter((_, i) => i === at), ...parts.filter((_, i) => i !== at)];
}

/**
 * What a clone lacks of its source: each thing the source's grants hold
 * beyond the form (its own reading, `sourceNotCarried`) that the copy's
 * grants, read the same way after it was made, do not hold too. The server
 * may give the copy under another name what the form did carry (MariaDB
 * shows REPLICATION CLIENT as BINLOG MONITOR).
 */
export function copy_lacks(sourceNotCarried: readonly string[], copyNotCarried: readonly string[]): string[] {
  return sourceNotCarried.filter((item) => !copyNotCarried.includes(item));
}

/** The success toast of a create or a clone: a clone names what it could not copy. */
export function created_toast(user: string, host: string, notCarried: readonly string[]): string {
  const made = `Usuario '${user}'@'${host}' creado`;
  return notCarried.length === 0 ? made : `${made}; sin copiar: ${notCarried.join(", ")}`;
}

function ssl_input(ssl: SslForm): SslOptionsInput {
  return {
    require_type: ssl.requireType,
    issuer: ssl.issuer === "" ? null : ssl.issuer,
    subject: ssl.subject === "" ? null : ssl.subject,
    cipher: ssl.cipher === "" ? null : ssl.cipher,
  };
}

function limits_input(limits: LimitTexts, loaded: LimitTexts | null): ResourceLimitsInput {
  const out: ResourceLimitsInput = {};
  for (const { field, key } of LIMIT_FIELDS) {
    const n = parse_limit(limits[field]);
    if (n !== undefined) out[key] = n;
    // A field that held a limit and was emptied means "no limit", which MySQL
    // writes as 0; left out, the server would keep the old value.
    else if (loaded && loaded[field].trim() !== "" && limits[field].trim() === "") out[key] = 0;
  }
  return out;
}

export function create_params(form: UserForm): CreateMysqlUserParams {
  return {
    user: form.user.trim(),
    host: form.host.trim(),
    password: form.password,
    password_confirm: form.passwordConfirm,
    global_privileges: [...form.globalPrivileges],
    global_grant_option: form.globalGrantOption,
    database_grants: grant_inputs(form.databaseGrants),
    resource_limits: limits_input(form.limits, null),
    ssl_options: ssl_input(form.ssl),
  };
}

function same_ssl(a: SslForm, b: SslForm): boolean {
  return a.requireType === b.requireType && a.issuer === b.issuer && a.subject === b.subject && a.cipher === b.cipher;
}

/**
 * The edit's record. `loaded` is the form as it was filled from the account's
 * profile: the native side only touches what it is sent, so what the form
 * dropped since then is sent as removed.
 */
export function save_params(form: UserForm, loaded: UserForm): SaveMysqlUserParams {
  const hadGlobal = loaded.globalPrivileges.size > 0 || loaded.globalGrantOption;
  const clearsGlobal = hadGlobal && form.globalPrivileges.size === 0 && !form.globalGrantOption;
  const kept = new Set(form.databaseGrants.map((g) => g.database));
  const removed = loaded.databaseGrants
    .filter((g) => !kept.has(g.database))
    .map((g) => ({ database: g.database, privileges: [], grant_option: false }));
  return {
    // The user and host cannot be edited: the account is the one loaded, blanks included.
    user: form.user,
    host: form.host,
    password: form.password === "" ? null : form.password,
    password_confirm: form.passwordConfirm === "" ? null : form.passwordConfirm,
    // An empty list leaves the global rights as they are, with the flag too
    // (which keeps or gives the grant option alone); USAGE, which names no
    // right, makes the native side take every global right away.
    global_privileges: clearsGlobal ? ["USAGE"] : [...form.globalPrivileges],
    global_grant_option: form.globalGrantOption,
    database_grants: [...grant_inputs(form.databaseGrants), ...removed],
    resource_limits: limits_input(form.limits, loaded.limits),
    // An untouched SSL tab leaves the requirement as it is on the server.
    ssl_options: same_ssl(form.ssl, loaded.ssl) ? null : ssl_input(form.ssl),
  };
}
