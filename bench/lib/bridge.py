"""bench/bridge.sh's measures: large results in the real window against
`sqlite3 -json` on the same files, run by bench/bridge.sh once the files and
the display are ready (its environment names them)."""
import json, os, statistics, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from webdriver import click_on_screen, descendants, key_actions, program_window, pss_bytes, waiter

NAME = "bench/bridge.sh"
size = os.environ["SIZE"]
editor_rows = int(os.environ["EDITOR_ROWS"])
invoke_rows = int(os.environ["INVOKE_ROWS"])
huge_rows = int(os.environ["HUGE_ROWS"])
runs = int(os.environ["RUNS"])
settle_s = float(os.environ["SETTLE"])
work = os.environ["WORK"]
program = os.environ["PROGRAM"]
invoke = os.environ["INVOKE"]
judged = size == "full"
# Guards against a hang, not measures: a step in the page that takes longer
# stops the benchmark with its name.
deadline_s = 600
script_timeout_s = deadline_s + 30
wait_for = waiter(NAME, 60)

DBS = {name: os.path.join(work, name + ".db") for name in ("invoke", "editor", "short", "huge")}
ROWS = {"invoke": invoke_rows, "editor": editor_rows, "short": huge_rows, "huge": huge_rows}


def fail(message):
    raise SystemExit(f"{NAME}: {message}")


def save_connections():
    """Every file as a saved SQLite connection of its own name."""
    folder = os.path.join(work, "config", "TessarondSQL")
    os.makedirs(folder, exist_ok=True)
    saved = [{"id": name, "name": name, "host": path, "port": 0, "user": "", "password_enc": "",
              "database": None, "db_type": "sqlite", "mysql_client_lib": "libmariadb",
              "pg_ssl_mode": "prefer", "color": None, "favorite": False, "created_at": "0"}
             for name, path in DBS.items()]
    with open(os.path.join(folder, "connections.json"), "w") as f:
        json.dump(saved, f)


def run_sqlite3(name, count):
    """The query through sqlite3, to a file: the median wall time of COUNT runs."""
    out = os.path.join(work, "cli.out")
    times = []
    for _ in range(count):
        t = time.perf_counter()
        with open(out, "wb") as f:
            subprocess.run(["sqlite3", "-json", DBS[name], "SELECT * FROM t"], stdout=f, check=True)
        times.append(time.perf_counter() - t)
    with open(out, encoding="utf-8") as f:
        printed = sum(1 for line in f if line.lstrip("[").startswith('{"id":'))
    if printed != ROWS[name]:
        fail(f"sqlite3 printed {printed} rows of {name}.db, expected {ROWS[name]}")
    return statistics.median(times)


def run_invoke(name, count):
    """The command alone, without the window: tessarond-invoke running the
    query, less a run of SELECT 1 (start-up and opening), median of COUNT;
    and the size of the command's JSON answer."""
    def lines(sql):
        return (json.dumps({"cmd": "connect_db", "args": {"connectionId": name}}) + "\n" +
                json.dumps({"cmd": "execute_query", "args": {"connectionId": name, "database": None, "sql": sql}}) + "\n")

    def timed(sql):
        t = time.perf_counter()
        out = subprocess.run([invoke], input=lines(sql).encode(), stdout=subprocess.PIPE, check=True).stdout
        return time.perf_counter() - t, out

    times, answer_bytes = [], 0
    for _ in range(count):
        base, _ = timed("SELECT 1")
        whole, out = timed("SELECT * FROM t")
        last = out.splitlines()[-1]
        if not last.startswith(b'{"ok":{'):
            fail(f"tessarond-invoke failed on {name}.db: {out[-300:]!r}")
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

