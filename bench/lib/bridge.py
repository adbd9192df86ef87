"""bench/bridge.sh's measures: large results in the real window against
`sqlite3 -json` on the same files, run by bench/bridge.sh once the files and
the display are ready (its environment names them)."""
import json, os, statistics, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from webdriver import descendants, program_window, pss_bytes, waiter

editor_rows = int(os.environ["EDITOR_ROWS"])
invoke_rows = int(os.environ["INVOKE_ROWS"])
runs = int(os.environ["RUNS"])
settle_s = float(os.environ["SETTLE"])
work = os.environ["WORK"]
program = os.environ["PROGRAM"]
invoke = os.environ["INVOKE"]
full = editor_rows == 1_000_000
deadline_s = 600  # a guard against a hang, not a measure
wait_for = waiter("bench/bridge.sh", deadline_s)

DBS = {name: os.path.join(work, name + ".db") for name in ("invoke", "editor", "short", "huge")}
ROWS = {"invoke": invoke_rows, "editor": editor_rows, "short": invoke_rows, "huge": invoke_rows}


def save_connections():
    folder = os.path.join(work, "config", "TessarondSQL")
    os.makedirs(folder, exist_ok=True)
    saved = [{"id": name, "name": name, "host": path, "port": 0, "user": "", "password_enc": "",
              "database": None, "db_type": "sqlite", "mysql_client_lib": "libmariadb",
              "pg_ssl_mode": "prefer", "color": None, "favorite": False, "created_at": "0"}
             for name, path in DBS.items()]
    with open(os.path.join(folder, "connections.json"), "w") as f:
        json.dump(saved, f)


# The query through sqlite3, to a file; wall time of the whole program.
def run_sqlite3(db, rows, count):
    out = os.path.join(work, "cli.out")
    times = []
    for _ in range(count):
        t = time.perf_counter()
        with open(out, "wb") as f:
            subprocess.run(["sqlite3", "-json", db, "SELECT * FROM t"], stdout=f, check=True)
        times.append(time.perf_counter() - t)
    printed = sum(1 for line in open(out, encoding="utf-8") if line.lstrip("[").startswith('{"id":'))
    if printed != rows:
        raise SystemExit(f"bench/bridge.sh: sqlite3 printed {printed} rows, expected {rows}")
    return statistics.median(times)


# The command alone, without the window: tessarond-invoke running the query,
# less a run of SELECT 1 (start-up and opening); and the size of its answer.
def run_invoke(connection, count):
    def lines(sql):
        return (json.dumps({"cmd": "connect_db", "args": {"connectionId": connection}}) + "\n" +
                json.dumps({"cmd": "execute_query", "args": {"connectionId": connection, "database": None, "sql": sql}}) + "\n")
    def timed(sql):
        t = time.perf_counter()
        out = subprocess.run([invoke], input=lines(sql).encode(), stdout=subprocess.PIPE, check=True).stdout
        return time.perf_counter() - t, out
    times, answer_bytes = [], 0
    for _ in range(count):
        base, _ = timed("SELECT 1")
        whole, out = timed("SELECT * FROM t")
        last = out.splitlines()[-1]
        if not last.startswith(b'{"ok":'):
            raise SystemExit(f"bench/bridge.sh: tessarond-invoke failed: {out[-300:]!r}")
        answer_bytes = len(last) - len(b'{"ok":}')
        times.append(max(whole - base, 0))
    return statistics.median(times), answer_bytes


# The page's own invoke, timed by the page's clock; each call's answer is
# checked (row count, columns, the last row's id and text) inside the page,
# after the clock has stopped.
CALL = """
  const [connectionId, rows, done] = arguments; const b = window.__TESSAROND_BRIDGE__;
  (async () => {
    try {
      const t = performance.now();
      const r = await b.invoke("execute_query", { connectionId, database: null, sql: "SELECT * FROM t", timeoutSec: 0 });
      const ms = performance.now() - t;
      const last = r.rows[r.rows.length - 1];
      const ok = r.rows.length === rows && r.columns.length === 10 && last[0] === String(rows) &&
                 (rows % 10 === 0 ? last[9] === null : last[9] === "nota ñ " + rows);
      done({ ms, ok });
    } catch (e) {
      done({ error: String(e) });
    }
  })();"""

