"""bench/day.sh's measures: the memory of the program and of its page over
rounds of large results, of closed tabs and of a working day's cycles, run by
bench/day.sh once the files and the display are ready (its environment names
them)."""
import json, os, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from webdriver import click_on_screen, descendants, key_actions, program_window, pss_bytes, waiter

NAME = "bench/day.sh"
size = os.environ["SIZE"]
small_rows = int(os.environ["SMALL_ROWS"])
large_rows = int(os.environ["LARGE_ROWS"])
rounds = int(os.environ["ROUNDS"])
tabs = int(os.environ["TABS"])
warmup = int(os.environ["WARMUP"])
cycles = int(os.environ["CYCLES"])
work = os.environ["WORK"]
program = os.environ["PROGRAM"]
judged = size == "full"
settle_s = 0.5 if size == "smoke" else 4.0
wait_for = waiter(NAME, 600)
MB = 1e6


def fail(message):
    raise SystemExit(f"{NAME}: {message}")


def save_connections():
    """The two SQLite files as saved connections of their own names."""
    folder = os.path.join(work, "config", "TessarondSQL")
    os.makedirs(folder, exist_ok=True)
    saved = [{"id": name, "name": name, "host": os.path.join(work, name + ".db"), "port": 0, "user": "",
              "password_enc": "", "database": None, "db_type": "sqlite", "mysql_client_lib": "libmariadb",
              "pg_ssl_mode": "prefer", "color": None, "favorite": False, "created_at": "0"}
             for name in ("small", "large")]
    with open(os.path.join(folder, "connections.json"), "w") as f:
        json.dump(saved, f)


def invoke(window, command, args):
    answer = window.script("""const [command, args, done] = arguments;
      window.__TESSAROND_BRIDGE__.invoke(command, args).then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e) }));""",
                           [command, args], asynchronous=True)
    if "err" in answer:
        fail(f"{command} failed: {answer['err'][:300]}")
    return answer["ok"]


def server_connections(window):
    """The test servers named by the environment, saved through the page (its
    passwords kept as the program keeps them): (id, query of SMALL_ROWS rows)."""
    found = []
    env = os.environ
    if env.get("TSQ_MARIADB_PORT"):
        id_ = invoke(window, "save_connection", {"input": {
            "name": "MariaDB", "host": env["TSQ_MARIADB_HOST"], "port": int(env["TSQ_MARIADB_PORT"]),
            "user": env["TSQ_MARIADB_USER"], "password": env["TSQ_MARIADB_PASSWORD"], "database": None,
            "db_type": "mysql", "mysql_client_lib": "libmariadb"}})
        found.append((id_, f"SELECT seq, CONCAT('nombre-', seq), MD5(seq) FROM mysql.seq_1_to_{small_rows}"))
    if env.get("TSQ_PG_NOTLS_PORT"):
        id_ = invoke(window, "save_connection", {"input": {
            "name": "PostgreSQL", "host": env["TSQ_PG_HOST"], "port": int(env["TSQ_PG_NOTLS_PORT"]),
            "user": env["TSQ_PG_USER"], "password": env["TSQ_PG_PASSWORD"], "database": "postgres",
            "db_type": "postgresql", "pg_ssl_mode": "disable"}})
        found.append((id_, f"SELECT n, 'nombre-' || n, md5(n::text) FROM generate_series(1, {small_rows}) n"))
    return found


def click(window, css):
    if not click_on_screen(window, css):
        fail(f"nothing on screen is {css}")


def connect(window, id_):
    invoke(window, "connect_db", {"connectionId": id_})


def tab_round(window, id_, sql, rows):
    """A new query tab on connection ID_ that runs SQL, shows its ROWS rows, and is closed."""
    window.script("""[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Query").click(); return true;""")
    wait_for(lambda: window.script("""const e = [...document.querySelectorAll('[data-testid="sql-editor"]')].filter((x) => x.offsetParent !== null);
      return e.length > 0 && e[e.length - 1].dataset.ready === "true";"""))
    wait_for(lambda: window.script("""return document.querySelector(`select[aria-label="Conexión"] option[value="${arguments[0]}"]`) !== null""", [id_]))
    window.script("""const s = [...document.querySelectorAll('select[aria-label="Conexión"]')].filter((x) => x.offsetParent !== null).pop();
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, arguments[0]);
      s.dispatchEvent(new Event("change", { bubbles: true }));
      return true;""", [id_])
    click(window, ".monaco-editor .view-lines")
    window.post("/actions", key_actions([("a", True), (sql, False), ("\ue007", True)]))
    shown = wait_for(lambda: window.script("""const c = [...document.querySelectorAll('[data-testid="result-count"]')].filter((x) => x.offsetParent !== null).pop();
      const a = document.querySelector('[role="alert"] pre');
      return a ? "error: " + a.textContent : c ? c.textContent : null;"""))
    if shown != f"{rows} filas":
        fail(f"{sql}: the tab shows {shown!r}, expected {rows} filas")
    window.script("""const b = [...document.querySelectorAll('button[aria-label^="Cerrar Query"]')].filter((x) => x.offsetParent !== null);
      b[b.length - 1].click(); return true;""")
    wait_for(lambda: window.script("""return document.querySelectorAll('[data-testid="data-grid"]').length === 0"""))


