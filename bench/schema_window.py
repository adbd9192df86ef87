"""Large schemas in the real window (run by bench/schema.sh): the program
through WebKitWebDriver under the benchmark's own X server, on the MariaDB
databases that bench/schema.sh builds. Every measure is taken in the page's
own clock: the time from an action to the second animation frame after what
it shows is in the document, and the longest gap between two frames in the
meantime (a frozen page draws no frame). Prints each measure beside its goal,
judged at full size only, where one missed fails the run.

Environment: SIZE, WORK, PROGRAM, TSQ_MARIADB_*, and the database names
MANY, OVERVIEW, DIAGRAM, WIDE with the counts MANY_TABLES, OVERVIEW_TABLES."""
import json, os, sys, time

sys.path.insert(0, "bench/lib")
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from webdriver import descendants, program_window, pss_bytes, waiter

size = os.environ["SIZE"]
work = os.environ["WORK"]
program = os.environ["PROGRAM"]
many, overview, diagram, wide = (os.environ[k] for k in ("MANY", "OVERVIEW", "DIAGRAM", "WIDE"))
many_tables = int(os.environ["MANY_TABLES"])
overview_tables = int(os.environ["OVERVIEW_TABLES"])
wait_for = waiter("bench/schema.sh", 300)
results = []

# The page's side: timed(action, condition) runs the action, then watches
# every animation frame until the condition holds and one more frame has
# been drawn; scrolled(box, seconds, dx, dy) moves a scroll box along for
# the time given and answers its frames.
HELPERS = r"""
window.__schemaBench = {
  timed(action, condition, limitMs = 120000) {
    return new Promise((resolve) => {
      const t0 = performance.now();
      let last = t0, gap = 0;
      const tick = (now) => {
        gap = Math.max(gap, now - last);
        last = now;
        let held = false;
        try { held = condition(); } catch (e) { held = false; }
        if (held) {
          requestAnimationFrame((then) => resolve({ ms: then - t0, gap: Math.max(gap, then - last) }));
        } else if (now - t0 > limitMs) {
          resolve({ ms: -1, gap });
        } else {
          requestAnimationFrame(tick);
        }
      };
      action();
      requestAnimationFrame(tick);
    });
  },
  scrolled(box, seconds, dx, dy) {
    return new Promise((resolve) => {
      const frames = [];
      let t0 = null, last = null;
      const tick = (now) => {
        if (t0 === null) t0 = now;
        if (last !== null) frames.push(now - last);
        last = now;
        const s = (now - t0) / 1000;
        box.scrollLeft = Math.min(box.scrollWidth, s * dx);
        box.scrollTop = Math.min(box.scrollHeight, s * dy);
        if (s < seconds) requestAnimationFrame(tick);
        else resolve({ mean: frames.reduce((a, b) => a + b, 0) / Math.max(1, frames.length), max: Math.max(0, ...frames), frames: frames.length });
      };
      requestAnimationFrame(tick);
    });
  },
  // A text typed into a React input as the user's keystroke sets it.
  type(input, text) {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  },
  // What FIND answers once it has answered the same element for half a second.
  async settled(find) {
    let last = null, since = performance.now();
    for (let i = 0; i < 1000; i++) {
      const now = find();
      if (now !== last) { last = now; since = performance.now(); }
      if (now && performance.now() - since > 500) return now;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error("nothing settled");
  },
  // The sidebar's row that FIND answers, the tree scrolled from its top
  // until it is drawn: the tree draws only the rows in view.
  async row(find) {
    const box = document.querySelector('[role="tree"]').parentElement;
    for (let top = 0; top <= box.scrollHeight; top += Math.max(24, box.clientHeight / 2)) {
      box.scrollTop = top;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const found = find();
      if (found) {
        found.scrollIntoView({ block: "nearest" });
        return found;
      }
    }
    throw new Error("no such row in the sidebar");
  },
  // The row's pointer menu opened, and its item LABEL once it is shown.
  async menuItem(find, label) {
    const target = await window.__schemaBench.row(find);
    target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 50, clientY: 50 }));
    for (let i = 0; i < 200; i++) {
      const item = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.trim() === label);
      if (item) return item;
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error("no menu item " + label);
  },
  async menu(find, label) {
    (await window.__schemaBench.menuItem(find, label)).click();
  },
};
return true;
"""


