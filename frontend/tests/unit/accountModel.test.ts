import { describe, expect, test } from "vitest";
import {
  add_database,
  copy_lacks,
  create_params,
  created_toast,
  empty_user_form,
  form_error,
  grant_database_name,
  grant_title,
  initial_form,
  matches_search,
  parse_limit,
  profile_to_form,
  quick_rights_params,
  save_params,
  ssl_part_inputs,
  visible_users,
  type UserForm,
} from "../../src/accounts/accountModel";
import type { MysqlUserProfile, MysqlUserRow } from "../../src/lib/commands";

test.each([
  ["", undefined],
  ["   ", undefined],
  ["abc", undefined],
  ["-3", undefined],
  ["12abc", undefined],
  ["2.9", 2],
  [" 7 ", 7],
  ["0", 0],
  ["-0", 0],
  ["4294967295", 4294967295],
  ["4294967296", undefined],
  ["Infinity", undefined],
  ["1e3", 1000],
])("parse_limit(%j) is %j", (text, expected) => {
  expect(parse_limit(text)).toBe(expected);
});

function profile(fields: Partial<MysqlUserProfile> = {}): MysqlUserProfile {
  return {
    user: "app",
    host: "%",
    global_privileges: ["PROCESS", "SELECT"],
    global_grant_option: true,
    database_grants: [
      { user: "app", host: "%", database: "shop", privileges: ["SELECT", "INSERT"], grant_option: false },
      { user: "app", host: "%", database: "crm", privileges: ["SELECT"], grant_option: true },
    ],
    resource_limits: {
      max_questions_per_hour: 100,
      max_updates_per_hour: null,
      max_connections_per_hour: 0,
      max_user_connections: 5,
    },
    ssl_options: { require_type: "ISSUER", issuer: "/CN=ca", subject: null, cipher: null },
    grants_display: ["GRANT USAGE ON *.* TO `app`@`%`"],
    not_carried: [],
    ...fields,
  };
}

describe("profile_to_form", () => {
  test.each([
    ["edit", "app"],
    ["clone", "app_copy"],
  ] as const)("%s mode: user %s, rights, limits and SSL copied, passwords empty", (mode, user) => {
    const form = profile_to_form(profile(), mode);
    expect(form.user).toBe(user);
    expect(form.host).toBe("%");
    expect([...form.globalPrivileges]).toEqual(["PROCESS", "SELECT"]);
    expect(form.globalGrantOption).toBe(true);
    expect(form.databaseGrants.map((g) => [g.database, [...g.privileges], g.grantOption])).toEqual([
      ["shop", ["SELECT", "INSERT"], false],
      ["crm", ["SELECT"], true],
    ]);
    expect(form.limits).toEqual({
      maxQuestionsPerHour: "100",
      maxUpdatesPerHour: "",
      maxConnectionsPerHour: "0",
      maxUserConnections: "5",
    });
    expect(form.ssl).toEqual({ requireType: "ISSUER", issuer: "/CN=ca", subject: "", cipher: "" });
    expect([form.password, form.passwordConfirm]).toEqual(["", ""]);
  });

  test("each opening gives the blocks fresh keys; an empty SSL type reads as NONE", () => {
    const p = profile({ ssl_options: { require_type: "" as "NONE", issuer: null, subject: null, cipher: null } });
    const a = profile_to_form(p, "clone");
    const b = profile_to_form(p, "clone");
    expect(a.databaseGrants.map((g) => g.key)).not.toEqual(b.databaseGrants.map((g) => g.key));
    for (const g of a.databaseGrants) expect(g.key).toMatch(/^[0-9a-z]{1,7}$/);
    expect(a.ssl.requireType).toBe("NONE");
  });
});