# A 50 ms timer of the page that keeps its longest gap, and the moment of the
# last Ctrl+Enter, caught before the editor sees it.
MONITOR = """
  if (!window.__bench) {
    const b = { max: 0, last: performance.now(), enter: 0 };
    setInterval(() => { const now = performance.now(); b.max = Math.max(b.max, now - b.last); b.last = now; }, 50);
    window.addEventListener("keydown", (e) => { if (e.key === "Enter" && e.ctrlKey) b.enter = performance.now(); }, true);
    b.reset = () => { b.max = 0; b.last = performance.now(); };
    window.__bench = b;
  }
  return true;"""

# The grid of the open tab: the one that is on screen.
GRID = """const grids = [...document.querySelectorAll('[data-testid="data-grid"]')].filter((g) => g.offsetParent !== null);
  const grid = grids[grids.length - 1];"""

# Waits until the grid shows WANT (the digits of its counter) and a drawn first
# row, then for the next frame; answers the time since Ctrl+Enter and the
# longest gap of the timer meanwhile.
ON_SCREEN = """
  const [want, done] = arguments; const b = window.__bench;
  (function poll() {
    """ + GRID + """
    const ready = grid && grid.querySelector('[data-testid="grid-count"]').textContent.replace(/\D/g, "") === want &&
                  grid.querySelector('[role="gridcell"]');
    if (ready) requestAnimationFrame(() => done({ ms: performance.now() - b.enter, gap: b.max }));
    else setTimeout(poll, 5);
  })();"""

# Scrolls the grid to its end in twenty frames and waits for its last row.
SCROLL_TO_END = """
  const [last, done] = arguments; const b = window.__bench;
  """ + GRID + """
  const el = grid.querySelector('[role="grid"]');
  b.reset();
  const t = performance.now();
  let step = 0;
  (function next() {
    step++;
    el.scrollTop = (el.scrollHeight - el.clientHeight) * Math.min(step / 20, 1);
    if (step < 20 || !el.querySelector(`[role="row"][data-row="${last}"]`)) requestAnimationFrame(next);
    else requestAnimationFrame(() => done({ ms: performance.now() - t, gap: b.max }));
  })();"""

# Clicks the header of column NAME and waits until the grid shows its order.
SORT = """
  const [name, done] = arguments; const b = window.__bench;
  """ + GRID + """
  b.reset();
  const t = performance.now();
  const header = [...grid.querySelectorAll('[role="columnheader"]')].find((h) => h.title === name);
  setTimeout(() => header.click(), 0);
  (function poll() {
    if (header.getAttribute("aria-sort") === "ascending") requestAnimationFrame(() => done({ ms: performance.now() - t, gap: b.max }));
    else setTimeout(poll, 5);
  })();"""

# Types TEXT into the grid's filter and waits until its counter's digits are WANT.
FILTER = """
  const [text, want, done] = arguments; const b = window.__bench;
  """ + GRID + """
  b.reset();
  const t = performance.now();
  const input = grid.querySelector('input[placeholder="Filtrar filas…"]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  setTimeout(() => { set.call(input, text); input.dispatchEvent(new Event("input", { bubbles: true })); }, 0);
  (function poll() {
    if (grid.querySelector('[data-testid="grid-count"]').textContent.replace(/\D/g, "") === want) requestAnimationFrame(() => done({ ms: performance.now() - t, gap: b.max }));
    else setTimeout(poll, 5);
  })();"""

# Scrolls the grid one pixel a frame for 120 frames from its top, over the
# first rows; answers the median and the longest frame.
FRAMES = """
  const done = arguments[0];
  """ + GRID + """
  const el = grid.querySelector('[role="grid"]');
  el.scrollTop = 0;
  const frames = [];
  let last = 0, n = 0;
  requestAnimationFrame(function next(now) {
    if (last) frames.push(now - last);
    last = now;
    el.scrollTop = ++n % 60;
    if (n <= 120) requestAnimationFrame(next);
    else { frames.sort((a, b) => a - b); done({ median: frames[frames.length >> 1], worst: frames[frames.length - 1] }); }
  });"""


