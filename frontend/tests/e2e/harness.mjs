// Shared pieces of the browser tests: a static server for the built page on
// loopback, Debian's Chromium driven by playwright-core, and a stand-in for
// the window shell's bridge that answers commands from a table.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = join(here, "..", "..");
const distDir = join(frontendDir, "dist");
export const screenshotDir = join(frontendDir, "tests", "screenshots");
export const CHROMIUM = "/usr/bin/chromium";

// The page gets the same kind of policy as inside the shell: nothing from
// outside but the pictures of the web site and the avatar service, no inline
// script. A violation makes the page fail to start.
const CSP =
  "default-src 'self'; img-src 'self' data: https://tessarond.example https://*.tessarond.example https://ui-avatars.com; style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:; connect-src 'self';";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".ttf": "application/font-sfnt",
  ".woff2": "font/woff2",
};

export function startStaticServer() {
  if (!existsSync(join(distDir, "index.html"))) {
    throw new Error(`no built page at ${distDir}: run "npm run build" first`);
  }
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    } catch {
      path = "/";
    }
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(distDir, "index.html");
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(() => r())) });
    });
  });
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing: install Debian's chromium package (scripts/setup)`);
  }
  // launch() gives the browser a fresh, temporary profile of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** A saved connection as the native list answers it. */
export function connectionView(fields) {
  return {
    id: fields.id,
    name: fields.name,
    host: fields.host ?? "127.0.0.1",
    port: fields.port ?? 3306,
    user: fields.user ?? "root",
    database: fields.database ?? null,
    db_type: fields.db_type ?? "mysql",
    mysql_client_lib: fields.mysql_client_lib ?? "libmariadb",
    pg_ssl_mode: fields.pg_ssl_mode ?? "prefer",
    color: fields.color === undefined ? "blue" : fields.color,
    favorite: false,
    created_at: "1700000000",
    is_connected: fields.is_connected ?? false,
  };
}

/** A failure the stand-in answers with: the page receives the text as is. */
export class NativeError {
  constructor(message) {
    this.message = message;
  }
}

/**
 * The stand-in's native side. `handlers` maps a command name to a function of
 * (args, standIn) that returns the answer (or a promise of it) or throws a
 * NativeError; commands without a handler answer "Command X not found" and
 * are kept in `unexpected`: a screenshot refuses to show a screen that asked
 * for something the test did not answer.
 */