def page(window, body, *args):
    """An asynchronous script: BODY is the inside of an async function whose
    answer is the script's."""
    src = "const done = arguments[arguments.length - 1]; (async () => {" + body + "})().then(done, (e) => done({ error: String(e) }));"
    answer = window.script(src, args, asynchronous=True)
    if isinstance(answer, dict) and "error" in answer:
        raise SystemExit(f"bench/schema.sh: {answer['error']}")
    return answer


def timed(window, action, condition):
    return page(window, f"return await window.__schemaBench.timed(() => {{ {action} }}, () => ({condition}));")


def note(what, value, unit, goal=None, within=True):
    """A measure, and whether it is within its goal (None: reported only)."""
    results.append((what, value, unit, goal, within))


def report():
    print(f"large schemas in the real window ({size}: {many_tables} and {overview_tables} tables)")
    for what, value, unit, goal, within in results:
        shown = f"{value:9.1f} {unit:<4}" if isinstance(value, (int, float)) else f"{value!s:>9} {unit:<4}"
        if goal is None:
            print(f"  {what:<58} {shown}")
        elif size != "full":
            print(f"  {what:<58} {shown} goal {goal} (judged at full size)")
        else:
            print(f"  {what:<58} {shown} goal {goal}  {'met' if within else 'MISSED'}")


connection = {
    "name": "bench",
    "host": os.environ["TSQ_MARIADB_HOST"],
    "port": int(os.environ["TSQ_MARIADB_PORT"]),
    "user": os.environ["TSQ_MARIADB_USER"],
    "password": os.environ["TSQ_MARIADB_PASSWORD"],
    "database": None,
    "db_type": "mysql",
    "mysql_client_lib": "libmariadb",
}

