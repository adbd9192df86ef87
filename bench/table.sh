#!/usr/bin/env bash
# The table screen in Debian's Chromium at 1440×900: a page of a table opened
# from the connection tree, from its answers to its rows painted, and a
# scripted scroll through it (bench/table.mjs). Full size: a 50 000-row page
# (the largest page size) × 8 columns, a 5-second scroll, and a run that
# misses a goal fails; smoke: 2 000 rows, one second, figures only. There is
# no outside tool to set beside it: the figures stand against their goals.
# Usage: bench/table.sh smoke|full
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/chromium.sh
case ${1:-smoke} in
  smoke) rows=2000 seconds=1 enforce= ;;
  full) rows=50000 seconds=5 enforce=1 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
bench_page table "$enforce" "$rows" "$seconds"
