import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { StandIn, eventually, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

// Every dialog closes on Escape and on a press on its backdrop, never on a
// press inside its box; the confirmation answers "no" either way. The SQL
// file's offer waits for its answer: a press outside it, on its backdrop or
// on the sidebar it leaves usable, keeps it.
const DIALOGS = [
  {
    name: "connection dialog",
    open: (page) => page.getByRole("button", { name: "Conexión", exact: true }).click(),
    box: (page) => page.getByRole("dialog", { name: "Nueva conexión" }),
    opener: (page) => page.getByRole("button", { name: "Conexión", exact: true }),
    first: (page) => page.getByPlaceholder("Mi servidor MySQL"),
  },
  {
    name: "settings",
    open: (page) => page.getByRole("button", { name: "Config", exact: true }).click(),
    box: (page) => page.getByRole("dialog", { name: "Configuración" }),
    opener: (page) => page.getByRole("button", { name: "Config", exact: true }),
    first: (page) => page.getByRole("radio", { name: "1 000 filas (recomendado)" }),
  },
  {
    name: "confirmation",
    open: async (page) => {
      await page.locator('[data-connection-id="c-mysql"] [data-testid="connection-row"]').click({ button: "right" });
      await page.getByRole("menuitem", { name: "Eliminar conexión" }).click();
    },
    box: (page) => page.getByRole("alertdialog", { name: "Eliminar conexión" }),
    // A dangerous question starts on the answer that loses nothing.
    first: (page) => page.getByRole("button", { name: "Cancelar" }),
    after: (standIn) => assert.equal(standIn.callsOf("delete_connection").length, 0, "answered no"),
  },
  {
    name: "SQL file dialog",
    handlers: { get_startup_sql_file: () => "/home/ana/informe.sql" },
    // The file is offered once per page load.
    open: async (page) => {
      await page.reload();
      await page.locator("aside[aria-label='Conexiones']").waitFor();
    },
    box: (page) => page.getByRole("dialog", { name: "Abrir archivo SQL" }),
    first: (page) => page.getByRole("combobox", { name: "Conexión (importar)" }),
    keptByPressOutside: true,
  },
];

const CLOSERS = [
  ["Escape", (page) => page.keyboard.press("Escape")],
  ["a press on the backdrop", (page) => page.mouse.click(10, 880)],
];

describe("dialogs", () => {
  for (const dialog of DIALOGS) {
    const outside = dialog.keptByPressOutside ? "not on a press outside" : "on its backdrop";
    test(`the ${dialog.name} closes on Escape and ${outside}, not on its box`, async () => {
      const standIn = new StandIn({ connections: threeEngines(), handlers: dialog.handlers });
      const { page, context, errors } = await app.open(standIn);
      try {
        const box = dialog.box(page);
        for (const [how, close] of CLOSERS) {
          if ((await box.count()) === 0) await dialog.open(page);
          await box.waitFor();
          await box.locator("h2").click();
          // A closing box may stay drawn while it slides out, but no longer takes presses.
          assert.equal(await box.count(), 1, "a press inside the box keeps it open");
          assert.equal(await box.evaluate((el) => getComputedStyle(el).pointerEvents), "auto", "and it is not closing");
          if (dialog.keptByPressOutside && how !== "Escape") {
            await close(page);
            await page.mouse.click(1400, 880);
            assert.equal(await box.count(), 1, "a press outside keeps it open");
            assert.equal(await box.evaluate((el) => getComputedStyle(el).pointerEvents), "auto", "and it is not closing");
            await page.keyboard.press("Escape");
          } else {
            await close(page);
          }
          await eventually(async () => (await box.count()) === 0, `closed by ${how}`);
          dialog.after?.(standIn);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  for (const dialog of DIALOGS) {
    test(`the ${dialog.name} takes the keyboard: its first control, Tab kept inside, focus given back`, async () => {
      const standIn = new StandIn({ connections: threeEngines(), handlers: dialog.handlers });
      const { page, context, errors } = await app.open(standIn);
      try {
        const box = dialog.box(page);
        if ((await box.count()) === 0) await dialog.open(page);
        await box.waitFor();
        await eventually(() => dialog.first(page).evaluate((el) => el === document.activeElement), "the first control focused");

        // Tab goes round the box's controls and comes back to where it began;
        // Shift+Tab walks the same ring the other way.
        const inBox = () => box.evaluate((el) => el.contains(document.activeElement) && document.activeElement !== el);
        const forward = [];
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press("Tab");
          assert.ok(await inBox(), `Tab ${i + 1} stays inside the dialog`);
          const here = await dialog.first(page).evaluate((el) => el === document.activeElement);
          if (here) break;
          forward.push(await page.evaluate(() => document.activeElement.outerHTML.slice(0, 120)));
        }
        assert.ok(await dialog.first(page).evaluate((el) => el === document.activeElement), "Tab wraps to the first control");
        assert.ok(forward.length >= 1, "the dialog has more than one stop");
        const backward = [];
        for (let i = 0; i < forward.length; i++) {
          await page.keyboard.press("Shift+Tab");
          assert.ok(await inBox(), "Shift+Tab stays inside the dialog");
          backward.push(await page.evaluate(() => document.activeElement.outerHTML.slice(0, 120)));
        }
        assert.deepEqual(backward, [...forward].reverse(), "Shift+Tab walks the ring backwards");

        await page.keyboard.press("Escape");
        await eventually(async () => (await box.count()) === 0, "closed by Escape");
        dialog.after?.(standIn);
        if (dialog.opener) {
          await eventually(() => dialog.opener(page).evaluate((el) => el === document.activeElement), "focus back on the opener");
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