# The page's side of the measures, installed once a window:
# - a 50 ms timer that keeps its longest gap since reset();
# - watch(cond, start): from START on (a Ctrl+Enter or a click that reaches
#   the window, or now), the timer is reset and cond polled every 5 ms; once
#   it holds, two frames later (the frame that draws it is painted) `seen`
#   holds the time since START and the timer's longest gap, the gap still
#   open counted too;
# - until(): answers `seen` once it is there, or an error at the deadline.
HELPERS = """
  if (!window.__bench) {
    const b = { max: 0, last: performance.now(), seen: null, watching: 0 };
    setInterval(() => { const now = performance.now(); b.max = Math.max(b.max, now - b.last); b.last = now; }, 50);
    b.reset = () => { b.max = 0; b.last = performance.now(); };
    b.gap = () => Math.max(b.max, performance.now() - b.last);
    b.grid = () => {
      const grids = [...document.querySelectorAll('[data-testid="data-grid"]')].filter((g) => g.offsetParent !== null);
      return grids[grids.length - 1] ?? null;
    };
    b.count = (g) => g.querySelector('[data-testid="grid-count"]').textContent.replace(/\\D/g, "");
    b.idle = (g) => g.querySelector('[role="grid"]')?.getAttribute("aria-busy") === "false";
    b.watch = (cond, start) => {
      const id = ++b.watching;
      b.seen = null;
      const begin = () => {
        const t = performance.now();
        b.reset();
        const poll = () => {
          if (id !== b.watching) return;
          let ok = false;
          try { ok = cond(); } catch (e) { ok = false; }
          if (!ok) { setTimeout(poll, 5); return; }
          requestAnimationFrame(() => requestAnimationFrame(() => {
            if (id === b.watching) b.seen = { ms: performance.now() - t, gap: b.gap() };
          }));
        };
        poll();
      };
      if (start === "now") { begin(); return; }
      const on = (e) => {
        const hit = start === "ctrl-enter" ? e.type === "keydown" && e.key === "Enter" && e.ctrlKey : e.type === "click";
        if (!hit) return;
        window.removeEventListener(e.type, on, true);
        begin();
      };
      window.addEventListener(start === "ctrl-enter" ? "keydown" : "click", on, true);
    };
    b.until = (deadline, done) => {
      const end = performance.now() + deadline;
      (function poll() {
        if (b.seen) done(b.seen);
        else if (performance.now() > end) done({ error: "timed out" });
        else setTimeout(poll, 20);
      })();
    };
    window.__bench = b;
  }
  return true;"""

UNTIL = "const [deadline, done] = arguments; window.__bench.until(deadline, done);"

# The grid shows WANT (the digits of its counter) and has drawn a cell.
SHOWN = """const [want] = arguments; const b = window.__bench;
  b.watch(() => { const g = b.grid(); return g && b.count(g) === want && g.querySelector('[role="gridcell"]'); }, "ctrl-enter");
  return true;"""

# Scrolls the grid to its end over twenty frames; done once its last row is drawn.
SCROLL_TO_END = """const [last] = arguments; const b = window.__bench;
  const g = b.grid(); const el = g.querySelector('[role="grid"]');
  let step = 0;
  b.watch(() => step >= 20 && el.querySelector(`[role="row"][data-row="${last}"]`), "now");
  (function next() {
    step++;
    el.scrollTop = (el.scrollHeight - el.clientHeight) * Math.min(step / 20, 1);
    if (step < 20) requestAnimationFrame(next);
  })();
  return true;"""

# After a click on column NAME's header: done once the grid shows that order
# and has finished working it out.
SORTED = """const [name] = arguments; const b = window.__bench;
  b.watch(() => {
    const g = b.grid();
    const h = [...g.querySelectorAll('[role="columnheader"]')].find((x) => x.title === name);
    return h.getAttribute("aria-sort") === "ascending" && b.idle(g);
  }, "click");
  return true;"""

# While TEXT is typed into the grid's filter: done once the filter holds it,
# the counter's digits are WANT and the grid has finished.
FILTERED = """const [text, want] = arguments; const b = window.__bench;
  b.watch(() => {
    const g = b.grid();
    return g.querySelector('input[placeholder="Filtrar filas…"]').value === text && b.count(g) === want && b.idle(g);
  }, "click");
  return true;"""

# The cells of column COLUMN (and the first) of the rows drawn, in display order.
DRAWN = """const [column] = arguments; const g = window.__bench.grid();
  return [...g.querySelectorAll('[role="row"][data-row]')]
    .map((r) => [Number(r.dataset.row), r.querySelector('[data-col="0"]')?.textContent, r.querySelector(`[data-col="${column}"]`)?.textContent])
    .sort((a, b) => a[0] - b[0]);"""

# Scrolls the grid from its top down 3,000 px and back at 40 px a frame (the
# first rows leave the drawn ones and come back); answers the median, the
# 95th percentile and the longest frame.
FRAMES = """
  const done = arguments[0];
  const el = window.__bench.grid().querySelector('[role="grid"]');
  el.scrollTop = 0;
  const frames = [];
  let last = 0, n = 0;
  requestAnimationFrame(function next(now) {
    if (last) frames.push(now - last);
    last = now;
    n++;
    el.scrollTop = n <= 75 ? n * 40 : (150 - n) * 40;
    if (n < 150) requestAnimationFrame(next);
    else {
      frames.sort((a, b) => a - b);
      done({ median: frames[frames.length >> 1], p95: frames[Math.floor(frames.length * 0.95)], worst: frames[frames.length - 1] });
    }
  });"""


