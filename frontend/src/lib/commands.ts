import { invoke as bridgeInvoke } from "./bridge";

// The native commands: for each name, the arguments it takes (camelCase keys,
// as the native catalogue lists them) and the JSON it answers. Screens and
// stores call the native side only through `invoke` below.

/** Any value the native side passes through as it received it. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

/** A command without arguments. */
export type NoArgs = Record<string, never>;

// ---- Connections ----------------------------------------------------------

/** One saved connection as `list_connections` answers it. */
export interface ConnectionView {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  database: string | null;
  db_type: string;
  mysql_client_lib: string;
  pg_ssl_mode: string;
  color: string | null;
  favorite: boolean;
  created_at: string;
  is_connected: boolean;
}

/**
 * The connection record the native side reads to save or test a connection;
 * the password is in clear. Optional fields may be left out or null.
 */
export interface ConnectionInput {
  id?: string | null;
  name: string;
  host: string;
  port: number;
  user: string;
  password: string;
  database?: string | null;
  db_type?: string | null;
  mysql_client_lib?: string | null;
  pg_ssl_mode?: string | null;
  color?: string | null;
  favorite?: boolean | null;
}

/** `ConnectionInput` as the native side writes it: every key present, absent values null. */
export type ConnectionInputRecord = { [K in keyof ConnectionInput]-?: ConnectionInput[K] };

export interface ClientLibraryInfo {
  id: string;
  label: string;
  available: boolean;
}

// ---- Queries and schema ---------------------------------------------------

export interface QueryResult {
  columns: string[];
  /** Every cell is its text form, or null for SQL NULL. */
  rows: (string | null)[][];
  rows_affected: number;
  execution_ms: number;
  is_select: boolean;
  /** Said when the run ended with an open transaction that was rolled back. */
  notice?: string;
}

/** What a script does to a database: switch to it, create it or drop it. */
export type DatabaseChange = "USE" | "CREATE DATABASE" | "DROP DATABASE";

/** A database other than the chosen one that a script to import changes, each kind once. */
export interface OtherDatabase {
  database: string;
  changes: DatabaseChange[];
}

export interface ColumnInfo {
  name: string;
  type: string;
  nullable: boolean;
  key: string;
  default_val: string | null;
  extra: string;
  comment: string;
  charset: string | null;
  collation: string | null;
}

export interface IndexInfo {
  name: string;
  index_type: string;
  unique: boolean;
  columns: string[];
  comment: string;
  /** Per column: the prefix length, null for the whole column. */
  sub_parts?: (number | null)[];
  /** Per column: sorted descending. */
  descending?: boolean[];
  /** False for an index the optimizer leaves alone (MariaDB IGNORED, MySQL INVISIBLE). */
  visible?: boolean;
  /** The method the table's definition names ("BTREE", "HASH"), empty where it names none. */
  declared_type?: string;
}

export interface ForeignKeyInfo {
  name: string;
  columns: string[];
  referenced_table: string;
  referenced_columns: string[];
  on_update: string;
  on_delete: string;
}

export interface TableOptions {
  engine: string;
  collation: string;
  charset: string;
  comment: string;
  auto_increment: number | null;
  row_format: string;
  create_options: string;
}

export interface TableStats {
  name: string;
  database: string;
  engine: string;
  rows: number;
  dataBytes: number;
  indexBytes: number;
  totalBytes: number;
  collation: string;
  comment: string;
  autoIncrement: number | null;
  createTime: string | null;
  updateTime: string | null;
}

export interface OverviewTable {
  name: string;
  engine: string;
  rows: number;
  dataBytes: number;
  indexBytes: number;
  totalBytes: number;
  collation: string;
  comment: string;
}

export interface DatabaseOverview {
  database: string;
  charset: string;
  collation: string;
  sizeBytes: number;
  dataBytes: number;
  indexBytes: number;
  tableCount: number;
  totalRowsApprox: number;
  tables: OverviewTable[];
}

export interface MonitorMetric {
  key: string;
  label: string;
  value: string;
  raw: string;
  group: string;
}

export interface MonitorProcess {
  id: number;
  user: string;
  host: string;
  db: string | null;
  command: string;
  time: number;
  state: string;
  info: string | null;
  category: "running" | "waiting" | "queued" | "idle" | "other";
}

export interface QueryQueue {
  threads_running: number;
  threads_connected: number;
  table_locks_waited: number;
  running: MonitorProcess[];
  waiting: MonitorProcess[];
  queued: MonitorProcess[];
}

