# shellcheck shell=bash
# What the browser benchmarks' scripts (bench/grid.sh, table.sh, diagram.sh)
# share: sourced by them after `cd` to the top folder.

# bench_page NAME ENFORCE ARG...: runs bench/NAME.mjs with ARG... in the
# harness's Chromium, once the front end is built and installed; a missed goal
# fails the run when ENFORCE is not empty.
bench_page() {
  local name=$1 enforce=$2
  shift 2
  [[ -f frontend/dist/index.html ]] || { echo "bench/$name.sh: build the front end first (make frontend)" >&2; exit 1; }
  [[ -d frontend/node_modules/playwright-core ]] || { echo "bench/$name.sh: run npm ci in frontend/ first" >&2; exit 1; }
  command -v chromium >/dev/null || { echo "bench/$name.sh: chromium is missing (scripts/setup)" >&2; exit 1; }
  BENCH_ENFORCE=$enforce node "bench/$name.mjs" "$@"
}