def sample(window):
    """(native, web) PSS in bytes after the page's full collection and a settle."""
    # The web process hands freed pages back a few seconds after a
    # collection: sampled sooner, the figures jump from cycle to cycle.
    window.script("__TESSAROND_TEST_COLLECT__(); return true;")
    time.sleep(1.0)
    window.script("__TESSAROND_TEST_COLLECT__(); return true;")
    time.sleep(settle_s)
    native, web = [], []
    for p in descendants(window.pid):
        try:
            name = os.path.basename(os.readlink(f"/proc/{p}/exe"))
        except OSError:
            continue
        if name == "tessarond-sql":
            native.append(p)
        elif name == "WebKitWebProcess":
            web.append(p)
    return pss_bytes(native), pss_bytes(web)


def slope(values):
    """The least-squares growth per step of VALUES."""
    n = len(values)
    if n < 2:
        return 0.0
    mean_x = (n - 1) / 2
    mean_y = sum(values) / n
    num = sum((i - mean_x) * (v - mean_y) for i, v in enumerate(values))
    den = sum((i - mean_x) ** 2 for i in range(n))
    return num / den


goals = []


def verdict(value, goal):
    text = f"goal <= {goal:g}"
    if not judged:
        return f"{text} (judged at full size)"
    met = value <= goal
    goals.append(met)
    return f"{text}  {'met' if met else 'MISSED'}"


def line(label, figure, unit="", goal=""):
    print(f"  {label:60} {figure:>9} {unit:3} {goal}".rstrip(), flush=True)


save_connections()
with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
print(f"a working day in one window (the {size} size); load average {load} at the start", flush=True)
LARGE_SQL = "SELECT * FROM t"

# ---- Large results, in a window of their own ----
with program_window(program, work, wait_for, 900) as window:
    connect(window, "large")
    natives = []
    for r in range(rounds):
        tab_round(window, "large", LARGE_SQL, large_rows)
        natives.append(sample(window)[0])
        line(f"round {r + 1} of {large_rows:,} rows, native process", f"{natives[-1] / MB:.1f}", "MB")
    large_growth = (natives[-1] - natives[0]) / MB
    line(f"native growth from round 1 to round {rounds}", f"{large_growth:.1f}", "MB", verdict(large_growth, 20))

# ---- Closed tabs, in a window of their own ----
with program_window(program, work, wait_for, 900) as window:
    engines = [("small", "SELECT * FROM t")] + server_connections(window)
    for id_, _ in engines:
        connect(window, id_)
    first_web = None
    for n in range(tabs):
        id_, sql = engines[n % len(engines)]
        tab_round(window, id_, sql, small_rows)
        if n + 1 == len(engines) or (first_web is None and n + 1 == tabs):
            first_web = sample(window)[1]
            line(f"web process after the first {n + 1} tab(s)", f"{first_web / MB:.1f}", "MB")
    last_web = sample(window)[1]
    line(f"web process after {tabs} tabs", f"{last_web / MB:.1f}", "MB")
    tabs_growth = (last_web - first_web) / MB
    line(f"web growth over {tabs} tabs of {small_rows:,} rows ({len(engines)} engine(s))", f"{tabs_growth:.1f}", "MB",
         verdict(tabs_growth, 60))

# ---- The day ----
with program_window(program, work, wait_for, 900) as window:
    engines = [("small", "SELECT * FROM t")] + server_connections(window)
    for id_, _ in engines:
        connect(window, id_)
    connect(window, "large")
    natives, webs = [], []
    for c in range(warmup + cycles):
        for id_, sql in engines:
            tab_round(window, id_, sql, small_rows)
        if (c + 1) % 10 == 0:
            for id_, _ in engines:
                invoke(window, "disconnect_db", {"connectionId": id_})
                connect(window, id_)
            tab_round(window, "large", LARGE_SQL, large_rows)
        native, web = sample(window)
        kind = "warm-up" if c < warmup else "cycle"
        line(f"{kind} {c + 1}: native / web process", f"{native / MB:.1f} / {web / MB:.1f}", "MB")
        if c >= warmup:
            natives.append(native)
            webs.append(web)
    line("native growth per cycle after the warm-up", f"{slope(natives) / MB:.2f}", "MB", verdict(slope(natives) / MB, 1))
    line("web growth per cycle after the warm-up", f"{slope(webs) / MB:.2f}", "MB", verdict(slope(webs) / MB, 1))

if judged and not all(goals):
    print(f"{NAME}: a goal was missed", flush=True)
