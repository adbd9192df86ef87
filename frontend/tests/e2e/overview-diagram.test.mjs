import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { StandIn, connectionView, eventually, screenshot, screenshotDir, useBrowser } from "./harness.mjs";

const app = useBrowser();

function overviewTable(name, rows, dataBytes, engine = "InnoDB") {
  return { name, engine, rows, dataBytes, indexBytes: 100, totalBytes: dataBytes + 100, collation: "utf8mb4_unicode_ci", comment: "" };
}

const OVERVIEW = {
  database: "shop",
  charset: "utf8mb4",
  collation: "utf8mb4_unicode_ci",
  sizeBytes: 1536 + 512,
  dataBytes: 1536,
  indexBytes: 512,
  tableCount: 3,
  totalRowsApprox: 12345,
  tables: [overviewTable("pedidos", 9, 900), overviewTable("clientes", 100, 300), overviewTable("Articulos", 10, 20000, "MyISAM")],
};

function column(name, key = "", type = "int(11)") {
  return { name, type, nullable: false, key, default_val: null, extra: "", comment: "", charset: null, collation: null };
}
function fk(name, columns, referenced_table, referenced_columns) {
  return { name, columns, referenced_table, referenced_columns, on_update: "RESTRICT", on_delete: "CASCADE" };
}

const NAMES = Array.from({ length: 61 }, (_, i) => `t${String(i).padStart(2, "0")}`);
const WIDE_COLUMNS = Array.from({ length: 18 }, (_, i) => `campo_${String(i + 1).padStart(2, "0")}`);

function diagramHandlers(stats) {
  const lookup = async (answer) => {
    stats.running++;
    stats.most = Math.max(stats.most, stats.running);
    await new Promise((r) => setTimeout(r, 2));
    stats.running--;
    return answer;
  };
  return {
    list_tables: () => NAMES,
    // The first table's list is longer than its card shows on screen.
    list_columns: ({ table }) =>
      lookup(
        table === "t00"
          ? [column("id", "PRI"), column("parent_id", "MUL"), ...WIDE_COLUMNS.map((name) => column(name, "", "varchar(20)"))]
          : [column("id", "PRI"), column("parent_id", "MUL"), column("region", ""), column("note_idx", "MUL", "varchar(40)")],
      ),
    list_foreign_keys: ({ table }) =>
      lookup(
        table === "t01"
          ? [fk("fk_parent", ["parent_id", "region"], "t00", ["id", "region"])]
          : table === "t02"
            ? [fk("fk_last", ["parent_id"], "t60", ["id"]), fk("fk_up", ["parent_id"], "t01", ["id"])]
            : [],
      ),
  };
}

const list00MaxHeight = (page) =>
  page.locator('[data-diagram-table="t00"] .diagram-column-list').evaluate((el) => getComputedStyle(el).maxHeight);

function standInFor(handlers) {
  return new StandIn({
    connections: [connectionView({ id: "c-my", name: "Ventas", database: "shop", is_connected: true })],
    handlers: { list_tables: () => ["pedidos"], get_database_overview: () => OVERVIEW, ...handlers },
  });
}

const row = (page) => page.locator('[data-connection-id="c-my"] [data-testid="connection-row"]');
const shownNames = (page) => page.locator("[data-overview-table]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-overview-table")));

