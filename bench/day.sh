#!/usr/bin/env bash
# A working day in one window: memory use of the program (the native
# process) and of its page (the window's web process), each as its PSS from
# /proc/PID/smaps_rollup, taken after the page's full collection (the test
# build's) and a short settle. Each figure is printed beside its goal,
# judged (met or MISSED) at full size only.
#
#   large results        a 1,000,000-row SQLite result opened in a query tab
#                        and the tab closed, five rounds in a window of its
#                        own: the native process after the fifth round within
#                        20 MB of its size after the first
#   closed tabs          24 query tabs opened with a 10,000-row result each
#                        and closed (the engines in turn: SQLite, and MariaDB
#                        and PostgreSQL when their test servers' variables are
#                        set), in a window of its own: the web process within
#                        60 MB of its size after the first round of engines
#   the day              the cycle (a new tab per engine with a 10,000-row
#                        result, closed; every tenth cycle a reconnect and a
#                        1,000,000-row SQLite result) 3 times to warm up, then
#                        20 times, printing both processes after each: the
#                        growth per cycle after the warm-up (a least-squares
#                        line) at most 1 MB for each process
#
#   bench/day.sh smoke   2,000 and 5,000 rows in place of 10,000 and 1,000,000,
#                        two rounds, three tabs, one warm-up cycle and two
#                        cycles (run by `make test`, so that it never rots)
#   bench/day.sh full    the sizes above
#
# The program is driven through WebKitWebDriver, so the test build (which
# alone allows automation and the page's full collection) is used.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/window.sh
source bench/lib/sqlite_table.sh
size=${1:-smoke}
case $size in
  smoke) small_rows=2000 large_rows=5000 rounds=2 tabs=3 warmup=1 cycles=2 ;;
  full) small_rows=10000 large_rows=1000000 rounds=5 tabs=24 warmup=3 cycles=20 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
bench_window_build tessarond-sql
bench_need_tools day Xvfb WebKitWebDriver sqlite3 python3

bench_window_work day
rows=$small_rows bench_sqlite_table sqlite3 "$work/small.db"
rows=$large_rows bench_sqlite_table sqlite3 "$work/large.db"
bench_start_display day

SIZE=$size SMALL_ROWS=$small_rows LARGE_ROWS=$large_rows ROUNDS=$rounds TABS=$tabs WARMUP=$warmup \
  CYCLES=$cycles WORK=$work PROGRAM=$PWD/$build/tessarond-sql python3 bench/lib/day.py
