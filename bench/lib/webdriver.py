"""What the window benchmarks' Python (bench/bridge.sh, shell.sh) shares: the
real program opened through WebKitWebDriver on a loopback port, with scripts
run in its page. Imported by them with bench/lib on sys.path."""
import json, os, signal, socket, subprocess, time, urllib.request
from contextlib import contextmanager


def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close(); return port


def http(method, url, body=None, timeout_s=120):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout_s) as r:
        return json.loads(r.read())


def waiter(name, deadline_s):
    """wait_for(check): polls check until it answers something true, for
    deadline_s at most (a guard against a hang, not a measure); then stops
    the benchmark NAME."""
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
        raise SystemExit(f"{name}: timed out")
    return wait_for


class Window:
    def __init__(self, pid, started_ms, script, post=None):
        self.pid = pid                # WebKitWebDriver's: the program and its WebKit processes are below it
        self.started_ms = started_ms  # the wall clock (ms) just before the session was asked for
        self.script = script          # script(src, args=(), asynchronous=False): the page's answer
        self.post = post              # post(path, body): a WebDriver command of the session (/actions, ...)


def descendants(pid):
    """The process ids below PID, children first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    out, todo = [], list(children.get(pid, []))
    while todo:
        p = todo.pop(0)
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_bytes(pids):
    """The summed proportional set size of PIDS (processes that are gone count 0)."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return total


@contextmanager
def program_window(program, work, wait_for, script_timeout_s=None):
    """The program PROGRAM in a WebDriver session, once its page has loaded
    and drawn its root; the session is closed when the block ends without a
    failure, and the driver stopped in any case. SCRIPT_TIMEOUT_S, when
    given, is how long an asynchronous script may run (the driver's own
    default is 30 s); the requests wait a little longer than that for the
    driver's answer."""
    port = free_port()
    log = open(os.path.join(work, "webdriver.log"), "ab")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=local"], stdout=log, stderr=log)
    base = f"http://127.0.0.1:{port}"
    try:
        wait_for(lambda: http("GET", base + "/status")["value"]["ready"])
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program, "args": []}}}}
        started_ms = time.time() * 1000
        session = http("POST", base + "/session", caps)["value"]["sessionId"]
        s = f"{base}/session/{session}"
        answer_s = 120 if script_timeout_s is None else script_timeout_s + 60
        if script_timeout_s is not None:
            http("POST", f"{s}/timeouts", {"script": int(script_timeout_s * 1000)})
        def script(src, args=(), asynchronous=False):
            kind = "async" if asynchronous else "sync"
            return http("POST", f"{s}/execute/{kind}", {"script": src, "args": list(args)}, answer_s)["value"]
        wait_for(lambda: script('return document.readyState === "complete" && document.getElementById("root").children.length > 0'))
        def post(path, body):
            return http("POST", f"{s}{path}", body, answer_s)["value"]
        yield Window(driver.pid, started_ms, script, post)
        http("DELETE", s)
    finally:
        driver.send_signal(signal.SIGTERM); driver.wait()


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


def click_on_screen(window, css):
    """A click of the mouse in the middle of the last element CSS names that
    is on screen; False when none is. The driver is given no reference to the
    element: it would keep the element, and what hangs on it, after the tab
    is closed."""
    where = window.script("""const e = [...document.querySelectorAll(arguments[0])].filter((x) => x.offsetParent !== null).pop();
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""", [css])
    if not where:
        return False
    window.post("/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "x": where[0], "y": where[1], "origin": "viewport"},
        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    return True
