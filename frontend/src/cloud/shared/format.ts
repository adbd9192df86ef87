import type { BackupItem, ConnectionInput, ConnectionView, ImportCandidate, JsonValue } from "../../lib/commands";
import { engine_of } from "../../lib/engines";
import { AVATAR_HOST, SITE, SITE_HOST } from "./site";

/** A record's id as the screens name it and send it back. */
export function idText(id: JsonValue): string {
  if (id === null) return "";
  return typeof id === "object" ? JSON.stringify(id) : String(id);
}

/** A failure as the screens show it: an error's message, anything else as text. */
export function errMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const DATE_FORMAT = new Intl.DateTimeFormat("es-ES", { dateStyle: "short", timeStyle: "short" });

/** A service date in the short Spanish form; a text the web view cannot read stays as it is. */
export function formatDate(text: string): string {
  try {
    return DATE_FORMAT.format(new Date(text));
  } catch {
    return text;
  }
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago a date was, in whole units; a week or more gives the date itself. */
export function relativeTime(text: string, now: number = Date.now()): string {
  const ago = now - new Date(text).getTime();
  if (ago < MINUTE) return "Hace un momento";
  if (ago < HOUR) return `Hace ${Math.floor(ago / MINUTE)} min`;
  if (ago < DAY) return `Hace ${Math.floor(ago / HOUR)} h`;
  if (ago < 7 * DAY) return `Hace ${Math.floor(ago / DAY)} d`;
  return formatDate(text);
}

export function formatSize(size: number | null | undefined): string {
  if (!size) return "—";
  if (size < 1024) return `${size} B`;
  if (size < 1024 ** 2) return `${(size / 1024).toFixed(1)} KB`;
  if (size < 1024 ** 3) return `${(size / 1024 ** 2).toFixed(1)} MB`;
  return `${(size / 1024 ** 3).toFixed(2)} GB`;
}

export type StatusTone = "green" | "red" | "yellow" | "neutral";

const DONE = ["success", "completed", "done"];

export function statusTone(status: string): StatusTone {
  const s = status.toLowerCase();
  if (DONE.includes(s)) return "green";
  if (s === "failed" || s === "error") return "red";
  if (s === "pending" || s === "running") return "yellow";
  return "neutral";
}

export function statusLabel(status: string): string {
  return status.charAt(0).toUpperCase() + status.slice(1);
}

export function isDownloadable(backup: Pick<BackupItem, "status">): boolean {
  return DONE.includes((backup.status ?? "").toLowerCase());
}

/** A backup's database name as the lists show it. */
export function backupName(b: Pick<BackupItem, "database_name" | "db_name" | "name">): string {
  return b.database_name || b.db_name || b.name || "";
}

// Messages of a finished upload that the service leaves in `error_message`.
const NOT_AN_ERROR = [/\bcompleted\s+successfully\b/i, /\buploaded\s+to\s+storage\b/i, /\bstorage\s*node\b/i];
const IPV4 = /\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b/g;

/** What a backup's error says to its owner: nothing for a success, storage addresses masked. */
export function errorDetail(message: string | null | undefined, status: string | null | undefined): string | null {
  if (!message || !message.trim()) return null;
  if (DONE.includes((status ?? "").toLowerCase())) return null;
  if (NOT_AN_ERROR.some((re) => re.test(message))) return null;
  return message.trim().replace(IPV4, "[almacenamiento]");
}

export interface EmergencyOutcome {
  message: string;
  cooldown: boolean;
}

const COOLDOWN_HINT = /cooldown|últimas 6 horas|6 horas/i;
const COOLDOWN_TEXT =
  "Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes esperar 6 horas entre solicitudes.";

function trimmedText(v: unknown): string {
  return typeof v === "string" ? v.trim() : "";
}

/** Turns a refused emergency backup into its toast: a cooldown is information, anything else an error. */
export function classifyEmergencyError(text: string): EmergencyOutcome {
  const hint = COOLDOWN_HINT.test(text);
  const open = text.indexOf("{");
  const close = text.lastIndexOf("}");
  if (open >= 0 && close > open) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text.slice(open, close + 1));
    } catch {
      parsed = undefined;
    }
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
      const o = parsed as Record<string, unknown>;
      const cooldown = o.cooldown === true || o.code === "COOLDOWN" || o.code === "COOLDOWN_ACTIVE" || hint;
      const base =
        trimmedText(o.error) ||
        trimmedText(o.message) ||
        (cooldown ? "Ya has solicitado un backup de emergencia en las últimas 6 horas." : "No se pudo completar la solicitud.");
      return { message: cooldown ? `${base} Debes esperar 6 horas entre solicitudes de emergencia.` : base, cooldown };
    }
  }
  if (text.startsWith("Error 429:") || hint) return { message: COOLDOWN_TEXT, cooldown: true };
  return { message: text.replace(/^Error \d+:\s*/, "").trim() || text, cooldown: false };
}