def click(window, css):
    if not click_on_screen(window, css):
        fail(f"nothing on screen is {css}")


def seen(window, what):
    """Waits in the page for the watch set before WHAT."""
    answer = window.script(UNTIL, [deadline_s * 1000], asynchronous=True)
    if not isinstance(answer, dict) or "error" in answer:
        fail(f"{what}: {answer!r}")
    return answer


def connect(window, name):
    """Connects NAME through the page's bridge, as the connection tree does:
    the editor's connection picker offers connected connections only."""
    opened = window.script("""const [id, done] = arguments;
      window.__TESSAROND_BRIDGE__.invoke("connect_db", { connectionId: id }).then(() => done(true), (e) => done(String(e)));""",
                           [name], asynchronous=True)
    if opened is not True:
        fail(f"connect_db {name} failed: {opened}")


def open_tab(window, name):
    """A new query tab on connection NAME, with SELECT * FROM t typed into its editor."""
    window.script("""[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Query").click(); return true;""")
    wait_for(lambda: window.script("""const e = [...document.querySelectorAll('[data-testid="sql-editor"]')].filter((x) => x.offsetParent !== null);
      return e.length > 0 && e[e.length - 1].dataset.ready === "true";"""))
    wait_for(lambda: window.script(f"""return document.querySelector('select[aria-label="Conexión"] option[value="{name}"]') !== null"""))
    # Chosen as the list's own change would: its pop-up is the toolkit's, not the page's.
    window.script("""const s = [...document.querySelectorAll('select[aria-label="Conexión"]')].filter((x) => x.offsetParent !== null).pop();
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, arguments[0]);
      s.dispatchEvent(new Event("change", { bubbles: true }));
      return true;""", [name])
    wait_for(lambda: window.script("""const s = [...document.querySelectorAll('select[aria-label="Conexión"]')].filter((x) => x.offsetParent !== null);
      return s.length > 0 && s[s.length - 1].value === arguments[0];""", [name]))
    click(window, ".monaco-editor .view-lines")
    window.post("/actions", key_actions([("a", True), ("SELECT * FROM t", False)]))
    typed = window.script("""const e = [...document.querySelectorAll(".monaco-editor .view-lines")].filter((x) => x.offsetParent !== null);
      return e[e.length - 1].textContent.replaceAll("\\u00a0", " ");""")
    if typed != "SELECT * FROM t":
        fail(f"the editor holds {typed!r}")


def run_query(window, rows, what):
    """Ctrl+Enter in the editor: the time to the rows on screen and the timer's longest gap."""
    window.script(SHOWN, [f"{rows}10"])
    window.post("/actions", key_actions([("\ue007", True)]))
    return seen(window, what)


def close_tab(window):
    window.script("""const b = [...document.querySelectorAll('button[aria-label^="Cerrar Query"]')].filter((x) => x.offsetParent !== null);
      b[b.length - 1].click(); return true;""")
    wait_for(lambda: window.script("""return document.querySelectorAll('[data-testid="data-grid"]').length === 0"""))


def natural_compare(a, b):
    """The grid's order of two texts (gridModel's natural_compare on the lower-cased keys)."""
    def digit(c):
        return "0" <= c <= "9"
    a, b = a.lower(), b.lower()
    i = j = 0
    n, m = len(a), len(b)
    while i < n and j < m:
        if digit(a[i]) and digit(b[j]):
            while i < n - 1 and a[i] == "0" and digit(a[i + 1]):
                i += 1
            while j < m - 1 and b[j] == "0" and digit(b[j + 1]):
                j += 1
            ie, je = i, j
            while ie < n and digit(a[ie]):
                ie += 1
            while je < m and digit(b[je]):
                je += 1
            if ie - i != je - j:
                return (ie - i) - (je - j)
            if a[i:ie] != b[j:je]:
                return -1 if a[i:ie] < b[j:je] else 1
            i, j = ie, je
            continue
        if a[i] != b[j]:
            return ord(a[i]) - ord(b[j])
        i += 1
        j += 1
    return (n - i) - (m - j)


class Pss:
    """Samples the summed PSS of the processes below PID (the program and
    its WebKit processes) every 0.1 s while it runs; `peak` is the highest."""
    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def now(self):
        value = pss_bytes(descendants(self.pid))
        self.peak = max(self.peak, value)
        return value

    def run(self):
        while not self.stop.wait(0.1):
            self.now()

    def __enter__(self):
        self.now()
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def processes(pid):
    """The names of the programs below PID."""
    names = []
    for p in descendants(pid):
        try:
            names.append(os.path.basename(os.readlink(f"/proc/{p}/exe")))
        except OSError:
            pass
    return ", ".join(sorted(set(names)))


