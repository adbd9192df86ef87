#!/usr/bin/env bash
# Window shell benchmark, side by side with Debian's chromium in the same run:
#   - start-up: from exec to the page's first script (the end of the module
#     script's run, i.e. DOMContentLoaded, read from the page's own clock);
#   - resident memory of the program with its WebKit processes once the page
#     has loaded (chromium: all of its processes), RSS and PSS;
#   - round trip of trivial commands over the bridge (median, p99); chromium
#     has no bridge, so this figure is ours alone.
# Usage: bench/shell.sh smoke|full. The page's clock ticks in whole
# milliseconds, so round trips are timed in batches of ten calls. The program
# is driven through WebKitWebDriver, so the test build (which alone allows
# automation) is used.
# Chromium cannot run the page's module script from file://, so it loads the
# same build output from a loopback HTTP server.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/window.sh
size=${1:-smoke}
bench_window_build tessarond-sql
[[ -f frontend/dist/index.html ]] || { echo "bench/shell.sh: build the front end first" >&2; exit 1; }
bench_need_tools shell Xvfb WebKitWebDriver chromium python3

bench_window_work shell
bench_start_display shell

python3 -m http.server --bind 127.0.0.1 --directory frontend/dist 0 >"$work/http.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "port" "$work/http.log" 2>/dev/null && break; sleep 0.05; done
http_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.log" | head -n1)

SIZE=$size WORK=$work PROGRAM=$PWD/$build/tessarond-sql HTTP_PORT=$http_port python3 - <<'PY'
import base64, json, os, signal, socket, statistics, struct, subprocess, sys, time

sys.path.insert(0, "bench/lib")
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from webdriver import descendants, http, program_window, waiter

size = os.environ["SIZE"]
work = os.environ["WORK"]
program = os.environ["PROGRAM"]
http_port = os.environ["HTTP_PORT"]
runs = 1 if size == "smoke" else 5
round_trips = 50 if size == "smoke" else 1000
deadline_s = 60  # a guard against a hang, not a measure
BATCH = 10

FIRST_SCRIPT = """
  const nav = performance.getEntriesByType("navigation")[0];
  return performance.timeOrigin + nav.domContentLoadedEventStart;"""

wait_for = waiter("bench/shell.sh", deadline_s)

def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss

# --- our program, through WebKitWebDriver ---------------------------------
def run_ours(measure_bridge):
    with program_window(program, work, wait_for) as window:
        first_script = window.script(FIRST_SCRIPT) - window.started_ms
        time.sleep(0.5)
        rss, pss = memory_kib(descendants(window.pid))
        trips = None
        if measure_bridge:
            # The page's clock ticks in whole milliseconds, so calls are timed
            # in batches and each batch gives the time per call.
            trips = window.script("""
              const [n, batch, done] = arguments; const b = window.__TESSAROND_BRIDGE__; const times = [];
              (async () => {
                for (let i = 0; i < n; i += batch) {
                  const t = performance.now();
                  for (let j = 0; j < batch; j++) await b.invoke("get_startup_sql_file", {});
                  times.push((performance.now() - t) / batch);
                }
                done(times);
              })();""", [round_trips, BATCH], asynchronous=True)
        return first_script, rss, pss, trips

# --- chromium, through its DevTools protocol ---------------------------------
def ws_connect(url):
    rest = url.split("://", 1)[1]
    hostport, path = rest.split("/", 1)
    host, port = hostport.split(":")
    sock = socket.create_connection((host, int(port)), timeout=60)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        buf += sock.recv(4096)
    return sock

def ws_send(sock, text):
    data = text.encode()
    header = bytes([0x81])
    n = len(data)
    header += bytes([0x80 | n]) if n < 126 else (bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536
                                                 else bytes([0x80 | 127]) + struct.pack(">Q", n))
    mask = os.urandom(4)
    sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise OSError("closed")
        out += chunk
    return out

def ws_recv(sock):
    message = b""
    while True:
        b0, b1 = recv_exact(sock, 2)
        n = b1 & 0x7F
        if n == 126: n = struct.unpack(">H", recv_exact(sock, 2))[0]
        elif n == 127: n = struct.unpack(">Q", recv_exact(sock, 8))[0]
        message += recv_exact(sock, n)
        if b0 & 0x80:
            return message.decode()

def cdp_eval(sock, expression, ident):
    ws_send(sock, json.dumps({"id": ident, "method": "Runtime.evaluate",
                              "params": {"expression": expression, "returnByValue": True, "awaitPromise": True}}))
    while True:
        answer = json.loads(ws_recv(sock))
        if answer.get("id") == ident:
            return answer["result"]["result"].get("value")

def run_chromium():
    profile = os.path.join(work, f"chromium-{time.time_ns()}")
    url = f"http://127.0.0.1:{http_port}/index.html"
    args = ["chromium", "--no-sandbox", "--ozone-platform=x11", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-default-apps", "--no-default-browser-check", f"--user-data-dir={profile}",
            "--remote-debugging-port=0", "--window-size=1440,900", url]
    t0 = time.time() * 1000
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port = wait_for(lambda: open(os.path.join(profile, "DevToolsActivePort")).readline().strip())
        def page():
            for target in http("GET", f"http://127.0.0.1:{port}/json/list"):
                if target.get("type") == "page" and target.get("url", "").startswith(url):
                    return target["webSocketDebuggerUrl"]
        sock = ws_connect(wait_for(page))
        ready = ('new Promise((r) => { const poll = () => (document.readyState === "complete" && '
                 'document.getElementById("root").children.length > 0) ? r(true) : setTimeout(poll, 20); poll(); })')
        cdp_eval(sock, ready, 1)
        first_script = cdp_eval(sock, "(() => {" + FIRST_SCRIPT + "})()", 2) - t0
        time.sleep(0.5)
        rss, pss = memory_kib([proc.pid] + descendants(proc.pid))
        sock.close()
        return first_script, rss, pss
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill(); proc.wait()

ours, theirs, trips = [], [], []
for i in range(runs):
    first, rss, pss, t = run_ours(measure_bridge=(i == 0))
    ours.append((first, rss, pss))
    if t: trips = t
    theirs.append(run_chromium())

def med(values): return statistics.median(values)
def p99(values):
    s = sorted(values); return s[min(len(s) - 1, int(round(0.99 * (len(s) - 1))))]

o_start, o_rss, o_pss = (med([r[k] for r in ours]) for k in range(3))
c_start, c_rss, c_pss = (med([r[k] for r in theirs]) for k in range(3))
print(f"shell benchmark ({size}: {runs} start-up run(s), {round_trips} bridge round trips timed in batches of {BATCH})")
print(f"{'':34}{'tessarond-sql':>16}{'chromium':>16}{'ratio':>9}")
print(f"{'start-up, exec to first script':34}{o_start:>13.0f} ms{c_start:>13.0f} ms{o_start / c_start:>9.2f}")
print(f"{'resident memory after load (RSS)':34}{o_rss / 1024:>13.0f} MB{c_rss / 1024:>13.0f} MB{o_rss / c_rss:>9.2f}")
print(f"{'proportional memory (PSS)':34}{o_pss / 1024:>13.0f} MB{c_pss / 1024:>13.0f} MB{o_pss / c_pss:>9.2f}")
print(f"{'bridge round trip, median':34}{med(trips):>13.3f} ms{'-':>16}")
print(f"{'bridge round trip, p99':34}{p99(trips):>13.3f} ms{'-':>16}")
PY
