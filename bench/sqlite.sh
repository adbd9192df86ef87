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

bench_size sqlite "${1:-smoke}"
bench_find_invoke
client=$(command -v sqlite3) || bench_fail "the sqlite3 program is missing (package sqlite3)"
bench_need_timer

bench_make_work sqlite
db=$work/bench.db

echo "filling t with $rows rows of 10 columns" >&2
"$client" "$db" "
CREATE TABLE t (
  id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c REAL, d REAL,
  e TEXT, f TEXT, g TEXT, h TEXT, i TEXT
);
WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < $rows)
INSERT INTO t
SELECT n, n % 1000, n * 7919, n / 100.0, n / 7.0,
       'nombre-' || n, hex(randomblob(20)), date('2024-01-01', '+' || (n % 365) || ' days'),
       datetime('2024-01-01 08:00:00', '+' || n || ' seconds'),
       CASE WHEN n % 10 = 0 THEN NULL ELSE 'nota ñ ' || n END
FROM s;"

# The saved connection, as the saved-connections file keeps it.
mkdir -p "$work/config/TessarondSQL"
cat >"$work/config/TessarondSQL/connections.json" <<JSON
[
  {
    "id": "bench",
    "name": "bench",
    "host": "$db",
    "port": 0,
    "user": "",
    "password_enc": "",
    "database": null,
    "db_type": "sqlite",
    "mysql_client_lib": "libmariadb",
    "pg_ssl_mode": "prefer",
    "color": null,
    "favorite": false,
    "created_at": "0"
  }
]
JSON
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
bench_write_inputs "" null

# The program's own start-up and opening first, without the big result.
bench_run_app
bench_run_client "$client" -json "$db" "SELECT * FROM t"

bench_check_answer
bench_check_client_rows sqlite3 "$(grep -cE '^\[?\{"id":' "$work/cli.out" || true)"

bench_report " (SQLite)" open "sqlite3 -json" sqlite3 1.0