# ---- The figures of the command line and the headless runner ----
save_connections()
with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
cli_runs = max(1, min(runs, 3))
cli_invoke = run_sqlite3("invoke", runs)
command_invoke, _ = run_invoke("invoke", runs)
cli_editor = run_sqlite3("editor", cli_runs)
command_editor, answer_bytes = run_invoke("editor", cli_runs)
cli_short = run_sqlite3("short", cli_runs)
cli_huge = run_sqlite3("huge", cli_runs)

# ---- The page's own invoke ----
with program_window(program, work, wait_for, script_timeout_s) as window:
    connect(window, "invoke")
    invoke_times = []
    for _ in range(runs):
        answer = window.script(CALL, ["invoke", invoke_rows], asynchronous=True)
        if "error" in answer:
            fail(f"execute_query failed: {answer['error'][:300]}")
        if not answer["ok"]:
            fail("execute_query answered a wrong result")
        invoke_times.append(answer["ms"] / 1000)
    ours_invoke = statistics.median(invoke_times)

# ---- The editor, in a window of its own so that nothing before weighs on its memory ----
# The filter: the rows whose e starts with "nombre-1" (no other column holds that text).
FILTER = "nombre-1"
filter_count = sum(1 for n in range(1, editor_rows + 1) if str(n).startswith("1"))
COLUMNS = "id a b c d e f g h i".split()
SORT_COLUMN = "f"  # random hexadecimal text
SORT_INDEX = COLUMNS.index(SORT_COLUMN)
with program_window(program, work, wait_for, script_timeout_s) as window:
    window.script(HELPERS)
    connect(window, "editor")
    open_tab(window, "editor")
    measured = processes(window.pid)
    time.sleep(0.5)
    with Pss(window.pid) as pss:
        base = pss.now()
        peaks = {}

        def phase(name):
            """The highest PSS since the phase before, kept as NAME's."""
            peaks[name] = max(pss.peak, pss.now())
            pss.peak = 0

        pss.peak = base
        shown = run_query(window, editor_rows, "rows on screen")
        phase("shown")
        window.script(SCROLL_TO_END, [editor_rows - 1])
        scrolled = seen(window, "scrolling to the end")
        phase("scrolled")

        window.script(SORTED, [SORT_COLUMN])
        click(window, f'[role="columnheader"][title="{SORT_COLUMN}"]')
        sorted_ = seen(window, "sorting")
        phase("sorted")
        drawn = window.script(DRAWN, [SORT_INDEX])
        if len(drawn) < 2 or drawn[-1][0] != editor_rows - 1:
            fail(f"after the sort the grid drew rows {[d[0] for d in drawn][:5]}..., expected its last")
        if any(natural_compare(x[2], y[2]) > 0 for x, y in zip(drawn, drawn[1:])):
            fail("the grid's rows are not in the order of their column " + SORT_COLUMN + ": " + json.dumps(drawn))
        if all(int(y[1]) == int(x[1]) + 1 for x, y in zip(drawn, drawn[1:])):
            fail("the sort left the rows in their order")

        window.script(FILTERED, [FILTER, f"{filter_count}10"])
        click(window, 'input[placeholder="Filtrar filas…"]')
        window.post("/actions", key_actions([(FILTER, False)]))
        filtered = seen(window, "filtering")
        phase("filtered")
        close_tab(window)
    time.sleep(settle_s)
    after_close = pss_bytes(descendants(window.pid))

# ---- A huge cell against a short one, in a window of their own ----
cells = {"short": [], "huge": []}
with program_window(program, work, wait_for, script_timeout_s) as window:
    window.script(HELPERS)
    connect(window, "short")
    connect(window, "huge")
    # The two take turns in both orders, so that neither always follows the other.
    for turn in range(max(1, min(runs, 3))):
        for name in ("short", "huge") if turn % 2 == 0 else ("huge", "short"):
            open_tab(window, name)
            drawn_in = run_query(window, huge_rows, f"rows of {name}.db on screen")
            frames = window.script(FRAMES, asynchronous=True)
            cells[name].append((drawn_in["ms"] / 1000, frames["median"], frames["p95"], frames["worst"]))
            close_tab(window)


# ---- The report ----
MB = 1e6
goals = []


