# shellcheck shell=bash
# What the benchmarks of the real window (bench/bridge.sh, shell.sh) share:
# sourced by them after `set -euo pipefail` and `cd` to the top folder. They
# drive the program through WebKitWebDriver (bench/lib/webdriver.py), so the
# test build, which alone allows automation, is used.

# bench_window_build TARGET...: sets build to the test build's folder
# (configured when it is not yet) and brings TARGET... up to date.
bench_window_build() {
  build=${TSQ_BUILD_DIR:-build-test}
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROND_TEST_BUILD=ON \
      -DTESSAROND_LEGACY_SECRET_KEY=0123456789abcdef0123456789abcdef >/dev/null
  fi
  ninja -C "$build" "$@" >/dev/null
}

# bench_need_tools NAME TOOL...: stops bench/NAME.sh when a TOOL is missing.
bench_need_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench/$name.sh: $tool is missing" >&2; exit 1; }
  done
}

# bench_window_work NAME: sets work to a new folder and pids to an empty list;
# on exit the processes of pids are stopped, the last started first, and the
# folder is removed.
bench_window_work() {
  work=$(mktemp -d "/tmp/tessarond-bench-$1.XXXXXX")
  pids=()
  trap bench_window_cleanup EXIT
}

bench_window_cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}

# bench_start_display NAME: an X server of its own for the window, and the
# desktop's folders and settings kept inside work.
bench_start_display() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  [[ -s $work/display ]] || { echo "bench/$1.sh: Xvfb did not start" >&2; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
  export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
}