describe("the search and the access filter", () => {
  const row = (user: string, host: string, access = false): MysqlUserRow => ({
    user,
    host,
    account_locked: null,
    password_expired: null,
    has_access_to_database: access,
  });

  test.each([
    ["", true],
    ["APP@LOC", true],
    ["app@localhost", true],
    ["p@l", true],
    ["@%", false],
    ["app@%", false],
    ["bob", false],
  ])("%j against app@localhost: %s", (search, expected) => {
    expect(matches_search(row("app", "localhost"), search)).toBe(expected);
  });

  test.each([
    ["shop", true, ["zed", "app"]],
    ["shop", false, ["zed", "bob", "app"]],
    [null, true, ["zed", "bob", "app"]],
  ] as const)("database %j, only with access %s", (database, only, users) => {
    const rows = [row("zed", "%", true), row("bob", "%"), row("app", "%", true)];
    // The server's order is kept.
    expect(visible_users(rows, "", only, database).map((r) => r.user)).toEqual(users);
  });
});

function filled(fields: Partial<UserForm> = {}): UserForm {
  return { ...empty_user_form("localhost"), user: "app", password: "pw", passwordConfirm: "pw", ...fields };
}

describe("the editor's checks", () => {
  test.each([
    ["create", { user: "  " }, "Usuario y host son obligatorios"],
    ["edit", { host: " " }, "Usuario y host son obligatorios"],
    ["create", { password: "", passwordConfirm: "" }, "La contraseña es obligatoria"],
    ["clone", { passwordConfirm: "px" }, "Las contraseñas no coinciden"],
    ["create", { password: " ", passwordConfirm: " " }, null],
    ["edit", { password: "", passwordConfirm: "" }, null],
    ["edit", { password: "", passwordConfirm: "x" }, null],
    ["edit", { passwordConfirm: "px" }, "Las contraseñas no coinciden"],
  ] as const)("%s with %j: %j", (mode, fields, expected) => {
    expect(form_error(filled(fields), mode)).toBe(expected);
  });

  test("a create with a default database starts with SELECT on it; other modes start empty", () => {
    const form = initial_form("create", "shop");
    expect(form.databaseGrants.map((g) => [g.database, [...g.privileges], g.grantOption])).toEqual([
      ["shop", ["SELECT"], false],
    ]);
    expect(initial_form("clone", "shop").databaseGrants).toEqual([]);
    expect(initial_form("create", null).databaseGrants).toEqual([]);
    expect(initial_form("create", null).host).toBe("localhost");
  });

  test("adding a database: none chosen, already listed, trimmed", () => {
    const form = initial_form("create", "shop");
    expect(add_database(form, "")).toBeNull();
    expect(add_database(form, "shop")).toBe("duplicate");
    const next = add_database(form, " crm ");
    expect(next !== null && next !== "duplicate" && next.databaseGrants.map((g) => g.database)).toEqual(["shop", "crm"]);
  });
});

describe("the editor refuses a limit the server's field cannot hold", () => {
  test.each([
    ["create", "maxUserConnections", "4294967296", "El límite «Conexiones simultáneas» no puede ser mayor que 4294967295"],
    ["edit", "maxQuestionsPerHour", " 1e10 ", "El límite «Consultas máx. / hora» no puede ser mayor que 4294967295"],
    ["edit", "maxUpdatesPerHour", "4294967295.5", null],
    ["create", "maxConnectionsPerHour", "4294967295", null],
    // Texts that read as no number are left out of the request, as before.
    ["edit", "maxUserConnections", "abc", null],
    ["edit", "maxUserConnections", "-3", null],
  ] as const)("%s, %s = %j: %j", (mode, field, text, expected) => {
    const form = filled();
    expect(form_error({ ...form, limits: { ...form.limits, [field]: text } }, mode)).toBe(expected);
  });
});

