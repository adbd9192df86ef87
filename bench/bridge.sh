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
size=${1:-smoke}
case $size in
  smoke) rows=2000 runs=1 ;;
  full) rows=100000 runs=5 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
build=${TSQ_BUILD_DIR:-build-test}
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DTESSAROND_TEST_BUILD=ON \
    -DTESSAROND_LEGACY_SECRET_KEY=0123456789abcdef0123456789abcdef >/dev/null
fi
ninja -C "$build" tessarond-sql tessarond-invoke >/dev/null
for tool in Xvfb WebKitWebDriver sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "bench/bridge.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tessarond-bench-bridge.XXXXXX)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

db=$work/bench.db
echo "filling t with $rows rows of 10 columns" >&2
sqlite3 "$db" "
CREATE TABLE t (
  id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c REAL, d REAL,
  e TEXT, f TEXT, g TEXT, h TEXT, i TEXT
);
WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < $rows)
INSERT INTO t
SELECT n, n % 1000, n * 7919, n / 100.0, n / 7.0,
       'nombre-' || n, hex(randomblob(20)), date('2024-01-01', '+' || (n % 365) || ' days'),
       datetime('2024-01-01 08:00:00', '+' || n || ' seconds'),
       CASE WHEN n % 10 = 0 THEN NULL ELSE 'nota ñ ' || n END
FROM s;"

mkdir -p "$work/config/TessarondSQL"
cat >"$work/config/TessarondSQL/connections.json" <<JSON
[
  {
    "id": "bench",
    "name": "bench",
    "host": "$db",
    "port": 0,
    "user": "",
    "password_enc": "",
    "database": null,
    "db_type": "sqlite",
    "mysql_client_lib": "libmariadb",
    "pg_ssl_mode": "prefer",
    "color": null,
    "favorite": false,
    "created_at": "0"
  }
]
JSON

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "bench/bridge.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1

ROWS=$rows RUNS=$runs WORK=$work DB=$db PROGRAM=$PWD/$build/tessarond-sql INVOKE=$PWD/$build/tessarond-invoke python3 - <<'PY'
import json, os, signal, socket, statistics, subprocess, time, urllib.request

rows = int(os.environ["ROWS"])
runs = int(os.environ["RUNS"])
work = os.environ["WORK"]
db = os.environ["DB"]
program = os.environ["PROGRAM"]
invoke = os.environ["INVOKE"]
deadline_s = 120  # a guard against a hang, not a measure
GOAL = 1.5

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close(); return port

def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=deadline_s) as r:
        return json.loads(r.read())

def wait_for(check):
    end = time.time() + deadline_s
    while time.time() < end:
        try:
            value = check()
            if value:
                return value
        except Exception:
            pass
        time.sleep(0.02)
    raise SystemExit("bench/bridge.sh: timed out")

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
    port = free_port()
    log = open(os.path.join(work, "webdriver.log"), "ab")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=local"], stdout=log, stderr=log)
    base = f"http://127.0.0.1:{port}"
    try:
        wait_for(lambda: http("GET", base + "/status")["value"]["ready"])
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program, "args": []}}}}
        session = http("POST", base + "/session", caps)["value"]["sessionId"]
        s = f"{base}/session/{session}"
        def script(src, args=(), asynchronous=False):
            kind = "async" if asynchronous else "sync"
            return http("POST", f"{s}/execute/{kind}", {"script": src, "args": list(args)})["value"]
        wait_for(lambda: script('return document.readyState === "complete" && document.getElementById("root").children.length > 0'))
        opened = script("""const done = arguments[0];
          window.__TESSAROND_BRIDGE__.invoke("connect_db", { connectionId: "bench" }).then(() => done(true), (e) => done(String(e)));""",
                        asynchronous=True)
        if opened is not True:
            raise SystemExit(f"bench/bridge.sh: connect_db failed: {opened}")
        times = []
        for _ in range(runs):
            answer = script(CALL, [rows], asynchronous=True)
            if "error" in answer:
                raise SystemExit(f"bench/bridge.sh: execute_query failed: {answer['error'][:300]}")
            if not answer["ok"]:
                raise SystemExit(f"bench/bridge.sh: execute_query answered a wrong result ({answer['size']} bytes)")
            times.append(answer["ms"] / 1000)
        http("DELETE", s)
        return times
    finally:
        driver.send_signal(signal.SIGTERM); driver.wait()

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
