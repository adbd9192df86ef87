#!/usr/bin/env bash
# The schema diagram in Debian's Chromium at 1440×900 (bench/diagram.mjs):
# the cards drawn after the look-ups answer, a card dragged and the canvas
# panned, and a PNG export. Full size: 60 tables × 20 columns, and a run that
# misses a goal fails; smoke: 12 tables × 8 columns, figures only. There is
# no outside tool to set beside it: the figures stand against their goals.
# Usage: bench/diagram.sh smoke|full
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/chromium.sh
case ${1:-smoke} in
  smoke) tables=12 columns=8 enforce= ;;
  full) tables=60 columns=20 enforce=1 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
bench_page diagram "$enforce" "$tables" "$columns"
