// Renders art/app-logo.svg into public/app-logo.jpg (the page asks for a JPEG
// under that fixed name). Run by hand after changing the drawing:
//   node art/render-app-logo.mjs
import { readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const svg = readFileSync(join(here, "app-logo.svg"), "utf8");
// launch() starts the browser on a fresh, temporary profile of its own.
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-quic"],
});
try {
  const page = await browser.newPage({ viewport: { width: 256, height: 256 } });
  await page.setContent(`<html><body style="margin:0">${svg}</body></html>`);
  await page.screenshot({ path: join(here, "..", "public", "app-logo.jpg"), type: "jpeg", quality: 90 });
} finally {
  await browser.close();
}
