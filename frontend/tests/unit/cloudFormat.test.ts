import { describe, expect, test } from "vitest";
import type { ConnectionView, ImportCandidate } from "../../src/lib/commands";
import {
  badgeInitials,
  classifyEmergencyError,
  duplicatesText,
  errorDetail,
  findDuplicates,
  formatDate,
  formatSize,
  importPlan,
  importedCountText,
  importDoneText,
  isDownloadable,
  localDbType,
  menuInitials,
  normaliseAvatar,
  pictureFor,
  relativeTime,
  statusTone,
  wizardPort,
  withoutTag,
} from "../../src/cloud/shared/format";

describe("sizes and dates", () => {
  test.each([
    [null, "—"],
    [0, "—"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 ** 2 - 1, "1024.0 KB"],
    [1024 ** 2, "1.0 MB"],
    [5.25 * 1024 ** 2, "5.3 MB"],
    [1024 ** 3, "1.00 GB"],
    [3.456 * 1024 ** 3, "3.46 GB"],
  ])("size %s → %s", (size, shown) => {
    expect(formatSize(size)).toBe(shown);
  });

  const now = new Date("2024-06-10T12:00:00").getTime();
  const ago = (ms: number) => new Date(now - ms).toISOString();
  test.each([
    [0, "Hace un momento"],
    [59_999, "Hace un momento"],
    [60_000, "Hace 1 min"],
    [59 * 60_000 + 59_999, "Hace 59 min"],
    [3_600_000, "Hace 1 h"],
    [24 * 3_600_000 - 1, "Hace 23 h"],
    [24 * 3_600_000, "Hace 1 d"],
    [7 * 24 * 3_600_000 - 1, "Hace 6 d"],
    [-5 * 60_000, "Hace un momento"],
  ])("%s ms ago → %s", (ms, shown) => {
    expect(relativeTime(ago(ms), now)).toBe(shown);
  });

  test("a week or more shows the date; an unreadable date stays as it came", () => {
    expect(relativeTime("2024-06-03T12:00:00", now)).toBe(formatDate("2024-06-03T12:00:00"));
    expect(formatDate("2024-03-05T10:07:00")).toBe("5/3/24, 10:07");
    expect(formatDate("ayer")).toBe("ayer");
    expect(relativeTime("ayer", now)).toBe("ayer");
  });
});

describe("backup status", () => {
  test.each([
    ["completed", "green", true],
    ["Completed", "green", true],
    ["COMPLETED", "green", true],
    ["done", "green", true],
    ["success", "green", true],
    ["failed", "red", false],
    ["ERROR", "red", false],
    ["pending", "yellow", false],
    ["running", "yellow", false],
    ["queued", "neutral", false],
  ])("%s: %s, downloadable %s", (status, tone, downloadable) => {
    expect(statusTone(status)).toBe(tone);
    expect(isDownloadable({ status })).toBe(downloadable);
  });

  test.each([
    ["Dump failed on 10.1.2.3 and 192.168.0.10", "failed", "Dump failed on [almacenamiento] and [almacenamiento]"],
    ["  mysqldump: access denied  ", "failed", "mysqldump: access denied"],
    ["timeout at 10.0.0.1:3306", "error", "timeout at [almacenamiento]:3306"],
    ["", "failed", null],
    ["   ", "failed", null],
    [null, "failed", null],
    ["anything", "Completed", null],
    ["Backup completed  successfully", "failed", null],
    ["File uploaded to\tstorage", "pending", null],
    ["lost contact with storagenode 4", "failed", null],
    ["Storage node unreachable", "failed", null],
  ])("detail of %j (%s)", (message, status, shown) => {
    expect(errorDetail(message, status)).toBe(shown);
  });
});