/** A profile picture's address as the service gives it, made absolute and pointed at the site's avatar path. */
export function normaliseAvatar(avatar: string | null | undefined, userId: string): string | null {
  if (!avatar || !avatar.trim()) return null;
  const a = avatar.trim();
  if (a.startsWith("/")) return `${SITE}${a}`;
  if (a.includes("/img/profiles/") || a.includes("/uploads/profiles/") || (a.includes(SITE_HOST) && !a.includes("/api/avatar/"))) {
    return `${SITE}/api/avatar/${userId}`;
  }
  return a;
}

export type PicturePlace = "card" | "menu";

const GENERATED: Record<PicturePlace, string> = {
  card: "background=21262d&color=c9d1d9&size=128",
  menu: "background=388bfd&color=ffffff&size=64&bold=true&format=png",
};

/** The picture shown for a user: their own, their Discord one, else one drawn from their name. */
export function pictureFor(
  user: { name: string; avatar: string | null; discordAvatar: string | null },
  place: PicturePlace,
): string {
  const own = user.avatar?.trim();
  if (own) return own;
  const discord = user.discordAvatar?.trim();
  if (discord) return discord;
  return `https://${AVATAR_HOST}/api/?name=${encodeURIComponent(user.name)}&${GENERATED[place]}`;
}

/** The title bar's initials: first letters of the first two words, split at single spaces. */
export function menuInitials(displayName: string): string {
  const letters = displayName
    .split(" ")
    .slice(0, 2)
    .map((w) => [...w][0] ?? "")
    .join("")
    .toUpperCase();
  return letters || "?";
}

/** The service screen's initials: first letters of every word, the first two of them. */
export function badgeInitials(shownName: string): string {
  return shownName
    .split(/\s+/)
    .filter((w) => w !== "")
    .map((w) => [...w][0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

export function importedCountText(n: number): string {
  return n === 1 ? `${n} conexión importada correctamente` : `${n} conexiones importadas correctamente`;
}

/**
 * What a finished sign-in says of its import: with nothing to import it says
 * so once, instead of counting no connections.
 */
export function importDoneText(planned: number, saved: number): string {
  return planned === 0 ? "Sesión iniciada; no había bases de datos que importar" : importedCountText(saved);
}

export function duplicatesText(n: number): string {
  return n === 1 ? `${n} conexión ya existe` : `${n} conexiones ya existen`;
}

/** The engine a service database is saved as locally: PostgreSQL by the same names the badges read, else MySQL. */
export function localDbType(dbType: string | null | undefined): "postgresql" | "mysql" {
  return engine_of(dbType) === "postgresql" ? "postgresql" : "mysql";
}

export type DuplicateChoice = "skip" | "replace" | "add";

export interface Duplicate {
  candidate: ImportCandidate;
  /** The first saved connection with the same host, user and database. */
  existing: ConnectionView;
  choice: DuplicateChoice;
}

/** Splits the candidates into those already saved (host, user and database alike) and the rest. */
export function findDuplicates(
  candidates: readonly ImportCandidate[],
  saved: readonly ConnectionView[],
): { fresh: ImportCandidate[]; duplicates: Duplicate[] } {
  const fresh: ImportCandidate[] = [];
  const duplicates: Duplicate[] = [];
  for (const candidate of candidates) {
    const existing = saved.find(
      (s) => s.host === candidate.host && s.user === candidate.user && (s.database ?? "") === (candidate.database ?? ""),
    );
    if (existing) duplicates.push({ candidate, existing, choice: "skip" });
    else fresh.push(candidate);
  }
  return { fresh, duplicates };
}

/** An imported database as a saved connection; replacing keeps the saved one's id and local settings. */
export function importedConnection(candidate: ImportCandidate, replacing?: ConnectionView): ConnectionInput {
  const input: ConnectionInput = {
    name: `[TS] ${candidate.name}`,
    host: candidate.host,
    port: candidate.port,
    user: candidate.user,
    password: candidate.password,
    database: candidate.database ?? "",
    db_type: localDbType(candidate.db_type),
    color: "green",
  };
  if (replacing) {
    input.id = replacing.id;
    input.favorite = replacing.favorite;
    input.mysql_client_lib = replacing.mysql_client_lib;
    input.pg_ssl_mode = replacing.pg_ssl_mode;
  }
  return input;
}

/** What the duplicate view's choices save, in order: the new ones first, then each duplicate not skipped. */
export function importPlan(fresh: readonly ImportCandidate[], duplicates: readonly Duplicate[]): ConnectionInput[] {
  const plan = fresh.map((c) => importedConnection(c));
  for (const d of duplicates) {
    if (d.choice === "replace") plan.push(importedConnection(d.candidate, d.existing));
    else if (d.choice === "add") plan.push(importedConnection({ ...d.candidate, name: `${d.candidate.name} (nuevo)` }));
  }
  return plan;
}

/** The wizard's port: a blank or unreadable field or 0 means 3306; null when it is no port at all. */
export function wizardPort(text: string): number | null {
  const n = Number(text);
  if (Number.isNaN(n) || n === 0) return 3306;
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}

/** A saved connection's name without the service's "[TS]" tag. */
export function withoutTag(name: string): string {
  return name.replace(/^\[ts\]\s*/i, "").trim() || name;
}