describe("database names: the grant tables' spelling", () => {
  test.each([
    ["shop", "shop"],
    ["shop_db", "shop\\_db"],
    ["100%", "100\\%"],
    ["a\\b", "a\\\\b"],
    ["a\\_", "a\\\\\\_"],
  ])("the plain name %j is sent as %j, whose block is titled with the plain name", (plain, spelling) => {
    expect(grant_database_name(plain)).toBe(spelling);
    expect(grant_title(spelling)).toEqual({ name: plain, pattern: false });
  });

  test.each([["app_%"], ["%"], ["test\\_%"], ["shop_db"]])("%j is a pattern and is titled as written", (spelling) => {
    expect(grant_title(spelling)).toEqual({ name: spelling, pattern: true });
  });

  test("a backslash takes the next character literally: a\\b is the database ab", () => {
    expect(grant_title("a\\b")).toEqual({ name: "ab", pattern: false });
  });

  test("plain names enter escaped: the default database, the added database, the quick rights", () => {
    expect(initial_form("create", "shop_db").databaseGrants.map((g) => g.database)).toEqual(["shop\\_db"]);
    const account = { user: "app", host: "%" };
    expect(quick_rights_params(account, "shop_db", new Set(["SELECT"]), true)).toEqual({
      user: "app",
      host: "%",
      database: "shop\\_db",
      privileges: ["SELECT"],
      grant_option: true,
    });
    expect(quick_rights_params(account, "app_1", new Set(), false).database).toBe("app\\_1");
    expect(quick_rights_params(account, "a\\b", new Set(), false).database).toBe("a\\\\b");
  });

  test("Añadir compares the chosen database with the blocks in one spelling", () => {
    const block = (database: string) => ({ key: database, database, privileges: new Set(["SELECT"]), grantOption: false });
    const withEscaped = filled({ databaseGrants: [block("shop\\_db")] });
    expect(add_database(withEscaped, "shop_db")).toBe("duplicate");
    // A pattern that happens to read like the name is another grant.
    const withPattern = filled({ databaseGrants: [block("shop_db")] });
    const next = add_database(withPattern, "shop_db");
    expect(next !== null && next !== "duplicate" && next.databaseGrants.map((g) => g.database)).toEqual([
      "shop_db",
      "shop\\_db",
    ]);
  });

  describe("grants read from the server are sent back as read", () => {
    const spellings = ["app_%", "%", "test\\_%", "shop\\_db", "a\\\\b"];
    const patterned = () =>
      profile({
        database_grants: spellings.map((database) => ({
          user: "app",
          host: "%",
          database,
          privileges: ["SELECT"],
          grant_option: false,
        })),
      });
    const sent = (grants: { database: string }[] | undefined) => (grants ?? []).map((g) => g.database);

    test("an edit of the password only", () => {
      const loaded = profile_to_form(patterned(), "edit");
      const params = save_params({ ...loaded, password: "n", passwordConfirm: "n" }, loaded);
      expect(sent(params.database_grants)).toEqual(spellings);
    });

    test("a clone", () => {
      const form = { ...profile_to_form(patterned(), "clone"), password: "pw", passwordConfirm: "pw" };
      expect(sent(create_params(form).database_grants)).toEqual(spellings);
    });

    test("a removed pattern block is sent under its own spelling with no rights", () => {
      const loaded = profile_to_form(patterned(), "edit");
      const form = { ...loaded, databaseGrants: loaded.databaseGrants.filter((g) => g.database !== "test\\_%") };
      expect(save_params(form, loaded).database_grants?.at(-1)).toEqual({
        database: "test\\_%",
        privileges: [],
        grant_option: false,
      });
    });
  });
});

describe("create_params", () => {
  test("user and host trimmed, passwords as typed, limits left out when unreadable, SSL always sent", () => {
    const form = filled({
      user: " qa ",
      host: " % ",
      password: " pw ",
      passwordConfirm: " pw ",
      globalPrivileges: new Set(["PROCESS", "CREATE USER"]),
      databaseGrants: [{ key: "k", database: "shop", privileges: new Set(["SELECT", "INSERT"]), grantOption: true }],
      limits: { maxQuestionsPerHour: "abc", maxUpdatesPerHour: "2.9", maxConnectionsPerHour: "", maxUserConnections: "0" },
      ssl: { requireType: "NONE", issuer: "/CN=typed", subject: "", cipher: "" },
    });
    expect(create_params(form)).toEqual({
      user: "qa",
      host: "%",
      password: " pw ",
      password_confirm: " pw ",
      global_privileges: ["PROCESS", "CREATE USER"],
      global_grant_option: false,
      database_grants: [{ database: "shop", privileges: ["SELECT", "INSERT"], grant_option: true }],
      resource_limits: { max_updates_per_hour: 2, max_user_connections: 0 },
      ssl_options: { require_type: "NONE", issuer: "/CN=typed", subject: null, cipher: null },
    });
  });

  test("ISSUER with an empty issuer sends issuer null", () => {
    const form = filled({ ssl: { requireType: "ISSUER", issuer: "", subject: "", cipher: "" } });
    expect(create_params(form).ssl_options).toEqual({ require_type: "ISSUER", issuer: null, subject: null, cipher: null });
  });
});

