// What the browser benchmarks (bench/grid.mjs, table.mjs, diagram.mjs) share:
// the page at 1440×900 with a bridge inside it shaped like the shell's, the
// page-side clocks they time with, and the report of figures beside goals.

// Runs in the page before its own scripts, as window.__tessarondBench: the
// pieces each benchmark's bridge and timings are built of. Page code cannot
// reach this module, so they live in the page itself.
function pageHelpers() {
  const WORDS = ["alfa", "bravo", "charlie", "delta", "eco", "foxtrot", "golf", "hotel", "india", "julieta"];
  const helpers = {
    // Column names of a result: "id", then columna_1, columna_2…
    columnNames: (columns) => Array.from({ length: columns }, (_, c) => (c === 0 ? "id" : `columna_${c}`)),
    // ROWS rows of COLUMNS text cells: an id, then words, prices and texts
    // with a NULL every 17th row.
    sampleRows(rows, columns) {
      const data = [];
      for (let i = 0; i < rows; i++) {
        const row = [String(i + 1)];
        for (let c = 1; c < columns; c++) {
          if (c % 3 === 0) row.push((((i * 7919 + c * 104729) % 100000) / 100).toFixed(2));
          else if (c % 3 === 1) row.push(`${WORDS[(i * 31 + c) % WORDS.length]} ${(i * 13) % 997}`);
          else row.push(i % 17 === 0 ? null : `texto ${(i * 7) % 5003} de la fila`);
        }
        data.push(row);
      }
      return data;
    },
    // The one saved connection, "b", a MySQL one already connected.
    connection: (database) => ({
      id: "b", name: "bench", host: "127.0.0.1", port: 3306, user: "root", database, db_type: "mysql",
      mysql_client_lib: "libmariadb", pg_ssl_mode: "prefer", color: "blue", favorite: false, created_at: "0", is_connected: true,
    }),
    // The bridge: each of `answers` gives a command's answer as JSON text,
    // parsed in a task of its own the way the shell hands it over. The time
    // the last of the commands `noted` (every command when null) was answered
    // is kept for _answeredAt().
    installBridge(answers, noted) {
      let answeredAt = null;
      const bridge = {
        invoke(cmd, args) {
          return new Promise((resolve, reject) => {
            setTimeout(() => {
              const answer = answers[cmd];
              if (!answer) return reject(`Command ${cmd} not found`);
              const value = JSON.parse(answer(args ?? {}));
              if (noted === null || noted.includes(cmd)) answeredAt = performance.now();
              resolve(value);
            }, 0);
          });
        },
        listen: () => () => {},
        _answeredAt: () => answeredAt,
      };
      Object.defineProperty(window, "__TESSAROND_BRIDGE__", { value: Object.freeze(bridge), writable: false });
    },
    // Animation frames for SECONDS in the page's clock, `onFrame(elapsed
    // seconds)` called at each: frames per second and the longest frame.
    frames: (seconds, onFrame = () => {}) =>
      new Promise((resolve) => {
        const times = [];
        let last = null;
        const start = performance.now();
        const step = (now) => {
          if (last !== null) times.push(now - last);
          last = now;
          const elapsed = (now - start) / 1000;
          onFrame(elapsed);
          if (elapsed < seconds) requestAnimationFrame(step);
          else resolve({ fps: times.length / elapsed, longest: Math.max(...times) });
        };
        requestAnimationFrame(step);
      }),
    // Once `ready()` holds after a change of the document, the time from the
    // bridge's last noted answer to the second animation frame after (null
    // when nothing was answered).
    paintedAfterAnswer: (ready) =>
      new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (!ready()) return;
          observer.disconnect();
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const answered = window.__TESSAROND_BRIDGE__._answeredAt();
              resolve(answered === null ? null : performance.now() - answered);
            }),
          );
        });
        observer.observe(document.body, { childList: true, subtree: true });
      }),
  };
  Object.defineProperty(window, "__tessarondBench", { value: Object.freeze(helpers), writable: false });
}

// Runs one benchmark: the front end's build served over loopback in the
// harness's Chromium, `install(arg, helpers)` run in the page before its own
// scripts, then `measure(page, url)`, which opens the page and answers
// { title, width, lines }: each line [label, value, ok, goal] is printed with
// its label padded to `width`, and a missed goal makes the exit status 1 when
// BENCH_ENFORCE is set.
export async function runPageBench({ launchBrowser, startStaticServer }, install, arg, measure) {
  const server = await startStaticServer();
  const browser = await launchBrowser();
  let status = 0;
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: "es-ES" });
    const page = await context.newPage();
    // One script, so that the helpers are there before the bridge is built.
    await page.addInitScript({
      content: `(${pageHelpers})();\n(${install})(${JSON.stringify(arg)}, window.__tessarondBench);`,
    });
    const { title, width, lines } = await measure(page, server.url);
    await context.close();
    console.log(title);
    for (const [label, value, ok, goal] of lines) {
      const met = ok(value);
      if (!met) status = 1;
      const shown = value === null ? "n/a" : value.toFixed(1);
      console.log(`  ${label.padEnd(width)} ${shown.padStart(9)}   goal ${goal.padEnd(6)} ${met ? "met" : "MISSED"}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
  process.exit(process.env.BENCH_ENFORCE && status !== 0 ? 1 : 0);
}
