import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, answersReceived, eventually, heldAnswers, screenshot, useBrowser } from "./harness.mjs";
import { backup, cloudData, codeDigits, openCloud, paste, signedIn, toastText, toastType } from "./cloud-fixtures.mjs";

const app = useBrowser();

function tenBackups() {
  const names = ["ventas", "crm", "ventas_eu", "logs", "ventas_old", "web", "shop", "blog", "mail", "wiki"];
  return names.map((n, i) =>
    backup({
      id: 100 + i,
      database_name: i === 1 ? null : n,
      db_name: i === 1 ? n : null,
      status: ["completed", "Completed", "done", "running", "failed"][i % 5],
      type: i === 2 ? "manual" : null,
      backup_type: i === 2 ? "emergency" : i === 3 ? "full" : null,
      is_emergency: i === 2,
      size: i * 700_000,
      error_message: i === 4 ? "Upload failed to 10.1.2.3" : i === 9 ? "Lost storage node 3" : null,
    }),
  );
}

const rows = (page) => page.getByTestId("backup-row");
const row = (page, id) => page.locator(`[data-testid="backup-row"][data-backup-id="${id}"]`);

describe("backups tab", () => {
  test("search: 3 of 10 by name, or by id; downloadable rows; the detail's type and masked error", async () => {
    const standIn = new StandIn({ handlers: signedIn(cloudData({ backups: tenBackups() })) });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "backups");
      await rows(page).first().waitFor();
      assert.equal(await page.getByTestId("tab-subtitle").innerText(), "10 backups");
      await screenshot(page, "cloud-backups");
      const search = page.getByPlaceholder("Buscar base de datos…").first();
      await search.fill("  VENTAS ");
      await eventually(async () => (await rows(page).count()) === 3, "three rows");
      assert.equal(await page.getByTestId("tab-subtitle").innerText(), "3 de 10 backups");
      await search.fill("107");
      assert.deepEqual(await rows(page).evaluateAll((els) => els.map((e) => e.dataset.backupId)), ["107"]);
      await search.fill("nada");
      await page.getByText('No hay backups que coincidan con "nada"').waitFor();
      await search.fill("");

      const download = (id) => row(page, id).getByRole("button", { name: "Descargar" });
      assert.deepEqual(
        await Promise.all(["100", "101", "102", "103", "104"].map((id) => download(id).isEnabled())),
        [true, true, true, false, false],
      );

      await row(page, "102").getByRole("button", { name: "Info" }).click();
      await page.getByText("Backup #102").waitFor();
      assert.equal(await page.getByTestId("detail-type").innerText(), "emergency");
      await page.getByText("• Procesado como copia de emergencia").waitFor();
      await page.keyboard.press("Escape");
      await row(page, "103").getByRole("button", { name: "Info" }).click();
      assert.equal(await page.getByTestId("detail-type").innerText(), "full");
      await page.keyboard.press("Escape");
      await row(page, "100").getByRole("button", { name: "Info" }).click();
      assert.equal(await page.getByTestId("detail-type").innerText(), "scheduled");
      await page.keyboard.press("Escape");
      await row(page, "104").getByRole("button", { name: "Info" }).click();
      assert.equal(await page.getByTestId("detail-error").innerText(), "Upload failed to [almacenamiento]");
      await screenshot(page, "cloud-backup-detail");
      await page.keyboard.press("Escape");
      await row(page, "109").getByRole("button", { name: "Info" }).click();
      await page.getByText("Backup #109").waitFor();
      assert.equal(await page.getByTestId("detail-error").count(), 0);
    } finally {
      await context.close();
    }
  });

  test("download: a failed request closes; a wrong code empties the boxes; a pasted code sends one confirmation", async () => {
    const requests = [
      () => {
        throw new NativeError("No se pudo solicitar el código");
      },
      () => ({ verification_id: "dv-1", email_hint: "a***@example.com" }),
    ];
    let finish;
    const confirms = [
      () => {
        throw new NativeError("Código incorrecto o expirado");
      },
      () =>
        new Promise((resolve) => {
          finish = () => resolve("/home/ana/Downloads/ventas.sql.gz");
        }),
    ];
    const standIn = new StandIn({
      handlers: {
        ...signedIn(cloudData({ backups: tenBackups() })),
        tessarond_download_request: () => requests.shift()(),
        tessarond_download_confirm: () => confirms.shift()(),
        tessarond_open_folder: () => null,
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "backups");
      const button = row(page, "100").getByRole("button", { name: "Descargar" });
      await button.click();
      assert.equal(await toastType(page, "No se pudo solicitar el código"), "error");
      assert.equal(await page.getByTestId("download-phase").count(), 0);

      await button.click();
      await page.getByText("Hemos enviado un código de 6 dígitos a a***@example.com. Introdúcelo para autorizar la descarga.").waitFor();
      await screenshot(page, "cloud-download-code");
      const boxes = page.getByTestId("code-boxes").locator("input");
      await boxes.first().pressSequentially("111111");
      await page.getByTestId("download-error").waitFor();
      assert.equal(await page.getByTestId("download-error").innerText(), "Código incorrecto o expirado");
      assert.equal(await page.getByTestId("download-phase").getAttribute("data-phase"), "code");
      assert.deepEqual(await codeDigits(page), ["", "", "", "", "", ""]);

      await paste(boxes.first(), "123 456");
      await page.getByText("Descargando backup… (puede tardar unos minutos)").waitFor();
      // Neither Escape nor a click outside closes it while the file comes.
      await page.keyboard.press("Escape");
      await page.mouse.click(5, 400);
      assert.equal(await page.getByTestId("download-phase").getAttribute("data-phase"), "downloading");
      finish();
      await toastText(page, "Backup descargado correctamente").waitFor();
      assert.equal(await page.getByTestId("download-phase").count(), 0);
      assert.deepEqual(standIn.callsOf("tessarond_download_confirm"), [
        { backupId: "100", verificationId: "dv-1", code: "111111" },
        { backupId: "100", verificationId: "dv-1", code: "123456" },
      ]);
      await page.getByRole("button", { name: "Abrir carpeta" }).click();
      await eventually(() => standIn.callsOf("tessarond_open_folder").length === 1, "open folder");
      assert.deepEqual(standIn.callsOf("tessarond_open_folder"), [{ filePath: "/home/ana/Downloads/ventas.sql.gz" }]);
    } finally {
      await context.close();
    }
  });

  test("download: only the newest request's answer counts, and a closed dialog takes none", async () => {
    const request = heldAnswers();
    const standIn = new StandIn({
      handlers: {
        ...signedIn(cloudData({ backups: tenBackups() })),
        tessarond_download_request: request.handler,
        tessarond_download_confirm: () => "/home/ana/Downloads/web.sql.gz",
      },
    });
    const { page, context } = await app.open(standIn);
    const answered = () => page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
    const dialogs = () => page.getByTestId("download-phase").count();
    const challenge = (id) => ({ verification_id: `dv-${id}`, email_hint: `${id}***@example.com` });
    try {
      await openCloud(page, "backups");
      const ask = async (id, n) => {
        await row(page, id).getByRole("button", { name: "Descargar" }).click();
        await request.waitFor(n);
      };
      // Closed before its answer: the answer opens nothing, and its failure shows nothing.
      await ask("100", 1);
      await page.keyboard.press("Escape");
      await eventually(async () => (await dialogs()) === 0, "closed");
      let before = await answered();
      request.held[0].answer(challenge("100"));
      await answersReceived(page, before + 1);
      assert.equal(await dialogs(), 0);

      // Backup 101 asked, then 105 (the newer): 101's answer, late, changes nothing.
      await ask("101", 2);
      await page.keyboard.press("Escape");
      await ask("105", 3);
      request.held[2].answer(challenge("105"));
      await page.getByText("105***@example.com", { exact: false }).waitFor();
      before = await answered();
      request.held[1].answer(challenge("101"));
      await answersReceived(page, before + 1);
      assert.equal(await page.locator("#download-title").innerText(), "Verificar descarga — backup #105");
      assert.equal(await page.getByTestId("download-phase").getAttribute("data-phase"), "code");
      await paste(page.getByTestId("code-boxes").locator("input").first(), "123456");
      await toastText(page, "Backup descargado correctamente").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_download_confirm"), [{ backupId: "105", verificationId: "dv-105", code: "123456" }]);
    } finally {
      await context.close();
    }
  });

  test("download: a failure of an overtaken request does not close the newer dialog", async () => {
    const request = heldAnswers();
    const standIn = new StandIn({
      handlers: { ...signedIn(cloudData({ backups: tenBackups() })), tessarond_download_request: request.handler },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "backups");
      await row(page, "100").getByRole("button", { name: "Descargar" }).click();
      await request.waitFor(1);
      await page.keyboard.press("Escape");
      await row(page, "101").getByRole("button", { name: "Descargar" }).click();
      await request.waitFor(2);
      const before = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
      request.held[0].fail("No se pudo solicitar el código");
      await answersReceived(page, before + 1);
      assert.equal(await toastText(page, "No se pudo solicitar el código").count(), 0);
      assert.equal(await page.getByTestId("download-phase").getAttribute("data-phase"), "sending");
      request.held[1].answer({ verification_id: "dv-101", email_hint: "" });
      await eventually(async () => (await page.getByTestId("download-phase").getAttribute("data-phase")) === "code", "code step");
      assert.equal(await page.locator("#download-title").innerText(), "Verificar descarga — backup #101");
    } finally {
      await context.close();
    }
  });

  test("report: blanks cannot be sent; a sent report marks the row until the tab is left", async () => {
    const standIn = new StandIn({
      handlers: { ...signedIn(cloudData({ backups: tenBackups() })), tessarond_report_backup: () => null },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "backups");
      await row(page, "104").getByRole("button", { name: "Reportar" }).click();
      await page.getByText("Reportar error en backup #104").waitFor();
      const send = page.getByRole("button", { name: "Enviar reporte" });
      await page.getByPlaceholder("Ej: faltan tablas, error al restaurar...").fill("   ");
      assert.equal(await send.isDisabled(), true);
      await page.getByPlaceholder("Ej: faltan tablas, error al restaurar...").fill("  faltan tablas ");
      await send.click();
      await toastText(page, "Reporte enviado. Un administrador lo revisará pronto.").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_report_backup"), [{ backupId: "104", reason: "faltan tablas" }]);
      const marked = row(page, "104").getByRole("button", { name: "Reportado" });
      assert.equal(await marked.isDisabled(), true);
      await page.locator('[role="tab"][data-sub-view="activity"]').click();
      await page.locator('[role="tab"][data-sub-view="backups"]').click();
      await row(page, "104").getByRole("button", { name: "Reportar" }).waitFor();
    } finally {
      await context.close();
    }
  });

  test("no backups: the hint, or the plan invitation without an active plan", async () => {
    const standIn = new StandIn({ handlers: signedIn(cloudData({ backups: [], plan: null })) });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "backups");
      await page.getByText("Registra una base en Tessarond o espera a la próxima copia programada.").waitFor();
      assert.equal(await page.getByTestId("plan-promotion").count(), 0);
      assert.equal(await page.getByPlaceholder("Buscar base de datos…").count(), 0);
    } finally {
      await context.close();
    }
  });
});