describe("save_params", () => {
  const loaded = () => profile_to_form(profile({ user: " bob", host: "%" }), "edit");

  test("an untouched form: the account as loaded, null passwords, nothing removed, SSL left alone", () => {
    const base = loaded();
    expect(save_params(base, base)).toEqual({
      user: " bob",
      host: "%",
      password: null,
      password_confirm: null,
      global_privileges: ["PROCESS", "SELECT"],
      global_grant_option: true,
      database_grants: [
        { database: "shop", privileges: ["SELECT", "INSERT"], grant_option: false },
        { database: "crm", privileges: ["SELECT"], grant_option: true },
      ],
      resource_limits: { max_questions_per_hour: 100, max_connections_per_hour: 0, max_user_connections: 5 },
      ssl_options: null,
    });
  });

  test.each<[string, (f: UserForm) => UserForm, Record<string, unknown>]>([
    [
      "a removed database block is sent with no rights",
      (f) => ({ ...f, databaseGrants: f.databaseGrants.filter((g) => g.database !== "shop") }),
      {
        database_grants: [
          { database: "crm", privileges: ["SELECT"], grant_option: true },
          { database: "shop", privileges: [], grant_option: false },
        ],
      },
    ],
    [
      "every global privilege and the option unticked: USAGE alone without the flag, which revokes them",
      (f) => ({ ...f, globalPrivileges: new Set(), globalGrantOption: false }),
      { global_privileges: ["USAGE"], global_grant_option: false },
    ],
    [
      "every global privilege unticked, the option kept: the empty list with the flag, which keeps it alone",
      (f) => ({ ...f, globalPrivileges: new Set() }),
      { global_privileges: [], global_grant_option: true },
    ],
    [
      "the option unticked alone keeps the list and sends false",
      (f) => ({ ...f, globalGrantOption: false }),
      { global_privileges: ["PROCESS", "SELECT"], global_grant_option: false },
    ],
    [
      "emptied limits are sent as 0, a field loaded empty stays left out",
      (f) => ({ ...f, limits: { ...f.limits, maxQuestionsPerHour: " ", maxUserConnections: "" } }),
      { resource_limits: { max_questions_per_hour: 0, max_connections_per_hour: 0, max_user_connections: 0 } },
    ],
    [
      "a changed SSL value sends the whole requirement",
      (f) => ({ ...f, ssl: { ...f.ssl, issuer: "" } }),
      { ssl_options: { require_type: "ISSUER", issuer: null, subject: null, cipher: null } },
    ],
    [
      "a new password is sent with its repetition",
      (f) => ({ ...f, password: "n", passwordConfirm: "n" }),
      { password: "n", password_confirm: "n" },
    ],
  ])("%s", (_name, change, expected) => {
    const base = loaded();
    expect(save_params(change(base), base)).toMatchObject(expected);
  });

  describe("a grant option held alone, at both levels", () => {
    const alone = () =>
      profile_to_form(
        profile({
          global_privileges: [],
          global_grant_option: true,
          database_grants: [{ user: "app", host: "%", database: "shop", privileges: [], grant_option: true }],
        }),
        "edit",
      );

    test.each<[string, (f: UserForm) => UserForm, Record<string, unknown>]>([
      [
        "unchanged: written back as read",
        (f) => f,
        {
          global_privileges: [],
          global_grant_option: true,
          database_grants: [{ database: "shop", privileges: [], grant_option: true }],
        },
      ],
      [
        "a new password only: the same rights",
        (f) => ({ ...f, password: "n", passwordConfirm: "n" }),
        {
          password: "n",
          global_privileges: [],
          global_grant_option: true,
          database_grants: [{ database: "shop", privileges: [], grant_option: true }],
        },
      ],
      [
        "a global right added: both options stay",
        (f) => ({ ...f, globalPrivileges: new Set(["PROCESS"]) }),
        {
          global_privileges: ["PROCESS"],
          global_grant_option: true,
          database_grants: [{ database: "shop", privileges: [], grant_option: true }],
        },
      ],
      [
        "the boxes unticked: each level drops its option",
        (f) => ({
          ...f,
          globalGrantOption: false,
          databaseGrants: f.databaseGrants.map((g) => ({ ...g, grantOption: false })),
        }),
        {
          global_privileges: ["USAGE"],
          global_grant_option: false,
          database_grants: [{ database: "shop", privileges: [], grant_option: false }],
        },
      ],
    ])("%s", (_name, change, expected) => {
      const base = alone();
      expect(save_params(change(base), base)).toMatchObject(expected);
    });

    test("a clone asks for the same options", () => {
      const form = { ...alone(), password: "pw", passwordConfirm: "pw" };
      expect(create_params(form)).toMatchObject({
        global_privileges: [],
        global_grant_option: true,
        database_grants: [{ database: "shop", privileges: [], grant_option: true }],
      });
    });
  });

  test("a profile without global rights: an empty list and false leave them as they are", () => {
    const base = profile_to_form(profile({ global_privileges: [], global_grant_option: false }), "edit");
    expect(save_params(base, base)).toMatchObject({ global_privileges: [], global_grant_option: false });
  });
});