export interface DatabaseSize {
  name: string;
  size_bytes: number;
  table_count: number;
  total_rows_approx: number;
}

export interface MonitorSnapshot {
  collected_at_ms: number;
  server_version: string;
  uptime_seconds: number;
  metrics: MonitorMetric[];
  processes: MonitorProcess[];
  query_queue: QueryQueue;
  database: DatabaseSize | null;
}

export interface ExportSqlParams {
  connectionId: string;
  database: string;
  tables: string[];
  dropDatabase: boolean;
  createDatabase: boolean;
  dropTable: boolean;
  createTable: boolean;
  dataMode: "none" | "truncate" | "insert" | "insert_ignore" | "replace";
  maxInsertKb: number;
  outputPath: string;
  /** "zip" for a ZIP archive; anything else writes a plain .sql file. */
  outputFormat: string;
}

export interface ExportResult {
  path: string;
  bytesWritten: number;
  tablesExported: number;
}

// ---- MySQL accounts -------------------------------------------------------

export interface MysqlUserRow {
  user: string;
  host: string;
  account_locked: boolean | null;
  password_expired: boolean | null;
  has_access_to_database: boolean;
}

export interface DatabaseGrant {
  user: string;
  host: string;
  database: string;
  privileges: string[];
  grant_option: boolean;
}

export interface ResourceLimits {
  max_questions_per_hour: number | null;
  max_updates_per_hour: number | null;
  max_connections_per_hour: number | null;
  max_user_connections: number | null;
}

export type SslRequireType = "NONE" | "SSL" | "X509" | "ISSUER" | "SUBJECT" | "CIPHER";

export interface SslOptions {
  require_type: SslRequireType;
  issuer: string | null;
  subject: string | null;
  cipher: string | null;
}

export interface MysqlUserProfile {
  user: string;
  host: string;
  global_privileges: string[];
  global_grant_option: boolean;
  database_grants: DatabaseGrant[];
  resource_limits: ResourceLimits;
  ssl_options: SslOptions;
  grants_display: string[];
  /** What the account holds that the editor's form cannot carry, in the user's words. */
  not_carried: string[];
}

export interface DatabaseGrantInput {
  database: string;
  privileges: string[];
  grant_option?: boolean;
}

export type ResourceLimitsInput = { [K in keyof ResourceLimits]?: number | null };

export interface SslOptionsInput {
  require_type?: string;
  issuer?: string | null;
  subject?: string | null;
  cipher?: string | null;
}

export interface CreateMysqlUserParams {
  user: string;
  host: string;
  password: string;
  password_confirm?: string | null;
  database?: string | null;
  privileges?: string[];
  grant_option?: boolean;
  global_privileges?: string[];
  global_grant_option?: boolean;
  database_grants?: DatabaseGrantInput[];
  resource_limits?: ResourceLimitsInput | null;
  ssl_options?: SslOptionsInput | null;
}

export interface SaveMysqlUserParams {
  user: string;
  host: string;
  password?: string | null;
  password_confirm?: string | null;
  global_privileges?: string[];
  global_grant_option?: boolean;
  database_grants?: DatabaseGrantInput[];
  resource_limits?: ResourceLimitsInput | null;
  ssl_options?: SslOptionsInput | null;
}

export interface SetDatabasePrivilegesParams {
  user: string;
  host: string;
  database: string;
  privileges: string[];
  grant_option: boolean;
}

// ---- Backup service -------------------------------------------------------

export interface DesktopLoginStart {
  verification_id: string;
  user_id: string;
  user_email: string;
  user_name: string;
  user_avatar: string | null;
  discord_avatar: string | null;
  discord_linked: boolean;
}

export interface ImportCandidate {
  id: string;
  name: string;
  db_type: string;
  host: string;
  port: number;
  user: string;
  password: string;
  database: string | null;
}

/** The stored sign-in; optional values are left out, never null. */
export interface SessionStatus {
  available: boolean;
  user_id?: string;
  user_email?: string;
  user_name?: string;
  user_avatar?: string;
  discord_avatar?: string;
  discord_linked: boolean;
  has_api_token: boolean;
  expires_at: number;
}

export interface DatabaseEntry {
  id: JsonValue;
  name: string | null;
  db_type: string | null;
  is_active: boolean | null;
  created_at: string | null;
}

