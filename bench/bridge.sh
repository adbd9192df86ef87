#!/usr/bin/env bash
# Large results in the real window, side by side with `sqlite3 -json` on the
# same file in the same run (the table as in bench/sqlite.sh, the client's
# output to a file); the same command through tessarond-invoke, without the
# window, shows what the query itself costs.
#
#   the page's invoke    execute_query of `SELECT *` timed in the page from its
#                        own invoke to the object it resolves with (median of
#                        the runs); goal at 100,000 rows: at most 1.5 times
#                        the client's time
#   the editor           `SELECT * FROM t` typed into the query editor and
#                        sent with Ctrl+Enter: the time to the rows on screen
#                        (goal at 1,000,000 rows: at most 1.25 times the
#                        client's); the longest gap of a 50 ms timer of the
#                        page until then, and while scrolling to the end,
#                        sorting a text column and filtering (goal: under
#                        250 ms each); the growth of the program's processes
#                        (the program and its WebKit processes, summed PSS)
#                        against the size of the command's JSON answer (goal:
#                        at most 1.5 times), and what is still held some time
#                        after the tab was closed (goal: at most a quarter)
#   a huge cell          100,000 rows, one of them with a 1 MiB text, against
#                        the same rows without it: the time to the rows on
#                        screen and the frames while scrolling over the cell
#                        (goal: no dearer than the short one)
#
#   bench/bridge.sh smoke   2,000 rows, one run of each, a short wait after
#                           the tab closes (run by `make test`, so that it never rots)
#   bench/bridge.sh full    the sizes of the goals, five invokes, 60 s after
#                           the tab closes
#
# The program is driven through WebKitWebDriver, so the test build (which
# alone allows automation) is used. Figures from a loaded machine say little:
# the load average is printed with them.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/window.sh
source bench/lib/sqlite_table.sh
size=${1:-smoke}
case $size in
  smoke) invoke_rows=2000 editor_rows=2000 huge_rows=2000 runs=1 settle=2 ;;
  full) invoke_rows=100000 editor_rows=1000000 huge_rows=100000 runs=5 settle=60 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
bench_window_build tessarond-sql tessarond-invoke
bench_need_tools bridge Xvfb WebKitWebDriver sqlite3 python3

bench_window_work bridge
# bench_sqlite_table reads the row count from rows.
rows=$invoke_rows bench_sqlite_table sqlite3 "$work/invoke.db"
if [[ $editor_rows == "$invoke_rows" ]]; then
  cp "$work/invoke.db" "$work/editor.db"
else
  rows=$editor_rows bench_sqlite_table sqlite3 "$work/editor.db"
fi
cp "$work/invoke.db" "$work/short.db"
[[ $huge_rows == "$invoke_rows" ]] || { echo "bench/bridge.sh: the huge-cell table is the invoke table" >&2; exit 1; }
cp "$work/invoke.db" "$work/huge.db"
sqlite3 "$work/huge.db" "UPDATE t SET e = 'huge ' || printf('%.*c', 1048576, 'x') WHERE id = 3"

bench_start_display bridge

EDITOR_ROWS=$editor_rows INVOKE_ROWS=$invoke_rows RUNS=$runs SETTLE=$settle WORK=$work \
  PROGRAM=$PWD/$build/tessarond-sql INVOKE=$PWD/$build/tessarond-invoke python3 bench/lib/bridge.py
