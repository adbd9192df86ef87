#!/usr/bin/env bash
# The schema diagram in Debian's Chromium at 1440×900 (bench/diagram.mjs):
# the cards drawn after the look-ups answer, a card dragged and the canvas
# panned, and a PNG export. Full size: 60 tables × 20 columns, and a run that
# misses a goal fails; smoke: 12 tables × 8 columns, figures only. There is
# no outside tool to set beside it: the figures stand against their goals.
# Usage: bench/diagram.sh smoke|full
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-smoke} in
  smoke) tables=12 columns=8 enforce= ;;
  full) tables=60 columns=20 enforce=1 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
[[ -f frontend/dist/index.html ]] || { echo "bench/diagram.sh: build the front end first (make frontend)" >&2; exit 1; }
[[ -d frontend/node_modules/playwright-core ]] || { echo "bench/diagram.sh: run npm ci in frontend/ first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "bench/diagram.sh: chromium is missing (scripts/setup)" >&2; exit 1; }
BENCH_ENFORCE=$enforce node bench/diagram.mjs "$tables" "$columns"
