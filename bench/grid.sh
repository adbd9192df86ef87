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
source bench/lib/chromium.sh
case ${1:-smoke} in
  smoke) rows=2000 seconds=1 enforce= ;;
  full) rows=100000 seconds=5 enforce=1 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
bench_page grid "$enforce" "$rows" "$seconds"
