#!/usr/bin/env bash
# execute_query of `SELECT *` on a 10-column SQLite table through
# tessarond-invoke, side by side with `sqlite3 -json` on the same file in the
# same run: wall time, peak memory and their ratios, with the goals at full
# size: no more wall time than the client's, a peak of at most twice the answer.
#
#   bench/sqlite.sh smoke   20,000 rows (run by `make test`, so that it never rots)
#   bench/sqlite.sh full    1,000,000 rows (run by `make bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/sqlite_table.sh

bench_size sqlite "${1:-smoke}"
bench_find_invoke
client=$(command -v sqlite3) || bench_fail "the sqlite3 program is missing (package sqlite3)"
bench_need_timer

bench_make_work sqlite
db=$work/bench.db

bench_sqlite_table "$client" "$db"
bench_sqlite_connection "$db"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
bench_write_inputs "" null

# The program's own start-up and opening first, without the big result.
bench_run_app
bench_run_client "$client" -json "$db" "SELECT * FROM t"

bench_check_answer
bench_check_client_rows sqlite3 "$(grep -cE '^\[?\{"id":' "$work/cli.out" || true)"

bench_report " (SQLite)" open "sqlite3 -json" sqlite3 1.0