export class StandIn {
  constructor({ connections = [], handlers = {} } = {}) {
    this.connections = connections.map((c) => ({ ...c }));
    this.calls = [];
    this.unexpected = [];
    this.page = null;
    this.handlers = { ...defaultHandlers(), ...handlers };
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async emit(event, payload = null) {
    if (!this.page) return;
    await this.page
      .evaluate(([name, value]) => window.__TESSAROND_BRIDGE__._emit(name, value), [event, payload])
      .catch(() => {});
  }

  async answer(cmd, args) {
    this.calls.push({ cmd, args });
    const handler = this.handlers[cmd];
    if (!handler) {
      this.unexpected.push(cmd);
      return { ok: false, err: `Command ${cmd} not found` };
    }
    try {
      const value = await handler(args, this);
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      if (e instanceof NativeError) return { ok: false, err: e.message };
      return { ok: false, err: `stand-in failure: ${e?.stack ?? e}` };
    }
  }
}

function defaultHandlers() {
  const later = "No disponible en esta versión";
  return {
    list_connections: (_a, s) => s.connections.map((c) => ({ ...c })),
    save_connection: ({ input }, s) => {
      if (!Number.isInteger(input.port) || input.port < 0 || input.port > 65535) {
        throw new NativeError(
          `invalid args \`input\` for command \`save_connection\`: invalid value: integer \`${input.port}\`, expected u16`,
        );
      }
      const id = input.id ?? `id-${s.connections.length + 1}-${Date.now()}`;
      const view = connectionView({ ...input, id, database: input.database || null });
      const i = s.connections.findIndex((c) => c.id === id);
      if (i >= 0) s.connections.splice(i, 1);
      s.connections.push(view);
      setTimeout(() => void s.emit("tessarond://connections-changed"), 0);
      return id;
    },
    delete_connection: ({ id }, s) => {
      s.connections = s.connections.filter((c) => c.id !== id);
      setTimeout(() => void s.emit("tessarond://connections-changed"), 0);
      return null;
    },
    connect_db: ({ connectionId }, s) => {
      const c = s.connections.find((x) => x.id === connectionId);
      if (!c) throw new NativeError("Conexión no encontrada");
      c.is_connected = true;
      return null;
    },
    disconnect_db: ({ connectionId }, s) => {
      const c = s.connections.find((x) => x.id === connectionId);
      if (c) c.is_connected = false;
      return null;
    },
    test_connection: () => "OK",
    list_mysql_client_libraries: () => [
      { id: "libmariadb", label: "MariaDB / MySQL", available: true },
      { id: "libmysql", label: "MySQL (Oracle)", available: false },
      { id: "libmysql61", label: "MySQL 6.1", available: false },
    ],
    get_connection_credentials: ({ id }) => {
      throw new NativeError(`Conexión no encontrada: ${id}`);
    },
    list_databases: () => ["app", "shop"],
    list_tables: () => ["clientes", "pedidos"],
    // Opening a database shows its overview: the tables the stand-in lists,
    // empty; a test that looks at the overview answers its own.
    get_database_overview: async (args, s) => {
      const names = await s.handlers.list_tables(args, s);
      const table = (name) => ({ name, engine: "InnoDB", rows: 0, dataBytes: 16384, indexBytes: 0, totalBytes: 16384, collation: "utf8mb4_general_ci", comment: "" });
      return {
        database: args.database,
        charset: "utf8mb4",
        collation: "utf8mb4_general_ci",
        sizeBytes: 16384 * names.length,
        dataBytes: 16384 * names.length,
        indexBytes: 0,
        tableCount: names.length,
        totalRowsApprox: 0,
        tables: names.map(table),
      };
    },
    get_startup_sql_file: () => null,
    // A script file that changes no other database than the chosen one.
    check_sql_import: () => ({ size: 120, modified: 1700000000000000, others: [], dropsChosen: null }),
    tessarond_get_session: () => {
      throw new NativeError(later);
    },
    tessarond_logout: () => null,
    tessarond_check_update: () => {
      throw new NativeError(later);
    },
    "plugin:window|is_maximized": () => false,
    "plugin:window|start_dragging": () => null,
    "plugin:window|toggle_maximize": () => null,
    "plugin:window|minimize": () => null,
    "plugin:window|close": () => null,
  };
}

// Runs in the page before its own scripts: the same object name and shape as
// the shell's bridge, with answers coming from the test's table.
function installStandInBridge() {
  const listeners = new Map();
  let settled = 0;
  let lastSettledAt = null;
  const bridge = {
    invoke(cmd, args) {
      return window.__standInInvoke(cmd, JSON.stringify(args ?? {})).then((r) => {
        settled += 1;
        lastSettledAt = performance.now();
        if (r.ok) return r.value;
        throw r.err;
      });
    },
    /** How many calls have been answered: a test waits on it to know an answer reached the page. */
    _settledCount() {
      return settled;
    },
    /** When, in the page's clock, the last answer arrived. */
    _lastSettledAt() {
      return lastSettledAt;
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = { handler };
      set.add(entry);
      return () => set.delete(entry);
    },
    _emit(event, payload) {
      for (const entry of [...(listeners.get(event) ?? [])]) entry.handler(payload);
    },
    _listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  Object.defineProperty(window, "__TESSAROND_BRIDGE__", { value: Object.freeze(bridge), writable: false });
}

/**
 * The static server and the browser that every test of a file shares: started
 * before the file's first test, closed after its last. `open` is `openApp` on
 * them.
 */
export function useBrowser() {
  let server;
  let browser;
  before(async () => {
    server = await startStaticServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get server() {
      return server;
    },
    get browser() {
      return browser;
    },
    open: (standIn, options) => openApp(browser, server, standIn, options),
  };
}

/**
 * Opens the built page in a new browser context with the stand-in bridge.
 * `storage` pre-fills local storage before the page's scripts run; `clock`
 * gives the page Playwright's clock (time runs on, and a test may jump it).
 */
export async function openApp(
  browser,
  server,
  standIn,
  { storage = {}, viewport = { width: 1440, height: 900 }, clock = false } = {},
) {
  // Reduced motion: a screenshot then shows where a transition ends, not a
  // colour half-way through it.
  const context = await browser.newContext({ viewport, locale: "es-ES", timezoneId: "Europe/Madrid", reducedMotion: "reduce" });
  if (clock) await context.clock.install();
  // Tests stay on loopback: a picture from outside fails as if offline.
  await context.route((url) => url.hostname !== "127.0.0.1", (route) => route.abort());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy/i.test(m.text())) errors.push(m.text());
  });
  await page.exposeFunction("__standInInvoke", (cmd, argsJson) => standIn.answer(cmd, JSON.parse(argsJson)));
  await page.addInitScript(installStandInBridge);
  if (Object.keys(storage).length) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  standIn.page = page;
  standInOf.set(page, standIn);
  await page.goto(server.url);
  await page.locator("aside[aria-label='Conexiones']").waitFor();
  return { page, context, errors };
}

const standInOf = new WeakMap();

/**
 * Saves a picture of the page, after making sure it shows what a user would
 * see: every command the screen sent was answered by the test, and every
 * text on it can be read (`lowContrastTexts`).
 */
