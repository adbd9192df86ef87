#!/usr/bin/env bash
# Large results in the real window, side by side with `sqlite3 -json` on the
# same file in the same run (the table as in bench/sqlite.sh, the client's
# output to a file); the same command through tessarond-invoke, without the
# window, shows what the query itself costs. Each figure is printed beside
# its goal, judged (met or MISSED) at full size only.
#
#   the page's invoke    execute_query of `SELECT *` on 100,000 rows, timed in
#                        the page from its own invoke to the object it
#                        resolves with (median of the runs): at most 1.5
#                        times the client's time
#   the editor           `SELECT * FROM t` on 1,000,000 rows typed into the
#                        query editor and sent with Ctrl+Enter: the time to
#                        the rows on screen, at most 1.25 times the client's.
#                        The longest gap of a 50 ms timer of the page, under
#                        250 ms: until the rows are on screen, while the grid
#                        is scrolled to its end, while a text column is sorted
#                        (a click on its header) and while the filter is
#                        typed. The program's processes (the program and its
#                        WebKit processes, summed PSS) grow by at most 1.5
#                        times the size of the command's JSON answer, and 60 s
#                        after the tab is closed hold at most a quarter of
#                        that growth. A window of its own, so that nothing
#                        before weighs on its memory.
#   a huge cell          100,000 rows, one of them with a 1 MiB text, against
#                        the same rows with a short one: the time to the rows
#                        on screen and the frames while scrolling over the
#                        cell, no dearer (within a fifth, the spread of two
#                        runs of the same rows)
#
#   bench/bridge.sh smoke   2,000 rows everywhere, one run of each, 2 s after
#                           the tab closes (run by `make test`, so that it never rots)
#   bench/bridge.sh full    the sizes above, five invokes, three runs of the
#                           huge cell, 60 s after the tab closes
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
# bench_sqlite_table reads the row count from rows. The huge cell's file is
# the short one's with the text of row 3's e made 1 MiB long.
rows=$invoke_rows bench_sqlite_table sqlite3 "$work/invoke.db"
if ((editor_rows == invoke_rows)); then
  cp "$work/invoke.db" "$work/editor.db"
else
  rows=$editor_rows bench_sqlite_table sqlite3 "$work/editor.db"
fi
if ((huge_rows == invoke_rows)); then
  cp "$work/invoke.db" "$work/short.db"
else
  rows=$huge_rows bench_sqlite_table sqlite3 "$work/short.db"
fi
cp "$work/short.db" "$work/huge.db"
sqlite3 "$work/huge.db" "UPDATE t SET e = 'huge ' || printf('%.*c', 1048576, 'x') WHERE id = 3"

bench_start_display bridge

SIZE=$size EDITOR_ROWS=$editor_rows INVOKE_ROWS=$invoke_rows HUGE_ROWS=$huge_rows RUNS=$runs SETTLE=$settle \
  WORK=$work PROGRAM=$PWD/$build/tessarond-sql INVOKE=$PWD/$build/tessarond-invoke python3 bench/lib/bridge.py