describe("emergency backup refusals", () => {
  const FIXED = "Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes esperar 6 horas entre solicitudes.";
  test.each([
    ['Error 409: {"cooldown":true,"error":" Espera un poco "}', "Espera un poco Debes esperar 6 horas entre solicitudes de emergencia.", true],
    ['{"code":"COOLDOWN_ACTIVE"}', "Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes esperar 6 horas entre solicitudes de emergencia.", true],
    ['{"message":"Cuota agotada"}', "Cuota agotada", false],
    ['{"error":"  ","message":"Sin plan"}', "Sin plan", false],
    ["{}", "No se pudo completar la solicitud.", false],
    ['{"error":"espera 6 horas"}', "espera 6 horas Debes esperar 6 horas entre solicitudes de emergencia.", true],
    ["Error 429: demasiadas", FIXED, true],
    ["Puedes solicitar otro backup de emergencia pasadas 6 horas desde el último.", FIXED, true],
    ["COOLDOWN", FIXED, true],
    ["{no es json} 6 horas", FIXED, true],
    ["Error 500: Falló", "Falló", false],
    ["Error 500: ", "Error 500: ", false],
    ["  Conexión rechazada  ", "Conexión rechazada", false],
  ])("%j", (text, message, cooldown) => {
    expect(classifyEmergencyError(text)).toEqual({ message, cooldown });
  });
});

describe("people", () => {
  test.each([
    [null, null],
    ["   ", null],
    [" /media/a.png ", "https://tessarond.example/media/a.png"],
    ["https://cdn.example/uploads/profiles/u.png", "https://tessarond.example/api/avatar/u-7"],
    ["https://cdn.example/img/profiles/u.png", "https://tessarond.example/api/avatar/u-7"],
    ["https://tessarond.example/static/me.png", "https://tessarond.example/api/avatar/u-7"],
    ["https://tessarond.example/api/avatar/u-7", "https://tessarond.example/api/avatar/u-7"],
    ["https://cdn.example/me.png", "https://cdn.example/me.png"],
  ])("avatar %j → %j", (avatar, shown) => {
    expect(normaliseAvatar(avatar, "u-7")).toBe(shown);
  });

  test("picture: own, then Discord, then one drawn from the name", () => {
    const user = { name: "Ana María", avatar: null, discordAvatar: " " };
    expect(pictureFor({ ...user, avatar: "https://a/x.png" }, "card")).toBe("https://a/x.png");
    expect(pictureFor({ ...user, discordAvatar: "https://d/y.png" }, "menu")).toBe("https://d/y.png");
    expect(pictureFor(user, "card")).toBe(
      "https://ui-avatars.com/api/?name=Ana%20Mar%C3%ADa&background=21262d&color=c9d1d9&size=128",
    );
    expect(pictureFor(user, "menu")).toBe(
      "https://ui-avatars.com/api/?name=Ana%20Mar%C3%ADa&background=388bfd&color=ffffff&size=64&bold=true&format=png",
    );
  });

  test.each([
    ["ana maría lópez", "AM", "AM"],
    ["Z", "Z", "Z"],
    ["No disponible", "ND", "ND"],
    ["ana  lópez", "A", "AL"],
    ["ana\tlópez", "A", "AL"],
    ["", "?", ""],
    [" ana", "A", "A"],
  ])("initials of %j: menu %s, badge %s", (name, menu, badge) => {
    expect(menuInitials(name)).toBe(menu);
    expect(badgeInitials(name)).toBe(badge);
  });
});

