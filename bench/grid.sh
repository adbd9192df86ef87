#!/usr/bin/env bash
# The data grid of the SQL editor in Debian's Chromium at 1440×900: the first
# paint of a result, a scripted scroll, a sort and a filter, and the rows kept
# in the document (bench/grid.mjs). Full size: 100 000 rows × 10 columns, a
# 5-second scroll, and a run that misses a goal fails; smoke: 2 000 rows, one
# second, figures only. There is no outside tool to set beside it: the
# figures stand against their goals.
# Usage: bench/grid.sh smoke|full
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-smoke} in
  smoke) rows=2000 seconds=1 enforce= ;;
  full) rows=100000 seconds=5 enforce=1 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
[[ -f frontend/dist/index.html ]] || { echo "bench/grid.sh: build the front end first (make frontend)" >&2; exit 1; }
[[ -d frontend/node_modules/playwright-core ]] || { echo "bench/grid.sh: run npm ci in frontend/ first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "bench/grid.sh: chromium is missing (scripts/setup)" >&2; exit 1; }
BENCH_ENFORCE=$enforce node bench/grid.mjs "$rows" "$seconds"