export async function screenshot(page, name) {
  const standIn = standInOf.get(page);
  assert.deepEqual(standIn?.unexpected ?? [], [], `${name}: commands the stand-in does not answer`);
  assert.deepEqual(await lowContrastTexts(page), [], `${name}: texts below the contrast they need`);
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

/** Polls until `fn` returns a truthy value (for native calls made in the background). */
export async function eventually(fn, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/** Waits until the page has received `n` answers of the stand-in in all. */
export async function answersReceived(page, n) {
  await eventually(async () => (await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount())) >= n, `${n} answers`);
}

/** The code editor's text as it shows it, lines in order (only lines on screen are drawn). */
export async function editorText(page) {
  return page.locator(".monaco-editor .view-lines").evaluate((el) =>
    [...el.querySelectorAll(".view-line")]
      .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
      .map((line) => line.textContent.replace(/\u00a0/g, " "))
      .join("\n"),
  );
}

/**
 * A command whose answers the test gives by hand: put `handler` into the
 * stand-in's table; each call waits in `held` (its arguments, `answer(value)`,
 * `fail(text)`) until the test answers it, in any order.
 */
export function heldAnswers() {
  const held = [];
  const handler = (args) =>
    new Promise((resolve, reject) => held.push({ args, answer: resolve, fail: (text) => reject(new NativeError(text)) }));
  return { held, handler, waitFor: (n) => eventually(() => held.length >= n, `${n} calls waiting`) };
}

/**
 * Every text drawn on screen now whose contrast with what lies behind it is
 * below 4.5:1 (3:1 for text of 18 px and up, or bold from 14 px). Text of
 * disabled controls is left out, and so is text that something else covers
 * or that is fully transparent until pointed at.
 * The colour behind a text is its own and its ancestors' backgrounds laid
 * over each other (down to the page's), and a text's colour is faded by the
 * opacity of the elements between it and that background.
 */
export async function lowContrastTexts(page) {
  return page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    // The browser resolves every colour syntax it writes (rgb, oklab,
    // color-mix) to sRGB through the canvas.
    const rgba = (css) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = "rgba(0,0,0,0)";
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return { r, g, b, a: a / 255 };
    };
    const over = (top, below) => ({
      r: top.r * top.a + below.r * (1 - top.a),
      g: top.g * top.a + below.g * (1 - top.a),
      b: top.b * top.a + below.b * (1 - top.a),
      a: 1,
    });
    const luminance = ({ r, g, b }) => {
      const lin = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ratio = (x, y) => {
      const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
      return (hi + 0.05) / (lo + 0.05);
    };
    const hex = ({ r, g, b }) => "#" + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
    const page_bg = rgba(getComputedStyle(document.body).backgroundColor).a > 0 ? getComputedStyle(document.body).backgroundColor : "#0d1117";
    const describe = (el) => {
      const parts = [];
      for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
        const id = e.dataset?.testid ?? e.getAttribute("role") ?? e.getAttribute("aria-label");
        parts.unshift(e.tagName.toLowerCase() + (id ? `[${id}]` : ""));
      }
      return parts.join(">");
    };

    const failures = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const el = node.parentElement;
      if (!text || !el) continue;
      if (el.closest("script,style,noscript,option")) continue;
      if (el.closest(":disabled,[aria-disabled='true']")) continue;
      const style = getComputedStyle(el);
      if (style.visibility !== "visible") continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rect = [...range.getClientRects()].find((r) => r.width > 1 && r.height > 1);
      if (!rect) continue;
      const x = Math.min(Math.max(rect.left + rect.width / 2, 0), innerWidth - 1);
      const y = Math.min(Math.max(rect.top + rect.height / 2, 0), innerHeight - 1);
      if (rect.right < 0 || rect.bottom < 0 || rect.left >= innerWidth || rect.top >= innerHeight) continue;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === el || el.contains(hit) || hit.contains(el))) continue;

      // Backgrounds from the text outwards, until one is opaque.
      let fade = 1;
      let reachedBackground = false;
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const s = getComputedStyle(e);
        const bg = rgba(s.backgroundColor);
        if (bg.a > 0) {
          layers.push(bg);
          reachedBackground = true;
          if (bg.a >= 1) break;
        }
        if (!reachedBackground) fade *= Number(s.opacity);
      }
      // Shown only under the pointer: not drawn now.
      if (fade === 0) continue;
      let behind = rgba(page_bg);
      for (const layer of layers.reverse()) behind = over(layer, behind);
      const own = rgba(style.color);
      const fg = over({ ...own, a: own.a * fade }, behind);
      const size = parseFloat(style.fontSize);
      const large = size >= 18 || (size >= 14 && Number(style.fontWeight) >= 700);
      const need = large ? 3 : 4.5;
      const got = ratio(fg, behind);
      if (got < need) {
        failures.push({ text: text.slice(0, 40), ratio: Math.round(got * 100) / 100, need, fg: hex(fg), bg: hex(behind), size, where: describe(el) });
      }
    }
    return failures;
  });
}
