import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { StandIn, eventually, screenshot, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

const zoomOf = (page) => page.locator("[data-zoom]").getAttribute("data-zoom").then(Number);
const storedSettings = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("tessarond_settings") ?? "null"));

describe("settings and zoom", () => {
  test("zoom steps by keyboard and wheel; the title bar keeps its size", async () => {
    const { page, context } = await app.open(new StandIn({ connections: threeEngines() }));
    try {
      assert.equal(await zoomOf(page), 1);
      const seen = [];
      for (let i = 0; i < 9; i++) {
        await page.keyboard.press("Control+=");
        seen.push(await zoomOf(page));
      }
      assert.deepEqual(seen, [1.1, 1.2, 1.35, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5]);
      assert.equal((await page.locator("header").first().boundingBox()).height, 32);
      const row = await page.getByTestId("connection-row").first().boundingBox();
      assert.ok(row.height > 40, `rows grow with the zoom (${row.height})`);
      await screenshot(page, "zoom-150");

      await page.keyboard.press("Control+0");
      assert.equal(await zoomOf(page), 1);
      for (let i = 0; i < 5; i++) await page.keyboard.press("Control+-");
      assert.equal(await zoomOf(page), 0.7);
      await page.keyboard.press("Control+-");
      assert.equal(await zoomOf(page), 0.7);
      await page.keyboard.press("Control+Shift+=");
      assert.equal(await zoomOf(page), 0.8, "Ctrl with '+' goes up too");

      // Ctrl+wheel: up for a negative delta, down otherwise; a plain wheel leaves the zoom alone.
      const main = await page.getByTestId("main-area").boundingBox();
      await page.mouse.move(main.x + main.width / 2, main.y + main.height / 2);
      await page.mouse.wheel(0, 100);
      assert.equal(await zoomOf(page), 0.8);
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, -100);
      await eventually(async () => (await zoomOf(page)) === 0.85, "wheel up");
      await page.mouse.wheel(0, 100);
      await eventually(async () => (await zoomOf(page)) === 0.8, "wheel down");
      await page.keyboard.up("Control");
    } finally {
      await context.close();
    }
  });

  test("every control saves at once; a reload keeps the values; Restablecer", async () => {
    const { page, context } = await app.open(new StandIn({ connections: [] }));
    try {
      await page.getByRole("button", { name: "Config", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Configuración" });
      await dialog.waitFor();
      await dialog.getByText("Se guarda automáticamente en este equipo").waitFor();

      const radios = await dialog.getByRole("radiogroup").locator("label").allInnerTexts();
      assert.deepEqual(radios, [
        "100 filas",
        "500 filas",
        "1 000 filas (recomendado)",
        "5 000 filas",
        "10 000 filas — posible lag",
        "50 000 filas — alto consumo RAM",
      ]);
      const warnLabels = await dialog.getByLabel("Aviso de tabla grande").locator("option").allTextContents();
      assert.deepEqual(warnLabels, ["1000 filas", "5000 filas", "10.000 filas", "50.000 filas", "100.000 filas"]);
      const timeouts = await dialog.getByLabel("Tiempo máximo de consulta").locator("option").allTextContents();
      assert.deepEqual(timeouts, ["10 s", "30 s", "60 s", "120 s", "300 s"]);
      assert.equal(await dialog.getByRole("note").count(), 0);

      await dialog.getByLabel("Tiempo máximo de consulta").selectOption("60");
      await dialog.getByText("10 000 filas — posible lag").click();
      await dialog.getByRole("note").waitFor();
      assert.equal(
        await dialog.getByRole("note").innerText(),
        "Un límite alto puede ralentizar tablas grandes. Para uso diario, 1 000 filas suele ser suficiente.",
      );
      await screenshot(page, "settings");
      let stored = await storedSettings(page);
      assert.equal(stored.queryTimeout, 60);
      assert.equal(stored.defaultRowLimit, 10000);
      assert.equal(Object.keys(stored).length, 9);

      await dialog.getByRole("tab", { name: "Editor SQL" }).click();
      await dialog.getByLabel("Tema del editor").selectOption("hc-black");
      const wrap = dialog.getByRole("switch", { name: "Ajuste de línea (word wrap)" });
      assert.equal(await wrap.getAttribute("aria-checked"), "true");
      await wrap.click();
      assert.equal(await wrap.getAttribute("aria-checked"), "false");
      const size = dialog.getByLabel("Tamaño de fuente");
      await size.focus();
      await page.keyboard.press("ArrowRight");
      await dialog.getByText("14px").waitFor();
      // Only shortcuts that a screen of this build handles are listed.
      const shortcuts = await dialog.locator("li").allInnerTexts();
      assert.deepEqual(shortcuts.map((s) => s.replace(/\s+/g, " ")), [
        "Ejecutar consulta Ctrl+Enter",
        "Deshacer en tabla (eliminar / editar / crear) Ctrl+Z",
        "Recargar datos de tabla F5",
        "Zoom de la interfaz Ctrl+±",
      ]);
      await screenshot(page, "settings-editor");
      stored = await storedSettings(page);
      assert.deepEqual(
        [stored.editorTheme, stored.editorWordWrap, stored.fontSize],
        ["hc-black", false, 14],
      );

      await dialog.getByRole("tab", { name: "Interfaz" }).click();
      await dialog.getByRole("switch", { name: "Confirmar borrados" }).click();
      assert.equal((await storedSettings(page)).confirmDestructive, false);
      await dialog.getByRole("button", { name: "Listo" }).click();
      await eventually(async () => (await dialog.count()) === 0, "closed");

      // The tab is remembered while the page lives; stored values survive a reload.
      await page.getByRole("button", { name: "Config", exact: true }).click();
      assert.equal(await dialog.getByRole("tab", { name: "Interfaz" }).getAttribute("aria-selected"), "true");
      await page.keyboard.press("Escape");
      await eventually(async () => (await dialog.count()) === 0, "closed by Escape");

      await page.reload();
      await page.getByRole("button", { name: "Config", exact: true }).click();
      assert.equal(await dialog.getByRole("tab", { name: "Datos" }).getAttribute("aria-selected"), "true");
      assert.equal(await dialog.getByLabel("Tiempo máximo de consulta").inputValue(), "60");
      await dialog.getByRole("tab", { name: "Editor SQL" }).click();
      await dialog.getByRole("button", { name: "Restablecer" }).click();
      assert.equal(await dialog.getByRole("tab", { name: "Datos" }).getAttribute("aria-selected"), "true");
      assert.equal(await dialog.getByLabel("Tiempo máximo de consulta").inputValue(), "30");
      assert.equal(await page.evaluate(() => localStorage.getItem("tessarond_settings")), null);

      // A click on the backdrop closes the dialog.
      await page.mouse.click(10, 880);
      await eventually(async () => (await dialog.count()) === 0, "closed by the backdrop");
    } finally {
      await context.close();
    }
  });

  test("stored settings that are not JSON give the defaults and are replaced at the next change", async () => {
    const { page, context } = await app.open(new StandIn({ connections: [] }), {
      storage: { tessarond_settings: "{not json" },
    });
    try {
      await page.getByRole("button", { name: "Config", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Configuración" });
      assert.equal(await dialog.getByLabel("Tiempo máximo de consulta").inputValue(), "30");
      await dialog.getByLabel("Aviso de tabla grande").selectOption("10000");
      const stored = await storedSettings(page);
      assert.equal(stored.warnAboveRows, 10000);
      assert.equal(stored.showSettings, true);
    } finally {
      await context.close();
    }
  });
});
