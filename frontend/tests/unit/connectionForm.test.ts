import { afterEach, describe, expect, test } from "vitest";
import { formFromView, newConnectionForm, preparedForm, withEngine } from "../../src/connections/ConnectionDialog";
import { filterView } from "../../src/connections/ConnectionTree";
import type { ConnectionView } from "../../src/lib/commands";
import { createRequestScope } from "../../src/lib/requestScope";

function view(fields: Partial<ConnectionView> & { id: string; name: string }): ConnectionView {
  return {
    host: "127.0.0.1",
    port: 3306,
    user: "root",
    database: null,
    db_type: "mysql",
    mysql_client_lib: "libmariadb",
    pg_ssl_mode: "prefer",
    color: null,
    favorite: false,
    created_at: "1",
    is_connected: false,
    ...fields,
  };
}

describe("engine switch", () => {
  test.each([
    ["mysql → postgresql", "mysql", "postgresql", { port: 5432, user: "postgres" }],
    ["postgresql → sqlite leaves no host for a file", "postgresql", "sqlite", { port: 0, user: "", database: "main", host: "" }],
    ["mysql → sqlite leaves no host for a file", "mysql", "sqlite", { host: "" }],
    ["sqlite → sqlite keeps the chosen file", "sqlite", "sqlite", { host: "/d/x.db", database: "main" }],
    ["sqlite → mysql keeps the file path and main", "sqlite", "mysql", { port: 3306, user: "root", database: "main", host: "/d/x.db" }],
    ["same engine resets a typed port", "mysql", "mysql", { port: 3306 }],
  ] as const)("%s", (_name, from, to, expected) => {
    let form = withEngine({ ...newConnectionForm(), port: 4000 }, from);
    if (from === "sqlite") form = { ...form, host: "/d/x.db" };
    expect(withEngine(form, to)).toMatchObject({ db_type: to, ...expected });
  });

  test("a user of one's own survives, the three defaults do not", () => {
    const admin = { ...newConnectionForm(), user: "admin" };
    expect(withEngine(admin, "postgresql").user).toBe("admin");
    expect(withEngine(withEngine(admin, "postgresql"), "mysql").user).toBe("admin");
    expect(withEngine({ ...admin, user: "" }, "postgresql").user).toBe("postgres");
  });

  test("editing fills from the list without the password, with defaults for missing values", () => {
    const form = formFromView(
      view({ id: "x", name: "X", db_type: "PG", database: null, color: null, mysql_client_lib: "", pg_ssl_mode: "" }),
    );
    expect(form).toMatchObject({
      id: "x",
      password: "",
      database: "",
      db_type: "postgresql",
      mysql_client_lib: "libmariadb",
      pg_ssl_mode: "prefer",
      color: "blue",
    });
  });
});

describe("the form sent to the native side", () => {
  const req = () => createRequestScope().begin();
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  function bridge(answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
    const calls: Array<[string, unknown]> = [];
    (globalThis as { window?: unknown }).window = {
      __TESSAROND_BRIDGE__: {
        invoke: (cmd: string, args: Record<string, unknown>) => {
          calls.push([cmd, args]);
          return answer(cmd, args);
        },
        listen: () => () => {},
      },
    };
    return calls;
  }

  test("SQLite: trimmed path, port 0, no user or password, database main", async () => {
    const calls = bridge(() => Promise.resolve(null));
    const form = { ...withEngine(newConnectionForm(), "sqlite"), host: "  /d/x.db ", password: "p", user: "u" };
    expect(await preparedForm(req(), form, "id1")).toMatchObject({ host: "/d/x.db", port: 0, user: "", password: "", database: "main" });
    expect(calls).toEqual([]);
  });

  test.each([
    ["empty", ""],
    ["blanks only", "   "],
  ])("a %s password of a saved connection is replaced by the stored one", async (_n, typed) => {
    const calls = bridge(() => Promise.resolve({ password: "guardada" }));
    const out = await preparedForm(req(), { ...newConnectionForm(), id: "id1", password: typed }, null);
    expect(out.password).toBe("guardada");
    expect(calls).toEqual([["get_connection_credentials", { id: "id1" }]]);
  });

  test("the edited id is used when the form has none; a typed password is sent as typed", async () => {
    const calls = bridge(() => Promise.resolve({ password: "guardada" }));
    expect((await preparedForm(req(), newConnectionForm(), "id2")).password).toBe("guardada");
    expect(calls.at(-1)).toEqual(["get_connection_credentials", { id: "id2" }]);
    expect((await preparedForm(req(), { ...newConnectionForm(), password: " x " }, "id2")).password).toBe(" x ");
    expect(calls).toHaveLength(1);
  });

  test("a failed credentials call sends the form unchanged; a new connection asks nothing", async () => {
    const calls = bridge(() => Promise.reject("Conexión no encontrada"));
    const form = { ...newConnectionForm(), id: "gone" };
    expect(await preparedForm(req(), form, null)).toEqual(form);
    expect(await preparedForm(req(), newConnectionForm(), null)).toEqual(newConnectionForm());
    expect(calls).toHaveLength(1);
  });
});

describe("sidebar filter", () => {
  const connections = [
    view({ id: "a", name: "Principal", is_connected: true }),
    view({ id: "b", name: "Archivo pedidos" }),
    view({ id: "c", name: "Reservas", is_connected: false }),
  ];
  const databases = { a: ["ventas", "rrhh"], c: ["pedidos_viejos"] };
  const tables = { "a:ventas": ["pedidos", "lineas"], "a:rrhh": ["empleados"] };

  test("a table match lists its connected connection and only the way to it", () => {
    const v = filterView(connections, databases, tables, "  PEDI ");
    expect(v.listed.map((c) => c.id)).toEqual(["a", "b"]);
    expect(v.databasesShown("a")).toEqual(["ventas"]);
    expect(v.tablesShown("a", "ventas")).toEqual(["pedidos"]);
  });

  test("a disconnected connection is listed only by its own name", () => {
    expect(filterView(connections, databases, tables, "viejos").listed).toEqual([]);
  });

  test("an empty filter shows everything loaded", () => {
    const v = filterView(connections, databases, tables, "   ");
    expect(v.listed).toHaveLength(3);
    expect(v.databasesShown("a")).toEqual(["ventas", "rrhh"]);
    expect(v.tablesShown("a", "rrhh")).toEqual(["empleados"]);
  });

  test("a name match still shows only matching databases", () => {
    const v = filterView(connections, databases, tables, "principal");
    expect(v.listed.map((c) => c.id)).toEqual(["a"]);
    expect(v.databasesShown("a")).toEqual([]);
  });
});