export interface BackupItem {
  id: JsonValue;
  database_name: string | null;
  db_name: string | null;
  name: string | null;
  size: number | null;
  created_at: string | null;
  status: string | null;
  type: string | null;
  backup_type: string | null;
  is_emergency: boolean | null;
  error_message: string | null;
  file_path: string | null;
  backup_location: string | null;
}

export interface PlanQuota {
  max_databases: number;
  current_count: number;
  can_add_more: boolean;
  has_active_plan: boolean;
  plan_name: string | null;
}

export interface CloudData {
  backups: BackupItem[];
  databases: DatabaseEntry[];
  plan: PlanQuota | null;
}

export interface SaveDatabasePayload {
  database_id?: string | null;
  name: string;
  db_type: string;
  db_host: string;
  db_port: number;
  db_user: string;
  db_password: string;
  db_name: string;
  /** Daily backup time, "HH:MM". */
  backup_schedule: string;
}

export interface ServerAdminInput {
  host: string;
  port: number;
  admin_user: string;
  admin_password: string;
}

export interface ServerDatabases {
  databases: string[];
}

export interface CreateBackupUserInput {
  host: string;
  port: number;
  admin_user: string;
  admin_password: string;
  database: string;
  backup_user: string;
  backup_password: string;
  backup_host?: string | null;
}

export interface BackupCredentials {
  backup_user: string;
  backup_password: string;
  backup_host: string;
}

/** The account made by `tessarond_create_backup_user`; `created` is false when it existed and took the new password. */
export interface CreatedBackupAccount extends BackupCredentials {
  created: boolean;
}

export interface DownloadChallenge {
  verification_id: string;
  email_hint: string | null;
}

export interface ActivityItem {
  id: string;
  type: string;
  occurred_at: string;
  ip_address: string | null;
  success: boolean | null;
  backup_id: number | null;
  database_name: string | null;
  client_label: string;
  device_summary: string;
  session_summary: string | null;
}

export interface ActivityPage {
  items: ActivityItem[];
  total: number;
  page: number;
  totalPages: number;
}

export interface UpdateInfo {
  current_version: string;
  latest_version: string;
  update_available: boolean;
  notes: string;
  download_url: string | null;
  mandatory: boolean;
}

// ---- The catalogue --------------------------------------------------------

interface ConnectionKey {
  connectionId: string;
}
interface DatabaseKey {
  connectionId: string;
  database: string;
}
interface OptionalDatabaseKey {
  connectionId: string;
  database?: string | null;
}
interface TableKey {
  connectionId: string;
  database: string;
  table: string;
}
interface AccountKey {
  connectionId: string;
  user: string;
  host: string;
}
/** The service token: the native side finds the stored one when it is left out. */
interface ServiceToken {
  token?: string | null;
}

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

interface CommandMap {
  read_text_file: Command<{ path: string }, string>;
  write_binary_file: Command<{ path: string; contentsBase64: string }, null>;
  get_startup_sql_file: Command<NoArgs, string | null>;

  list_connections: Command<NoArgs, ConnectionView[]>;
  save_connection: Command<{ input: ConnectionInput }, string>;
  delete_connection: Command<{ id: string }, null>;
  get_connection_credentials: Command<{ id: string }, ConnectionInputRecord>;
  test_connection: Command<{ input: ConnectionInput }, string>;
  list_mysql_client_libraries: Command<NoArgs, ClientLibraryInfo[]>;

  connect_db: Command<ConnectionKey, null>;
  disconnect_db: Command<ConnectionKey, null>;
  active_connections: Command<NoArgs, string[]>;
  /**
   * `keepDatabase`: MySQL/MariaDB leave out the statements that switch to,
   * create or drop a database other than `database`, and run the rest one by
   * one as split. `firstLine`: the editor's line where `sql` begins (a
   * selection), from which a failing statement's line counts.
   */
  execute_query: Command<
    {
      connectionId: string;
      database?: string | null;
      sql: string;
      timeoutSec?: number | null;
      keepDatabase?: boolean | null;
      firstLine?: number | null;
    },
    QueryResult
  >;
  /** The other databases a script for `database` switches to, creates or drops (MySQL/MariaDB; none for the other engines). */
  check_sql_import: Command<{ connectionId: string; database: string; sql: string }, OtherDatabase[]>;
  list_databases: Command<ConnectionKey, string[]>;
  list_tables: Command<DatabaseKey, string[]>;
  list_columns: Command<TableKey, ColumnInfo[]>;
  list_indexes: Command<TableKey, IndexInfo[]>;
  list_foreign_keys: Command<TableKey, ForeignKeyInfo[]>;
  get_table_ddl: Command<TableKey, string>;
  get_table_options: Command<TableKey, TableOptions>;
  get_table_stats: Command<TableKey, TableStats>;
  get_database_overview: Command<DatabaseKey, DatabaseOverview>;
  get_database_monitor: Command<OptionalDatabaseKey, MonitorSnapshot>;
  get_mysql_monitor: Command<OptionalDatabaseKey, MonitorSnapshot>;
  export_sql: Command<{ params: ExportSqlParams }, ExportResult>;

