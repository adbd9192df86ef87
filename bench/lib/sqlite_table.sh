# shellcheck shell=bash disable=SC2154  # rows and work are the caller's
# The SQLite file that the SQLite benchmarks (bench/sqlite.sh, bridge.sh)
# query, and its saved connection: sourced by them once work and rows are set.

# bench_sqlite_table SQLITE3 DB: fills DB's table t with rows rows of 10
# columns (integers, reals, texts, dates, and a NULL in every tenth row).
bench_sqlite_table() {
  echo "filling t with $rows rows of 10 columns" >&2
  "$1" "$2" "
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
}

# bench_sqlite_connection DB: the saved connection "bench" to DB, as the
# saved-connections file of the configuration folder work/config keeps it.
bench_sqlite_connection() {
  mkdir -p "$work/config/TessarondSQL"
  cat >"$work/config/TessarondSQL/connections.json" <<JSON
[
  {
    "id": "bench",
    "name": "bench",
    "host": "$1",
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
}
