#!/usr/bin/env bash
# A large answer over the bridge, in the real window: execute_query of
# `SELECT *` on a 10-column SQLite table, timed in the page from its own
# invoke to the parsed object, side by side with `sqlite3 -json` on the same
# file in the same run (the table and the output to a file as in
# bench/sqlite.sh). The same command through tessarond-invoke, without the
# window, shows what the query itself costs.
#
#   bench/bridge.sh smoke   2,000 rows, one call (run by `make test`, so that it never rots)
#   bench/bridge.sh full    100,000 rows, median of five calls against the
#                           median of five sqlite3 runs; the goal is a ratio
#                           of at most 1.5
#
# The program is driven through WebKitWebDriver, so the test build (which
# alone allows automation) is used.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/window.sh
source bench/lib/sqlite_table.sh
size=${1:-smoke}
case $size in
  smoke) rows=2000 runs=1 ;;
  full) rows=100000 runs=5 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
bench_window_build tessarond-sql tessarond-invoke
bench_need_tools bridge Xvfb WebKitWebDriver sqlite3 python3

bench_window_work bridge
db=$work/bench.db
bench_sqlite_table sqlite3 "$db"
bench_sqlite_connection "$db"

bench_start_display bridge

ROWS=$rows RUNS=$runs WORK=$work DB=$db PROGRAM=$PWD/$build/tessarond-sql INVOKE=$PWD/$build/tessarond-invoke python3 - <<'PY'
import json, os, statistics, subprocess, sys, time

sys.path.insert(0, "bench/lib")
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from webdriver import program_window, waiter

rows = int(os.environ["ROWS"])
runs = int(os.environ["RUNS"])
work = os.environ["WORK"]
db = os.environ["DB"]
program = os.environ["PROGRAM"]
invoke = os.environ["INVOKE"]
deadline_s = 120  # a guard against a hang, not a measure
GOAL = 1.5

wait_for = waiter("bench/bridge.sh", deadline_s)

# The same query through sqlite3, to a file; wall time of the whole program.
def run_sqlite3():
    out = os.path.join(work, "cli.out")
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        with open(out, "wb") as f:
            subprocess.run(["sqlite3", "-json", db, "SELECT * FROM t"], stdout=f, check=True)
        times.append(time.perf_counter() - t)
    printed = sum(1 for line in open(out, encoding="utf-8") if line.lstrip("[").startswith('{"id":'))
    if printed != rows:
        raise SystemExit(f"bench/bridge.sh: sqlite3 printed {printed} rows, expected {rows}")
    return times, os.path.getsize(out)

# The command alone, without the window: tessarond-invoke running the query,
# less a run of SELECT 1 (start-up and opening).
def run_invoke():
    def lines(sql):
        return (json.dumps({"cmd": "connect_db", "args": {"connectionId": "bench"}}) + "\n" +
                json.dumps({"cmd": "execute_query", "args": {"connectionId": "bench", "database": None, "sql": sql}}) + "\n")
    def timed(sql):
        t = time.perf_counter()
        out = subprocess.run([invoke], input=lines(sql).encode(), stdout=subprocess.PIPE, check=True).stdout
        return time.perf_counter() - t, out
    times = []
    for _ in range(runs):
        base, _ = timed("SELECT 1")
        full, out = timed("SELECT * FROM t")
        if not out.splitlines()[-1].startswith(b'{"ok":'):
            raise SystemExit(f"bench/bridge.sh: tessarond-invoke failed: {out[-300:]!r}")
        times.append(max(full - base, 0))
    return times

# The page's own invoke, timed by the page's clock; each call's answer is
# checked (row count, columns, the last row's id and text) inside the page,
# after the clock has stopped.
CALL = """
  const [rows, done] = arguments; const b = window.__TESSAROND_BRIDGE__;
  (async () => {
    try {
      const t = performance.now();
      const r = await b.invoke("execute_query", { connectionId: "bench", database: null, sql: "SELECT * FROM t", timeoutSec: 0 });
      const ms = performance.now() - t;
      const last = r.rows[r.rows.length - 1];
      const ok = r.rows.length === rows && r.columns.length === 10 && last[0] === String(rows) &&
                 (rows % 10 === 0 ? last[9] === null : last[9] === "nota ñ " + rows);
      done({ ms, ok, size: ok ? 0 : JSON.stringify(r).length });
    } catch (e) {
      done({ error: String(e) });
    }
  })();"""

def run_ours():
    with program_window(program, work, wait_for) as window:
        opened = window.script("""const done = arguments[0];
          window.__TESSAROND_BRIDGE__.invoke("connect_db", { connectionId: "bench" }).then(() => done(true), (e) => done(String(e)));""",
                               asynchronous=True)
        if opened is not True:
            raise SystemExit(f"bench/bridge.sh: connect_db failed: {opened}")
        times = []
        for _ in range(runs):
            answer = window.script(CALL, [rows], asynchronous=True)
            if "error" in answer:
                raise SystemExit(f"bench/bridge.sh: execute_query failed: {answer['error'][:300]}")
            if not answer["ok"]:
                raise SystemExit(f"bench/bridge.sh: execute_query answered a wrong result ({answer['size']} bytes)")
            times.append(answer["ms"] / 1000)
        return times

cli_times, cli_bytes = run_sqlite3()
command_times = run_invoke()
our_times = run_ours()
ours, theirs = statistics.median(our_times), statistics.median(cli_times)
command = statistics.median(command_times)
ratio = ours / max(theirs, 0.001)
print(f"execute_query of {rows} rows x 10 columns (SQLite), page invoke to parsed object"
      f" ({runs} call(s), median; sqlite3 -json wrote {cli_bytes / 1e6:.1f} MB)")
print(f"  {'tessarond-sql, in the window':44} {ours:8.3f} s")
print(f"  {'the command alone (tessarond-invoke)':44} {command:8.3f} s")
print(f"  {'sqlite3 -json, to a file':44} {theirs:8.3f} s")
# The goal is set for 100,000 rows; at the smoke size the ratio is only shown.
verdict = "" if rows != 100000 else ("  (within the goal)" if ratio <= GOAL else "  (above the goal)")
print(f"  {'ratio (goal at 100,000 rows: <= %.1f)' % GOAL:44} {ratio:8.2f}{verdict}")
PY