  list_mysql_users: Command<OptionalDatabaseKey, MysqlUserRow[]>;
  get_mysql_user_profile: Command<AccountKey, MysqlUserProfile>;
  get_mysql_user_grants: Command<AccountKey, string[]>;
  create_mysql_user: Command<{ connectionId: string; params: CreateMysqlUserParams }, null>;
  save_mysql_user: Command<{ connectionId: string; params: SaveMysqlUserParams }, null>;
  drop_mysql_user: Command<AccountKey, null>;
  list_database_user_privileges: Command<DatabaseKey, DatabaseGrant[]>;
  set_database_privileges: Command<{ connectionId: string; params: SetDatabasePrivilegesParams }, null>;

  tessarond_desktop_initiate: Command<{ email: string; password: string }, DesktopLoginStart>;
  /** "approved", "pending", "rejected" or the service's message. */
  tessarond_desktop_poll: Command<{ verificationId: string }, string>;
  tessarond_desktop_confirm: Command<
    {
      verificationId: string;
      code: string;
      email: string;
      password: string;
      userId: string;
      userEmail: string;
      userName: string;
      userAvatar?: string | null;
      discordAvatar?: string | null;
      discordLinked: boolean;
    },
    ImportCandidate[]
  >;
  tessarond_login_import: Command<{ email: string; password: string }, ImportCandidate[]>;
  tessarond_get_session: Command<NoArgs, SessionStatus | null>;
  tessarond_logout: Command<NoArgs, null>;
  tessarond_test_token: Command<{ token: string }, string>;
  tessarond_load_data: Command<ServiceToken, CloudData>;
  tessarond_import_database: Command<ServiceToken & { databaseId: string }, ImportCandidate>;
  tessarond_save_database: Command<ServiceToken & { payload: SaveDatabasePayload }, string>;
  tessarond_test_remote_database: Command<
    ServiceToken & {
      dbType: string;
      dbHost: string;
      dbPort: number;
      dbUser: string;
      dbPassword: string;
      dbName: string;
    },
    string
  >;
  tessarond_connect_server: Command<{ input: ServerAdminInput }, ServerDatabases>;
  tessarond_create_backup_user: Command<{ input: CreateBackupUserInput }, CreatedBackupAccount>;
  tessarond_suggest_backup_credentials: Command<NoArgs, BackupCredentials>;
  tessarond_emergency_backup: Command<ServiceToken & { databaseId?: string | null }, string>;
  tessarond_download_request: Command<ServiceToken & { backupId: string }, DownloadChallenge>;
  /** Answers the full path of the saved file. */
  tessarond_download_confirm: Command<
    ServiceToken & { backupId: string; verificationId: string; code: string },
    string
  >;
  tessarond_report_backup: Command<ServiceToken & { backupId: string; reason: string }, null>;
  tessarond_get_activity: Command<
    ServiceToken & { page: number; limit: number; typeFilter?: string | null },
    ActivityPage
  >;
  tessarond_open_folder: Command<{ filePath: string }, null>;
  tessarond_check_update: Command<NoArgs, UpdateInfo>;
}

export type CommandName = keyof CommandMap;
export type CommandArgs = { [K in CommandName]: CommandMap[K]["args"] };
export type CommandResult = { [K in CommandName]: CommandMap[K]["result"] };

/** The argument list of a command: the object may be left out when every key is optional. */
export type ArgsParam<K extends CommandName> =
  Record<never, never> extends CommandArgs[K] ? [args?: CommandArgs[K]] : [args: CommandArgs[K]];

/**
 * Calls a native command. Resolves with its parsed result (null for commands
 * that answer none) and rejects with the native message text, unchanged.
 */
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult[K]> {
  const [given] = args;
  return bridgeInvoke<CommandResult[K]>(cmd, given as Record<string, unknown> | undefined);
}