def key_actions(groups):
    """WebDriver key presses: each (text, with_control) group typed in turn."""
    control = "\ue009"
    actions = []
    for text, with_control in groups:
        if with_control:
            actions.append({"type": "keyDown", "value": control})
        for ch in text:
            actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        if with_control:
            actions.append({"type": "keyUp", "value": control})
    return {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]}


def page(window, src, *args):
    answer = window.script(src, args, asynchronous=True)
    if not isinstance(answer, dict):
        raise SystemExit(f"bench/bridge.sh: the page answered {answer!r}")
    return answer


def open_tab_and_run(window, connection, rows):
    """A new query tab on CONNECTION, SELECT * FROM t typed and sent with
    Ctrl+Enter; answers the page's time to the rows on screen and its longest gap."""
    window.script("""[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Query").click(); return true;""")
    wait_for(lambda: window.script("""const e = [...document.querySelectorAll('[data-testid="sql-editor"]')].filter((x) => x.offsetParent !== null);
      return e.length > 0 && e[e.length - 1].dataset.ready === "true";"""))
    window.script("""const [id] = arguments;
      const s = [...document.querySelectorAll('select[aria-label="Conexión"]')].filter((x) => x.offsetParent !== null);
      const select = s[s.length - 1];
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, id);
      select.dispatchEvent(new Event("change", { bubbles: true }));
      return true;""", [connection])
    found = window.post("/elements", {"using": "css selector", "value": ".monaco-editor .view-lines"})
    shown = [e for e in found if window.script("return arguments[0].offsetParent !== null", [e])]
    window.post(f"/element/{list(shown[-1].values())[0]}/click", {})
    window.post("/actions", key_actions([("a", True), ("SELECT * FROM t", False)]))
    window.script("window.__bench.reset(); return true;")
    window.post("/actions", key_actions([("\ue007", True)]))
    return page(window, ON_SCREEN, f"{rows}10")


def close_tab(window):
    window.script("""const b = [...document.querySelectorAll('button[aria-label^="Cerrar Query"]')].filter((x) => x.offsetParent !== null);
      b[b.length - 1].click(); return true;""")


class PeakPss:
    """Samples the summed PSS of the processes below PID while it runs."""
    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
    def now(self):
        return pss_bytes(descendants(self.pid))
    def run(self):
        while not self.stop.wait(0.25):
            self.peak = max(self.peak, self.now())
    def __enter__(self):
        self.peak = self.now()
        self.thread.start()
        return self
    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def verdict(value, goal, at_size=True):
    if not at_size:
        return ""
    return "  (within the goal)" if value <= goal else "  (above the goal)"


save_connections()
os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])

cli_invoke = run_sqlite3(DBS["invoke"], invoke_rows, runs)
command_invoke, _ = run_invoke("invoke", runs)
cli_editor = run_sqlite3(DBS["editor"], editor_rows, max(1, min(runs, 3)))
command_editor, answer_bytes = run_invoke("editor", max(1, min(runs, 3)))

with program_window(program, work, wait_for) as window:
    window.post("/timeouts", {"script": deadline_s * 1000})
    opened = window.script("""const done = arguments[0];
      window.__TESSAROND_BRIDGE__.invoke("connect_db", { connectionId: "invoke" }).then(() => done(true), (e) => done(String(e)));""",
                           asynchronous=True)
    if opened is not True:
        raise SystemExit(f"bench/bridge.sh: connect_db failed: {opened}")
    invoke_times = []
    for _ in range(runs):
        answer = page(window, CALL, "invoke", invoke_rows)
        if "error" in answer:
            raise SystemExit(f"bench/bridge.sh: execute_query failed: {answer['error'][:300]}")
        if not answer["ok"]:
            raise SystemExit("bench/bridge.sh: execute_query answered a wrong result")
        invoke_times.append(answer["ms"] / 1000)
    ours_invoke = statistics.median(invoke_times)

    window.script(MONITOR)
    base = PeakPss(window.pid).now()
    with PeakPss(window.pid) as peak:
        shown = open_tab_and_run(window, "editor", editor_rows)
        after_rows = peak.now()
        scrolled = page(window, SCROLL_TO_END, editor_rows - 1)
        sorted_ = page(window, SORT, "e")
        filtered = page(window, FILTER, "nombre-99999", f"{sum(1 for n in range(1, editor_rows + 1) if str(n).startswith('99999'))}10")
    close_tab(window)
    time.sleep(settle_s)
    after_close = PeakPss(window.pid).now()

    cells = {}
    for name in ("short", "huge"):
        drawn = open_tab_and_run(window, name, invoke_rows)
        frames = page(window, FRAMES)
        cells[name] = (drawn, frames)
        close_tab(window)