describe("activity tab", () => {
  const item = (i, type) => ({
    id: `ev-${i}`,
    type,
    occurred_at: new Date(Date.now() - i * 3_600_000).toISOString(),
    ip_address: i % 2 ? "203.0.113.9" : null,
    success: true,
    backup_id: type === "download" ? 500 + i : null,
    database_name: type === "download" ? "ventas" : null,
    client_label: type === "login" ? "Inicio de sesión" : "Descarga de backup",
    device_summary: "Linux · Tessarond SQL",
    session_summary: null,
  });

  test("pages of 15, a filter reloads page 1, a stale answer is dropped, one page has no pager", async () => {
    const held = [];
    const standIn = new StandIn({
      handlers: {
        ...signedIn(),
        tessarond_get_activity: (args) =>
          new Promise((resolve) => {
            const type = args.typeFilter ?? "login";
            const answer = {
              items: [item(1, type), item(2, type === "login" ? "download" : type)],
              total: args.typeFilter ? 2 : 31,
              page: args.page,
              totalPages: args.typeFilter ? 1 : 3,
            };
            held.push({ args, release: () => resolve(answer) });
          }),
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "activity");
      await eventually(() => held.length === 1, "first page asked");
      await page.getByText("Cargando actividad…").waitFor();
      held[0].release();
      await page.getByTestId("activity-pager").waitFor();
      assert.equal(await page.getByTestId("tab-subtitle").innerText(), "31 eventos · logins y descargas");
      assert.match(await page.getByTestId("activity-pager").innerText(), /1 \/ 3/);
      await screenshot(page, "cloud-activity");
      assert.deepEqual(held[0].args, { page: 1, limit: 15, typeFilter: null });

      await page.getByRole("button", { name: "Siguiente" }).click();
      await eventually(() => held.length === 2, "page 2 asked");
      assert.deepEqual(held[1].args, { page: 2, limit: 15, typeFilter: null });
      // Choosing a filter before page 2 arrives: page 2's answer is dropped.
      await page.getByRole("button", { name: "Descargas" }).click();
      await eventually(() => held.length === 3, "filter asked");
      assert.deepEqual(held[2].args, { page: 1, limit: 15, typeFilter: "download" });
      held[2].release();
      await eventually(async () => (await page.getByTestId("activity-pager").count()) === 0, "no pager");
      const answered = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
      held[1].release();
      await answersReceived(page, answered + 1);
      assert.equal(await page.getByTestId("activity-pager").count(), 0);
      assert.equal(await page.getByTestId("tab-subtitle").innerText(), "2 eventos · logins y descargas");
      const texts = await page.getByTestId("activity-item").allInnerTexts();
      assert.equal(texts.length, 2);
      assert.match(texts[0], /Backup #501 · ventas/);
      assert.match(texts[0], /IP 203\.0\.113\.9/);
      assert.match(texts[0], /Hace 1 h/);
    } finally {
      await context.close();
    }
  });
});