describe("SSL requirements of several parts", () => {
  const three = () =>
    profile({ ssl_options: { require_type: "ISSUER", issuer: "/CN=ca", subject: "/CN=o'k", cipher: "AES256-SHA" } });

  test("a clone sends the whole requirement", () => {
    const form = { ...profile_to_form(three(), "clone"), password: "pw", passwordConfirm: "pw" };
    expect(create_params(form).ssl_options).toEqual({
      require_type: "ISSUER",
      issuer: "/CN=ca",
      subject: "/CN=o'k",
      cipher: "AES256-SHA",
    });
  });

  test("an edit of one part keeps the others; an untouched tab sends none", () => {
    const loaded = profile_to_form(three(), "edit");
    expect(save_params(loaded, loaded).ssl_options).toBeNull();
    const changed = { ...loaded, ssl: { ...loaded.ssl, subject: "" } };
    expect(save_params(changed, loaded).ssl_options).toEqual({
      require_type: "ISSUER",
      issuer: "/CN=ca",
      subject: null,
      cipher: "AES256-SHA",
    });
  });

  test.each([
    ["NONE", []],
    ["SSL", []],
    ["X509", []],
    ["ISSUER", ["issuer", "subject", "cipher"]],
    ["SUBJECT", ["subject", "issuer", "cipher"]],
    ["CIPHER", ["cipher", "issuer", "subject"]],
  ])("the tab shows for %s the inputs %j, the named part first", (type, inputs) => {
    expect(ssl_part_inputs(type)).toEqual(inputs);
  });
});

test.each([
  [[], "Usuario 'app_copy'@'%' creado"],
  [["roles"], "Usuario 'app_copy'@'%' creado; sin copiar: roles"],
  [
    ["permisos de tabla", "método de acceso ed25519", "ACCOUNT LOCK"],
    "Usuario 'app_copy'@'%' creado; sin copiar: permisos de tabla, método de acceso ed25519, ACCOUNT LOCK",
  ],
])("a clone of an account holding %j toasts %j", (notCarried, expected) => {
  expect(created_toast("app_copy", "%", notCarried)).toBe(expected);
});

test.each([
  // MariaDB shows the REPLICATION CLIENT the form carried as BINLOG MONITOR: the copy holds it.
  [["BINLOG MONITOR", "SET USER", "READ_ONLY ADMIN"], ["BINLOG MONITOR"], ["SET USER", "READ_ONLY ADMIN"]],
  [["roles", "método de acceso ed25519"], [], ["roles", "método de acceso ed25519"]],
  [[], ["BINLOG MONITOR"], []],
])("a clone of an account whose grants hold %j beyond the form, the copy's %j, lacks %j", (source, copy, lacking) => {
  expect(copy_lacks(source, copy)).toEqual(lacking);
});
