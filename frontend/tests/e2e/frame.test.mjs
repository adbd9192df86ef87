import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { StandIn, eventually, screenshot, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

describe("frame", () => {
  test("title bar, tabs and the connection list with three engines", async () => {
    const standIn = new StandIn({ connections: threeEngines() });
    const { page, context, errors } = await app.open(standIn);
    try {
      const rows = page.getByTestId("connection-row");
      await eventually(async () => (await rows.count()) === 3, "three connection rows");

      // Title bar: identity, tabs, quick buttons and (inside the shell) the window buttons.
      const header = page.locator("header").first();
      assert.equal((await header.boundingBox()).height, 32);
      assert.equal(await page.getByAltText("Tessarond SQL").getAttribute("src"), "/app-logo.jpg");
      assert.equal(await page.getByTitle("Versión 0.1.6").textContent(), "v0.1.6");
      for (const tab of ["Editor SQL", "Monitor", "Tessarond"]) {
        await page.getByRole("tab", { name: tab, exact: true }).waitFor();
      }
      assert.equal(await page.getByRole("tab", { name: "Editor SQL" }).getAttribute("aria-selected"), "true");
      for (const b of ["Minimizar", "Maximizar", "Cerrar"]) await page.getByRole("button", { name: b, exact: true }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Config", exact: true }).getAttribute("title"), "Configuración de la aplicación");

      // Rows: names, engine badges, sublines, colour and state dots.
      const byId = (id) => page.locator(`[data-connection-id="${id}"] [data-testid="connection-row"]`);
      assert.match(await byId("c-mysql").innerText(), /Ventas MySQL\s+shop/);
      assert.equal(await byId("c-mysql").getByTitle("PostgreSQL", { exact: true }).count(), 0);
      assert.equal(await byId("c-pg").getByTitle("PostgreSQL", { exact: true }).innerText(), "PG");
      assert.equal(await byId("c-sqlite").getByTitle("SQLite", { exact: true }).innerText(), "SQL");
      const sqliteSub = byId("c-sqlite").getByTitle("/home/ana/datos/tienda.sqlite3");
      assert.equal(await sqliteSub.innerText(), "tienda.sqlite3");
      const colour = (id) => byId(id).getByTestId("connection-color").evaluate((e) => getComputedStyle(e).backgroundColor);
      assert.equal(await colour("c-mysql"), "rgb(240, 136, 62)");
      assert.equal(await colour("c-sqlite"), "rgb(139, 148, 158)");
      assert.equal(await byId("c-pg").getByTestId("connection-status").getAttribute("data-connected"), "true");
      assert.equal(await byId("c-mysql").getByTestId("connection-status").getAttribute("data-connected"), "false");
      const pictures = await page.locator("aside img").evaluateAll((imgs) =>
        imgs.map((i) => ({ src: i.getAttribute("src"), ok: i.complete && i.naturalWidth > 0 })),
      );
      assert.deepEqual(
        pictures.map((p) => p.src).sort(),
        ["/icons/postgresql.svg", "/icons/sqlite.svg"],
      );
      assert.ok(pictures.every((p) => p.ok), "engine pictures load");

      // Sidebar starts at 18% of the width.
      const aside = await page.locator("aside[aria-label='Conexiones']").boundingBox();
      assert.ok(Math.abs(aside.width - 1440 * 0.18) < 4, `sidebar width ${aside.width}`);

      // The divider drags the sidebar between 12% and 38% of the width.
      const divider = await page.getByRole("separator").first().boundingBox();
      const grab = { x: divider.x + divider.width / 2, y: divider.y + 200 };
      await page.mouse.move(grab.x, grab.y);
      await page.mouse.down();
      await page.mouse.move(1200, grab.y, { steps: 8 });
      await page.mouse.up();
      const wide = await page.locator("aside[aria-label='Conexiones']").boundingBox();
      assert.ok(Math.abs(wide.width - 1440 * 0.38) < 4, `widest sidebar ${wide.width}`);
      const divider2 = await page.getByRole("separator").first().boundingBox();
      await page.mouse.move(divider2.x + divider2.width / 2, grab.y);
      await page.mouse.down();
      await page.mouse.move(20, grab.y, { steps: 8 });
      await page.mouse.up();
      const narrow = await page.locator("aside[aria-label='Conexiones']").boundingBox();
      assert.ok(Math.abs(narrow.width - 1440 * 0.12) < 4, `narrowest sidebar ${narrow.width}`);
      const divider3 = await page.getByRole("separator").first().boundingBox();
      await page.mouse.move(divider3.x + divider3.width / 2, grab.y);
      await page.mouse.down();
      await page.mouse.move(1440 * 0.18, grab.y, { steps: 8 });
      await page.mouse.up();

      await screenshot(page, "frame");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the page brings its own font, draws native controls dark and holds still under reduced motion", async () => {
    const standIn = new StandIn({ connections: threeEngines() });
    const { page, context, errors } = await app.open(standIn);
    try {
      const fonts = await page.evaluate(async () => {
        const faces = await document.fonts.load("12px 'Inter Variable'");
        const files = performance
          .getEntriesByType("resource")
          .map((e) => e.name)
          .filter((n) => n.endsWith(".woff2"));
        return {
          faces: faces.length,
          loaded: faces.every((f) => f.status === "loaded"),
          files: files.length,
          foreign: files.filter((n) => !n.startsWith(location.origin + "/assets/")),
        };
      });
      assert.ok(fonts.faces >= 1 && fonts.loaded && fonts.files >= 1, JSON.stringify(fonts));
      assert.deepEqual(fonts.foreign, []);
      assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /^"Inter Variable", Inter,/);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");

      // A hover colour is there at once, so a screenshot never catches it half-way.
      const motion = await page.evaluate(() => {
        const el = document.querySelector(".transition-colors");
        return {
          reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
          duration: el && getComputedStyle(el).transitionDuration,
        };
      });
      assert.deepEqual(motion, { reduced: true, duration: "0s" });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("empty list, window buttons and drag regions talk to the shell", async () => {
    const standIn = new StandIn({ connections: [] });
    const { page, context } = await app.open(standIn);
    try {
      await page.getByText("Sin conexiones guardadas").waitFor();
      await page.getByRole("main").getByRole("button", { name: "Nueva conexión" }).last().click();
      await page.getByRole("dialog", { name: "Nueva conexión" }).waitFor();
      await page.keyboard.press("Escape");
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed by Escape");

      // Pressing a tab or a quick button never drags the window.
      await page.getByRole("tab", { name: "Monitor" }).click();
      await page.getByRole("button", { name: "Config", exact: true }).click();
      await page.keyboard.press("Escape");
      assert.equal(standIn.callsOf("plugin:window|start_dragging").length, 0);

      // The empty part of the tab block drags; two quick presses toggle the maximised state once.
      const tabs = await page.locator("[data-tessarond-drag-region]").nth(1).boundingBox();
      const x = tabs.x + tabs.width - 20;
      const y = tabs.y + 10;
      await page.mouse.click(x, y);
      await eventually(() => standIn.callsOf("plugin:window|start_dragging").length === 1, "drag started");
      await page.mouse.click(x, y);
      await eventually(() => standIn.callsOf("plugin:window|toggle_maximize").length === 1, "one toggle");
      assert.equal(standIn.callsOf("plugin:window|start_dragging").length, 1);

      // The middle button follows the window's state through the resize event.
      standIn.handlers["plugin:window|is_maximized"] = () => true;
      await standIn.emit("tessarond://window-resized");
      await page.getByRole("button", { name: "Restaurar", exact: true }).waitFor();
      await page.getByRole("button", { name: "Minimizar" }).dispatchEvent("pointerdown", { button: 0 });
      await eventually(() => standIn.callsOf("plugin:window|minimize").length === 1, "minimised");
    } finally {
      await context.close();
    }
  });

  test("outside the shell: no window buttons, no dragging, no update notice or file offer", async () => {
    const context = await app.browser.newContext({ viewport: { width: 1440, height: 900 }, locale: "es-ES" });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    try {
      await page.goto(app.server.url);
      await page.getByText("Sin conexiones guardadas").waitFor();
      assert.equal(await page.getByRole("button", { name: "Minimizar" }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "Cerrar", exact: true }).count(), 0);
      assert.equal(await page.getByRole("dialog").count(), 0);
      const tabs = await page.locator("[data-tessarond-drag-region]").nth(1).boundingBox();
      await page.mouse.click(tabs.x + tabs.width - 20, tabs.y + 10);
      await page.mouse.click(tabs.x + tabs.width - 20, tabs.y + 10);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the browser's reload keys do not reload the page", async () => {
    const standIn = new StandIn({ connections: threeEngines() });
    const { page, context } = await app.open(standIn);
    try {
      await page.evaluate(() => {
        window.__stillHere = true;
      });
      for (const key of ["F5", "Control+r", "Control+Shift+R", "Control+F5"]) {
        await page.keyboard.press(key);
      }
      // A round trip through the page proves any navigation would have started.
      await page.getByRole("tab", { name: "Monitor" }).click();
      assert.equal(await page.evaluate(() => window.__stillHere === true), true);
      assert.equal(standIn.callsOf("list_connections").length, 1, "the page did not start again");
    } finally {
      await context.close();
    }
  });

  test("views: monitor follows the open table, the database tab hides while a table is shown", async () => {
    const standIn = new StandIn({ connections: threeEngines() });
    const { page, context } = await app.open(standIn);
    try {
      // Connect the MySQL row: its default database opens at once.
      await page.locator('[data-connection-id="c-mysql"] [data-testid="connection-row"]').click();
      await page.locator('[data-screen="DatabaseOverviewScreen"]').waitFor();
      assert.equal(await page.getByRole("tab", { name: "shop" }).getAttribute("aria-selected"), "true");
      await page.locator('[data-connection-id="c-mysql"] [data-table="pedidos"]').click();
      await page.locator('[data-screen="TableView"]').waitFor();
      assert.equal(await page.getByRole("tab", { name: "shop" }).count(), 0);
      assert.equal(await page.locator('[role="tablist"] [aria-selected="true"]').count(), 0);
      await page.getByRole("tab", { name: "Monitor" }).click();
      assert.match(await page.getByTestId("monitor-place").innerText(), /Ventas MySQL · shop/);
      // The open database stays reachable through its tab.
      await page.getByRole("tab", { name: "shop" }).click();
      await page.locator('[data-screen="DatabaseOverviewScreen"]').waitFor();
    } finally {
      await context.close();
    }
  });
});