describe("database overview and diagram", () => {
  test("cards, sort, filter, footer, and a click opens the table", async () => {
    const standIn = standInFor({});
    const { page, context, errors } = await app.open(standIn);
    try {
      await row(page).click();
      const screen = page.locator('[data-screen="DatabaseOverviewScreen"]');
      await screen.locator("[data-overview-table]").first().waitFor();
      assert.deepEqual(standIn.callsOf("get_database_overview").at(-1), { connectionId: "c-my", database: "shop" });
      const cards = await page.getByTestId("overview-card").allInnerTexts();
      assert.deepEqual(cards.map((c) => c.split("\n")), [
        ["Tamaño total", "2.0 KB"],
        ["Tablas", "3"],
        ["Filas (aprox.)", "12.345"],
        ["Charset / Collation", "utf8mb4", "utf8mb4_unicode_ci"],
      ]);
      assert.equal(await page.getByTestId("overview-sizes").innerText(), "Datos: 1.5 KB · Índices: 512 B");

      assert.deepEqual(await shownNames(page), ["Articulos", "clientes", "pedidos"]);
      const header = (title) => screen.locator("th").filter({ hasText: new RegExp(`^${title}`) });
      assert.equal(await header("Tabla").innerText(), "Tabla ↑");
      await header("Filas").click();
      assert.deepEqual(await shownNames(page), ["clientes", "Articulos", "pedidos"]);
      assert.equal(await header("Filas").innerText(), "Filas ↓");
      await header("Filas").click();
      assert.deepEqual(await shownNames(page), ["pedidos", "Articulos", "clientes"]);
      assert.equal(await header("Filas").innerText(), "Filas ↑");
      await header("Collation").click();
      assert.deepEqual(await shownNames(page), ["pedidos", "Articulos", "clientes"]);
      await header("Tabla").click();
      assert.deepEqual(await shownNames(page), ["Articulos", "clientes", "pedidos"]);
      await screenshot(page, "overview");

      // The footer counts what is shown, the sizes stay the database's.
      await screen.getByPlaceholder("Filtrar tablas…").fill(" E ");
      assert.deepEqual(await shownNames(page), ["clientes", "pedidos"]);
      assert.deepEqual((await page.getByTestId("overview-footer").innerText()).split(/\t|\n/).filter(Boolean), [
        "Σ 2 tablas",
        "109",
        "1.5 KB",
        "512 B",
        "2.0 KB",
      ]);
      await screen.getByPlaceholder("Filtrar tablas…").fill("zzz");
      await screen.getByText("Ninguna tabla coincide con el filtro").waitFor();
      await screen.getByPlaceholder("Filtrar tablas…").fill("");

      await screen.locator('[data-overview-table="pedidos"]').click();
      await screen.waitFor({ state: "detached" });
      assert.equal(await page.getByRole("tab", { name: "shop" }).count(), 0, "a table is shown");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("an overview answer for a database left meanwhile is dropped", async () => {
    let releaseApp;
    const standIn = new StandIn({
      connections: [connectionView({ id: "c-my", name: "Ventas", is_connected: true })],
      handlers: {
        list_databases: () => ["app", "shop"],
        get_database_overview: async ({ database }) => {
          if (database === "app") {
            await new Promise((r) => (releaseApp = r));
            return { ...OVERVIEW, database: "app", tables: [overviewTable("solo_app", 1, 1)] };
          }
          return OVERVIEW;
        },
      },
    });
    const { page, context, errors } = await app.open(standIn);
    try {
      await row(page).click();
      const info = async (db) => {
        await page.locator(`[data-connection-id="c-my"] [data-database="${db}"]`).click({ button: "right" });
        await page.getByRole("menuitem", { name: "Información de la base", exact: true }).click();
      };
      await info("app");
      await eventually(() => releaseApp, "app's overview asked");
      await info("shop");
      const screen = page.locator('[data-screen="DatabaseOverviewScreen"]');
      await screen.locator('[data-overview-table="pedidos"]').waitFor();
      releaseApp();
      await page.waitForTimeout(200);
      assert.equal(await screen.locator("h1").innerText(), "shop");
      assert.deepEqual(await shownNames(page), ["Articulos", "clientes", "pedidos"]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("61 tables: 60 cards, links only between drawn tables, bounded look-ups, PNG and JPEG saved", async () => {
    const stats = { running: 0, most: 0 };
    let savePath = "/tmp/esquema";
    // The table list is held back until the test has seen the diagram load.
    let openList;
    const listHeld = new Promise((r) => (openList = r));
    const handlers = diagramHandlers(stats);
    const standIn = standInFor({
      ...handlers,
      list_tables: () => listHeld.then(handlers.list_tables),
      "plugin:dialog|save": () => savePath,
      write_binary_file: () => null,
    });
    const { page, context, errors } = await app.open(standIn);
    const foreign = [];
    page.on("request", (r) => {
      const url = r.url();
      if (!url.startsWith(app.server.url) && !url.startsWith("data:") && !url.startsWith("blob:")) foreign.push(url);
    });
    try {
      await row(page).click();
      const screen = page.locator('[data-screen="DatabaseOverviewScreen"]');
      await screen.getByRole("button", { name: "Diagrama" }).click();
      // No count while the lists are being read.
      await screen.getByText("Generando diagrama…").waitFor();
      assert.equal(await page.getByTestId("diagram-counts").count(), 0);
      openList();
      await eventually(async () => (await page.locator(".react-flow__node").count()) === 60, "60 cards", 15000);
      assert.equal(await page.getByTestId("diagram-counts").innerText(), "60 tablas · 2 relaciones (máx. 60)");
      assert.equal(standIn.callsOf("list_columns").length, 60);
      assert.equal(standIn.callsOf("list_foreign_keys").length, 60);
      assert.ok(!standIn.callsOf("list_columns").some((a) => a.table === "t60"), "the 61st table is not looked up");
      assert.ok(stats.most <= 8, `at most 8 look-ups at once (saw ${stats.most})`);

      const edges = await page.locator(".react-flow__edge").evaluateAll((els) => els.map((e) => e.getAttribute("data-id")).sort());
      assert.deepEqual(edges, ["t01-fk_parent", "t02-fk_up"]);
      await page.locator(".react-flow__edge-text", { hasText: "parent_id, region" }).waitFor();

      // Badges: PK from the key, FK from the foreign keys only.
      const badge = (table, col) => page.locator(`[data-diagram-table="${table}"] [data-column="${col}"] [data-badge]`).getAttribute("data-badge");
      assert.equal(await badge("t01", "id"), "PK");
      assert.equal(await badge("t01", "parent_id"), "FK");
      assert.equal(await badge("t01", "note_idx"), "");
      assert.equal(await badge("t05", "parent_id"), "");
      assert.equal(await page.locator('[data-diagram-table="t00"] .diagram-table-drag-handle').getAttribute("title"), "Arrastrar tabla");

      // Grid: 8 columns for 60 cards, 300 × 220 apart (read from the cards' own transforms).
      const at = (id) =>
        page.locator(`.react-flow__node[data-id="${id}"]`).evaluate((el) => {
          const m = new DOMMatrixReadOnly(getComputedStyle(el).transform);
          return [m.m41, m.m42];
        });
      assert.deepEqual(await at("t09"), [300, 220]);
      assert.deepEqual(await at("t59"), [900, 1540]);
      await page.waitForTimeout(300);
      await screenshot(page, "diagram");

      // The image is drawn from a copy of the cards (an SVG picture of them): noted here as it is made.
      await page.evaluate(() => {
        const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
        window.__pictures = [];
        Object.defineProperty(HTMLImageElement.prototype, "src", {
          ...src,
          set(v) {
            if (String(v).startsWith("data:image/svg+xml")) window.__pictures.push(decodeURIComponent(String(v)));
            src.set.call(this, v);
          },
        });
      });
      // PNG: the bare name gets ".png"; the bytes are a PNG.
      await screen.getByRole("button", { name: "PNG" }).click();
      await page.getByTestId("toast-message").filter({ hasText: "Diagrama guardado (PNG)" }).waitFor({ timeout: 20000 });
      const png = standIn.callsOf("write_binary_file").at(-1);
      assert.equal(png.path, "/tmp/esquema.png");
      const pngBytes = Buffer.from(png.contentsBase64, "base64");
      mkdirSync(screenshotDir, { recursive: true });
      writeFileSync(join(screenshotDir, "diagram-export.png"), pngBytes);
      assert.deepEqual([...pngBytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      // A title whole on screen runs on in the copy, never cut to "…" there
      // (whose text may come out wider than the page's).
      const titles = (await page.evaluate(() => window.__pictures.at(-1))).match(/<span[^>]*data-diagram-title[^>]*>/g) ?? [];
      assert.equal(titles.length, 60);
      for (const title of titles) {
        assert.match(title, /[ "]overflow: visible;/);
        assert.match(title, /text-overflow: clip;/);
      }
      assert.deepEqual(standIn.callsOf("plugin:dialog|save").at(-1), {
        title: "Exportar diagrama",
        defaultPath: "shop-diagrama.png",
        filters: [{ name: "PNG", extensions: ["png"] }],
      });
      // The picture holds t00's list whole, though the screen shows part of it.
      const picture = await page.evaluate(() => window.__pictures.at(-1));
      const t00 = picture.slice(picture.indexOf('data-diagram-table="t00"'), picture.indexOf('data-diagram-table="t01"'));
      const pictured = [...t00.matchAll(/data-column="([^"]+)"/g)].map((m) => m[1]);
      assert.deepEqual(pictured, ["id", "parent_id", ...WIDE_COLUMNS]);
      // The whole diagram at twice its size, whatever the view: every card, the
      // rows under t00 moved down by what its list grew, and margins of 40
      // around (84 at the bottom, for the mark).
      const extent = await page.evaluate(() => {
        const list = document.querySelector('[data-diagram-table="t00"] .diagram-column-list');
        const grown = list.scrollHeight - list.clientHeight;
        let right = 0;
        let bottom = 0;
        for (const node of document.querySelectorAll(".react-flow__node")) {
          const m = new DOMMatrixReadOnly(getComputedStyle(node).transform);
          right = Math.max(right, m.m41 + node.offsetWidth);
          const height = node.dataset.id === "t00" ? node.offsetHeight + grown : node.offsetHeight;
          bottom = Math.max(bottom, m.m42 + (m.m42 > 0 ? grown : 0) + height);
        }
        return { grown, width: right + 80, height: bottom + 40 + 84 };
      });
      assert.ok(extent.grown > 200, `t00's list grows in the picture (${extent.grown})`);
      assert.ok(Math.abs(pngBytes.readUInt32BE(16) - extent.width * 2) <= 4, `width ${pngBytes.readUInt32BE(16)} for ${extent.width}`);
      assert.ok(Math.abs(pngBytes.readUInt32BE(20) - extent.height * 2) <= 4, `height ${pngBytes.readUInt32BE(20)} for ${extent.height}`);
      assert.equal(await page.locator(".diagram-export-capture").count(), 0);
      assert.equal(await page.locator(".diagram-export-stage").count(), 0, "the copy is gone");
      // The screen keeps its own view: t00's list still scrolls, nothing moved.
      assert.equal(await list00MaxHeight(page), "160px");
      assert.deepEqual(await at("t09"), [300, 220]);

      // JPEG with an upper-case extension already there.
      savePath = "/tmp/esquema.JPG";
      await screen.getByRole("button", { name: "JPG" }).click();
      await page.getByTestId("toast-message").filter({ hasText: "Diagrama guardado (JPEG)" }).waitFor({ timeout: 20000 });
      const jpg = standIn.callsOf("write_binary_file").at(-1);
      assert.equal(jpg.path, "/tmp/esquema.JPG");
      assert.deepEqual([...Buffer.from(jpg.contentsBase64, "base64").subarray(0, 3)], [0xff, 0xd8, 0xff]);

      // A cancelled dialog writes nothing.
      savePath = null;
      await screen.getByRole("button", { name: "PNG" }).click();
      await eventually(() => standIn.callsOf("plugin:dialog|save").length === 3, "third dialog");
      assert.equal(standIn.callsOf("write_binary_file").length, 2);
      assert.deepEqual(foreign, []);

      // The column list scrolls by itself under the pointer: the wheel over it leaves the canvas's zoom alone.
      const list = page.locator('[data-diagram-table="t00"] [data-column="id"]').locator("..");
      const overflow = () => list.evaluate((el) => [getComputedStyle(el).maxHeight, getComputedStyle(el).overflowY]);
      await page.mouse.move(1, 1);
      assert.deepEqual(await overflow(), ["160px", "hidden"]);
      const transform = () => page.locator(".react-flow__viewport").evaluate((el) => el.style.transform);
      const before = await transform();
      await list.hover();
      assert.deepEqual(await overflow(), ["160px", "auto"]);
      await page.mouse.wheel(0, 200);
      await page.waitForTimeout(100);
      assert.equal(await transform(), before);
      // A double click on a card's bar opens its table.
      await page.locator('[data-diagram-table="t00"] .diagram-table-drag-handle').dblclick();
      await screen.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