describe("importing the account's databases", () => {
  test.each([
    [0, "0 conexiones importadas correctamente", "0 conexiones ya existen"],
    [1, "1 conexión importada correctamente", "1 conexión ya existe"],
    [2, "2 conexiones importadas correctamente", "2 conexiones ya existen"],
  ])("count %s", (n, imported, duplicates) => {
    expect(importedCountText(n)).toBe(imported);
    expect(duplicatesText(n)).toBe(duplicates);
  });

  test.each([
    [0, 0, "Sesión iniciada; no había bases de datos que importar"],
    [2, 2, "2 conexiones importadas correctamente"],
    [3, 1, "1 conexión importada correctamente"],
    [1, 0, "0 conexiones importadas correctamente"],
  ])("a sign-in that planned %s imports and saved %s says %s", (planned, saved, text) => {
    expect(importDoneText(planned, saved)).toBe(text);
  });

  test.each([
    ["postgresql", "postgresql"],
    ["PostgreSQL", "postgresql"],
    ["postgres", "postgresql"],
    ["PG", "postgresql"],
    ["mysql", "mysql"],
    ["mariadb", "mysql"],
    ["sqlite", "mysql"],
    [" pg", "mysql"],
    ["", "mysql"],
  ])("type %j is saved as %s", (type, saved) => {
    expect(localDbType(type)).toBe(saved);
  });

  const candidate = (id: string, fields: Partial<ImportCandidate> = {}): ImportCandidate => ({
    id,
    name: `Base ${id}`,
    db_type: "mysql",
    host: "db.example",
    port: 3306,
    user: "app",
    password: "pw",
    database: id,
    ...fields,
  });
  const saved = (id: string, fields: Partial<ConnectionView>): ConnectionView => ({
    id,
    name: id,
    host: "db.example",
    port: 3306,
    user: "app",
    database: null,
    db_type: "mysql",
    mysql_client_lib: "libmysql",
    pg_ssl_mode: "require",
    color: "blue",
    favorite: true,
    created_at: "1",
    is_connected: false,
    ...fields,
  });

  test("duplicates match on host, user and database; skip, replace and add", () => {
    const list = [
      saved("first", { database: "b" }),
      saved("second", { database: "b" }),
      saved("nodb", { database: null }),
      saved("other-user", { database: "c", user: "root" }),
    ];
    const candidates = [
      candidate("a"),
      candidate("b"),
      candidate("", { database: null, name: "Sin base", db_type: "pg" }),
      candidate("c"),
    ];
    const { fresh, duplicates } = findDuplicates(candidates, list);
    expect(fresh.map((c) => c.id)).toEqual(["a", "c"]);
    expect(duplicates.map((d) => [d.candidate.id, d.existing.id, d.choice])).toEqual([
      ["b", "first", "skip"],
      ["", "nodb", "skip"],
    ]);

    expect(importPlan(fresh, duplicates).map((c) => c.name)).toEqual(["[TS] Base a", "[TS] Base c"]);

    const [b, nodb] = duplicates;
    const plan = importPlan(fresh, [
      { ...b!, choice: "replace" },
      { ...nodb!, choice: "add" },
    ]);
    expect(plan.slice(2)).toEqual([
      {
        id: "first",
        name: "[TS] Base b",
        host: "db.example",
        port: 3306,
        user: "app",
        password: "pw",
        database: "b",
        db_type: "mysql",
        color: "green",
        favorite: true,
        mysql_client_lib: "libmysql",
        pg_ssl_mode: "require",
      },
      {
        name: "[TS] Sin base (nuevo)",
        host: "db.example",
        port: 3306,
        user: "app",
        password: "pw",
        database: "",
        db_type: "postgresql",
        color: "green",
      },
    ]);
  });
});

describe("wizard fields", () => {
  test.each([
    ["3307", 3307],
    ["", 3306],
    ["abc", 3306],
    ["0", 3306],
    ["65535", 65535],
    ["65536", null],
    ["70000", null],
    ["-1", null],
    ["3306.5", null],
  ])("port %j → %s", (text, port) => {
    expect(wizardPort(text)).toBe(port);
  });

  test.each([
    ["[TS] Ventas", "Ventas"],
    ["[ts]   Ventas  ", "Ventas"],
    ["[TS]  ", "[TS]  "],
    ["Ventas [TS]", "Ventas [TS]"],
  ])("name %j → %j", (name, shown) => {
    expect(withoutTag(name)).toBe(shown);
  });
});