def verdict(value, goal, sign="<="):
    """The goal beside a figure: met or MISSED at full size, only shown at smoke size."""
    text = f"goal {sign} {goal:g}"
    if not judged:
        return f"{text} (judged at full size)"
    met = value <= goal if sign == "<=" else value < goal
    goals.append(met)
    return f"{text}  {'met' if met else 'MISSED'}"


def line(label, figure, unit="", goal=""):
    print(f"  {label:56} {figure:>9} {unit:3} {goal}".rstrip())


print(f"large results in the window (SQLite, 10 columns, the {size} size); load average {load} at the start")
print(f"execute_query of {invoke_rows:,} rows, the page's invoke to the resolved object ({runs} call(s), median)")
line("tessarond-sql, in the window", f"{ours_invoke:.3f}", "s")
line("tessarond-invoke, the same command less its start-up", f"{command_invoke:.3f}", "s")
line("sqlite3 -json, to a file", f"{cli_invoke:.3f}", "s")
r = ours_invoke / max(cli_invoke, 0.001)
line("ratio (tessarond-sql / sqlite3)", f"{r:.2f}", "", verdict(r, 1.5))

print(f"SELECT * FROM t of {editor_rows:,} rows typed into the editor and sent with Ctrl+Enter"
      f" (the command's JSON answer: {answer_bytes / MB:.1f} MB)")
line("Ctrl+Enter to the rows on screen", f"{shown['ms'] / 1000:.3f}", "s")
line("tessarond-invoke, the same command less its start-up", f"{command_editor:.3f}", "s")
line("sqlite3 -json, to a file", f"{cli_editor:.3f}", "s")
r = shown["ms"] / 1000 / max(cli_editor, 0.001)
line("ratio (tessarond-sql / sqlite3)", f"{r:.2f}", "", verdict(r, 1.25))
print("  longest gap of a 50 ms timer of the page")
for label, m in (("from Ctrl+Enter to the rows on screen", shown), ("scrolling the grid to its end", scrolled),
                 (f"sorting the text column {SORT_COLUMN} (a click on its header)", sorted_),
                 (f"filtering ({FILTER!r} typed, {filter_count:,} rows)", filtered)):
    line("  " + label, f"{m['gap']:.0f}", "ms", verdict(m["gap"], 250, "<"))
for label, m in (("scrolling the grid to its end", scrolled), ("sorting", sorted_), ("filtering", filtered)):
    line(f"  ({label}: done in)", f"{m['ms'] / 1000:.3f}", "s")
growth = max(max(peaks.values()) - base, 0)
held = max(after_close - base, 0)
print(f"  the program's processes, summed PSS ({measured}), from {base / MB:.1f} MB with the tab open")
for label, key in (("Ctrl+Enter to the rows on screen", "shown"), ("scrolling to the end", "scrolled"),
                   ("sorting", "sorted"), ("filtering", "filtered")):
    line(f"  highest growth, {label}", f"{max(peaks[key] - base, 0) / MB:.1f}", "MB")
r = growth / max(answer_bytes, 1)
line("  the highest growth / the JSON answer", f"{r:.2f}", "", verdict(r, 1.5))
line(f"  still held {settle_s:g} s after the tab was closed", f"{held / MB:.1f}", "MB")
r = held / max(growth, 1)
line("  that / the highest growth", f"{r:.2f}", "", verdict(r, 0.25))

print(f"{huge_rows:,} rows with one cell of 1 MiB text against the same rows with a short one"
      f" ({len(cells['short'])} run(s) each, median)")
for i, (label, unit, goal) in enumerate((("Ctrl+Enter to the rows on screen", "s", True),
                                         ("scrolling over it, median frame", "ms", True),
                                         ("scrolling over it, 95th percentile frame", "ms", True),
                                         ("scrolling over it, longest frame", "ms", False))):
    short = statistics.median(c[i] for c in cells["short"])
    huge = statistics.median(c[i] for c in cells["huge"])
    digits = 3 if unit == "s" else 1
    line(f"{label}, short text", f"{short:.{digits}f}", unit)
    line(f"{label}, huge text", f"{huge:.{digits}f}", unit)
    r = huge / max(short, 0.001)
    # No dearer, within a fifth: two runs of the same rows differ that much
    # on a loaded machine. A single longest frame is mostly the machine's
    # doing, and is only shown.
    line("  ratio (huge / short)", f"{r:.2f}", "", verdict(r, 1.2) if goal else "")
line("sqlite3 -json of the same files, short / huge", f"{cli_short:.3f} / {cli_huge:.3f}", "s")
if judged:
    print(f"goals met: {sum(goals)} of {len(goals)}")