ratio_invoke = ours_invoke / max(cli_invoke, 0.001)
ratio_editor = shown["ms"] / 1000 / max(cli_editor, 0.001)
growth = max(after_rows - base, 0)
peak_growth = max(peak.peak - base, 0)
held = max(after_close - base, 0)
mb = 1e6

print(f"large results in the window (SQLite, 10 columns); load average {load} when it started")
print(f"execute_query of {invoke_rows:,} rows, page invoke to the resolved object ({runs} call(s), median)")
print(f"  {'tessarond-sql, in the window':52} {ours_invoke:8.3f} s")
print(f"  {'the command alone (tessarond-invoke)':52} {command_invoke:8.3f} s")
print(f"  {'sqlite3 -json, to a file':52} {cli_invoke:8.3f} s")
print(f"  {'ratio (goal at 100,000 rows: <= 1.5)':52} {ratio_invoke:8.2f}{verdict(ratio_invoke, 1.5, invoke_rows == 100000)}")
print(f"SELECT * FROM t of {editor_rows:,} rows typed into the editor, Ctrl+Enter to the rows on screen"
      f" (the JSON answer: {answer_bytes / mb:.1f} MB)")
print(f"  {'tessarond-sql, in the window':52} {shown['ms'] / 1000:8.3f} s")
print(f"  {'the command alone (tessarond-invoke)':52} {command_editor:8.3f} s")
print(f"  {'sqlite3 -json, to a file':52} {cli_editor:8.3f} s")
print(f"  {'ratio (goal at 1,000,000 rows: <= 1.25)':52} {ratio_editor:8.2f}{verdict(ratio_editor, 1.25, full)}")
print("  longest gap of a 50 ms page timer (goal: < 250 ms)")
for label, m in (("Ctrl+Enter to the rows on screen", shown), ("scrolling to the end", scrolled),
                 ("sorting a text column", sorted_), ("filtering", filtered)):
    extra = "" if m is shown else f"   (done in {m['ms'] / 1000:.2f} s)"
    print(f"    {label:50} {m['gap']:8.0f} ms{verdict(m['gap'], 249.9, full)}{extra}")
print("  the program's processes (summed PSS) against the JSON answer")
print(f"    {'growth with the rows on screen':50} {growth / mb:8.1f} MB = {growth / max(answer_bytes, 1):.2f} x"
      f"{verdict(growth / max(answer_bytes, 1), 1.5, full)}  (goal: <= 1.5 x)")
print(f"    {'highest growth until the tab closed':50} {peak_growth / mb:8.1f} MB = {peak_growth / max(answer_bytes, 1):.2f} x")
print(f"    {'still held %.0f s after the tab closed' % settle_s:50} {held / mb:8.1f} MB = {held / max(growth, 1):.2f} of the growth"
      f"{verdict(held / max(growth, 1), 0.25, full)}  (goal: <= 0.25)")
(short_drawn, short_frames), (huge_drawn, huge_frames) = cells["short"], cells["huge"]
print(f"{invoke_rows:,} rows with one 1 MiB cell against the same rows without it (goal: no dearer)")
for label, key_short, key_huge in (("Ctrl+Enter to the rows on screen (s)", short_drawn["ms"] / 1000, huge_drawn["ms"] / 1000),
                                   ("scrolling over it, median frame (ms)", short_frames["median"], huge_frames["median"]),
                                   ("scrolling over it, longest frame (ms)", short_frames["worst"], huge_frames["worst"])):
    r = key_huge / max(key_short, 0.001)
    # Within a fifth of the short one counts as no dearer: the frames of a
    # loaded machine vary that much between two runs of the same rows.
    print(f"  {label:44} short {key_short:8.3f}  huge {key_huge:8.3f}  ratio {r:5.2f}{verdict(r, 1.2, full)}")