with program_window(program, work, wait_for, script_timeout_s=300) as w:
    w.script(HELPERS)
    saved = page(w, "return await window.__TESSAROND_BRIDGE__.invoke('save_connection', { input: arguments[0] });", connection)
    # The list of connections is read again on the change.
    cid = saved
    wait_for(lambda: w.script(f"return !!document.querySelector('[data-connection-id={json.dumps(cid)}]')"))
    row = f"document.querySelector('[data-connection-id={json.dumps(cid)}]')"
    db_row = lambda db: f"{row}.querySelector('[data-database={json.dumps(db)}]')"
    w.script(f"{row}.querySelector('[data-testid=\"connection-row\"]').click(); return true;")
    wait_for(lambda: w.script(f"return !!({db_row(many)})"))

    # ---- foreign keys of one table, on a server of many tables ----
    lookups = page(w, """
      const times = [];
      for (let i = 0; i < 10; i++) {
        const t0 = performance.now();
        await window.__TESSAROND_BRIDGE__.invoke('list_foreign_keys', { connectionId: arguments[0], database: arguments[1], table: 't00003' });
        times.push(performance.now() - t0);
      }
      return times.sort((a, b) => a - b)[5];""", cid, diagram)
    note("list_foreign_keys of one table (median of 10)", lookups, "ms", "<= 50 ms", lookups <= 50)

    # ---- the diagram of 60 tables, and a switch of database ----
    overview_screen = "document.querySelector('[data-screen=\"DatabaseOverviewScreen\"]')"
    page(w, f"await window.__schemaBench.menu(() => {db_row(diagram)}, 'Información de la base'); return true;")
    wait_for(lambda: w.script(f"return {overview_screen}?.querySelector('h1')?.textContent === {json.dumps(diagram)}"))
    drawn = timed(
        w,
        f"[...{overview_screen}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Diagrama').click();",
        "document.querySelector('[data-testid=\"diagram-counts\"]')?.textContent.startsWith('60 tablas') && document.querySelectorAll('[data-diagram-table]').length === 60",
    )
    note("diagram of 60 tables drawn", drawn["ms"] / 1000, "s", "<= 3 s", 0 <= drawn["ms"] <= 3000)
    switched = page(w, f"""
      await window.__schemaBench.menu(() => {db_row(wide)}, 'Información de la base');
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const screen = {overview_screen};
      const png = [...screen.querySelectorAll('button')].find((b) => b.textContent.trim() === 'PNG');
      return {{ named: screen.querySelector('h1').textContent, old: screen.querySelectorAll('[data-diagram-table^="t"]').length, png: png ? !png.disabled : false }};""")
    note("diagram cards of the database left, 2 frames after the switch", switched["old"], "", "0", switched["old"] == 0 and switched["named"] == wide)
    note("PNG offered before the new diagram answered", "yes" if switched["png"] else "no", "", "no", not switched["png"])
    wait_for(lambda: w.script("return !!document.querySelector('[data-testid=\"diagram-counts\"]')"))
    w.script(f"[...{overview_screen}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Tablas').click(); return true;")

    # ---- the sidebar with every table of the large database ----
    tree_box = "document.querySelector('[role=\"tree\"]').parentElement"
    # Its own first table: the diagram's database has one of that name too.
    first_table = f"{db_row(many)}.parentElement.querySelector('[data-table=\"t00001\"]')"
    page(w, f"window.__target = await window.__schemaBench.row(() => {db_row(many)}); return true;")
    opened = timed(w, "window.__target.click();", f"!!{first_table}")
    note(f"sidebar: open the database of {many_tables} tables", opened["ms"], "ms")
    note("  its longest frame gap", opened["gap"], "ms", "<= 100 ms", opened["gap"] <= 100)
    rows = w.script(f"return [{db_row(many)}.parentElement.querySelectorAll('[data-table]').length, Math.ceil({tree_box}.clientHeight / 24)];")
    note("  table rows in the page / rows in view", f"{rows[0]}/{rows[1]}", "", "<= view + 40", rows[0] <= rows[1] + 40)
    scroll = page(w, f"return await window.__schemaBench.scrolled({tree_box}, 2, 0, 12000);")
    note("  scrolled 2 s at 12,000 px/s: longest frame", scroll["max"], "ms", "<= 100 ms", scroll["max"] <= 100)
    w.script(f"{tree_box}.scrollTop = 0; return true;")
    filter_box = "document.querySelector('input[placeholder=\"Filtrar conexiones, bases o tablas…\"]')"
    # Ten tables match: t…0 to t…9 of one tenth of the way down.
    pattern = f"t{many_tables // 10:05d}"[:-1]
    expected = sum(1 for i in range(1, many_tables + 1) if pattern in f"t{i:05d}")
    filtered = timed(
        w,
        f"window.__schemaBench.type({filter_box}, {json.dumps(pattern)});",
        f"{db_row(many)}.parentElement.querySelectorAll('[data-table]').length === {expected} && [...{db_row(many)}.parentElement.querySelectorAll('[data-table]')].every((e) => e.dataset.table.includes({json.dumps(pattern)}))",
    )
    note(f"  a keystroke's filter ('{pattern}') shown", filtered["ms"], "ms", "<= 100 ms", 0 <= filtered["ms"] <= 100)
    note("  its longest frame gap", filtered["gap"], "ms", "<= 100 ms", filtered["gap"] <= 100)
    # Cleared: every table is back in the scroll box's height, and rows
    # other than the matches are drawn.
    cleared = timed(
        w,
        f"window.__schemaBench.type({filter_box}, '');",
        f"{tree_box}.scrollHeight >= {many_tables * 24} && [...document.querySelectorAll('[role=\"tree\"] [data-table]')].some((e) => !e.dataset.table.includes({json.dumps(pattern)}))",
    )
    note("  the filter cleared", cleared["ms"], "ms", "<= 100 ms", 0 <= cleared["ms"] <= 100)
    note("  its longest frame gap", cleared["gap"], "ms", "<= 100 ms", cleared["gap"] <= 100)
    note("  memory of the program with its page (PSS)", pss_bytes([w.pid] + descendants(w.pid)) / 2**20, "MiB")
    # Closed again: the next steps' rows stay near the top of the tree.
    page(w, f"(await window.__schemaBench.row(() => {db_row(many)})).click(); return true;")

    # ---- the grid: 13 columns, then hundreds, measured the same way ----
    grid_box = "document.querySelector('[data-screen=\"TableView\"] [role=\"grid\"]')"
    # Opened, unless the switch to its overview opened it already.
    page(w, f"const r = await window.__schemaBench.row(() => {db_row(wide)}); if (r.parentElement.getAttribute('aria-expanded') !== 'true') r.click(); return true;")
    frames = {}
    for table in ("film", "ancha"):
        page(w, f"window.__target = await window.__schemaBench.row(() => {row}.querySelector('[data-table={json.dumps(table)}]')); return true;")
        shown = timed(
            w,
            "window.__target.click();",
            f"{grid_box}?.querySelector('[role=\"gridcell\"][data-row=\"0\"][data-col=\"1\"]') && document.querySelector('[data-testid=\"table-name\"]')?.textContent === {json.dumps(table)}",
        )
        # The table view may read its page once more (the grid says
        # "Cargando datos…" meanwhile): the scroll waits for its grid.
        grid = f"const g = await window.__schemaBench.settled(() => {grid_box});"
        across = page(w, f"{grid} g.scrollTop = 0; g.scrollLeft = 0; return await window.__schemaBench.scrolled(g, 2, 3000, 0);")
        down = page(w, f"{grid} g.scrollLeft = 0; return await window.__schemaBench.scrolled(g, 2, 0, 3000);")
        cells = w.script(f"return {grid_box}.querySelectorAll('[role=\"gridcell\"]').length;")
        frames[table] = (shown, across, down, cells)
    film, ancha = frames["film"], frames["ancha"]
    note("grid: open the 13-column table, longest frame gap", film[0]["gap"], "ms")
    note(f"grid: open the {os.environ['WIDE_COLUMNS']}-column table, longest frame gap", ancha[0]["gap"], "ms", "<= 250 ms", ancha[0]["gap"] <= 250)
    for i, way in ((1, "across"), (2, "down")):
        ratio = ancha[i]["mean"] / max(film[i]["mean"], 0.001)
        note(f"  scrolled {way}: mean frame, wide / 13 columns", f"{ancha[i]['mean']:.1f}/{film[i]['mean']:.1f}", "ms")
        note(f"  scrolled {way}: ratio", ratio, "", "<= 1.5", ratio <= 1.5)
        note(f"  scrolled {way}: longest frame of the wide table", ancha[i]["max"], "ms", "<= 250 ms", ancha[i]["max"] <= 250)
    note("  cells in the page, wide table / 13 columns", f"{ancha[3]}/{film[3]}", "")
    note("  memory of the program with its page (PSS)", pss_bytes([w.pid] + descendants(w.pid)) / 2**20, "MiB")

    # ---- the overview of the database of fewer tables ----
    # The command alone, its server's caches warm as they are for the screen's.
    command = page(w, """
      const times = [];
      for (let i = 0; i < 3; i++) {
        const t0 = performance.now();
        await window.__TESSAROND_BRIDGE__.invoke('get_database_overview', { connectionId: arguments[0], database: arguments[1] });
        times.push(performance.now() - t0);
      }
      return Math.min(...times);""", cid, overview)
    page(w, f"window.__overviewItem = await window.__schemaBench.menuItem(() => {db_row(overview)}, 'Información de la base'); return true;")
    shown = timed(
        w,
        "window.__overviewItem.click();",
        f"{overview_screen}?.querySelector('h1')?.textContent === {json.dumps(overview)} && !!{overview_screen}.querySelector('[data-overview-table]')",
    )
    note(f"overview of {overview_tables} tables: the command alone", command, "ms")
    note("  shown after the command's answer", shown["ms"] - command, "ms", "<= 1000 ms", 0 <= shown["ms"] - command <= 1000)
    note("  its longest frame gap", shown["gap"], "ms", "<= 100 ms", shown["gap"] <= 100)
    first_name = f"{overview_screen}.querySelector('[data-overview-table]').dataset.overviewTable"
    # Every table is empty, so a sort by "Filas" would show the same order:
    # the name's column is sorted instead (the same work, a change in sight),
    # descending, until the last table comes first.
    header = f"[...{overview_screen}.querySelectorAll('th')].find((h) => h.textContent.startsWith('Tabla'))"
    sorted_ = timed(w, f"{header}.click();", f"{first_name} === {json.dumps(f't{overview_tables:05d}')}")
    note("  sorted (by name, descending)", sorted_["ms"], "ms", "<= 100 ms", 0 <= sorted_["ms"] <= 100)
    note("  its longest frame gap", sorted_["gap"], "ms", "<= 100 ms", sorted_["gap"] <= 100)
    table_filter = f"{overview_screen}.querySelector('input[placeholder=\"Filtrar tablas…\"]')"
    pattern = f"t{overview_tables // 10:05d}"[:-1]
    filtered = timed(
        w,
        f"window.__schemaBench.type({table_filter}, {json.dumps(pattern)});",
        f"[...{overview_screen}.querySelectorAll('[data-overview-table]')].every((r) => r.dataset.overviewTable.includes({json.dumps(pattern)}))",
    )
    note(f"  filtered ('{pattern}')", filtered["ms"], "ms", "<= 100 ms", 0 <= filtered["ms"] <= 100)
    note("  its longest frame gap", filtered["gap"], "ms", "<= 100 ms", filtered["gap"] <= 100)

report()
missed = [r for r in results if r[3] is not None and not r[4]]
# At full size a missed goal fails the run, as the other window benchmarks do.
sys.exit(1 if size == "full" and missed else 0)
