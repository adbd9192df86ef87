#!/usr/bin/env bash
# execute_query of `SELECT *` on a 10-column SQLite table through
# tessarond-invoke, side by side with `sqlite3 -json` on the same file in the
# same run: wall time, peak memory and their ratios.
#
#   bench/sqlite.sh smoke   20,000 rows (run by `make test`, so that it never rots)
#   bench/sqlite.sh full    1,000,000 rows (run by `make bench`)
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-smoke}
case $size in
  smoke) rows=20000 ;;
  full) rows=1000000 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac

invoke=
for build in "${TSQ_BENCH_BUILD:-build}" build-test; do
  if [[ -x $build/tessarond-invoke ]]; then invoke=$build/tessarond-invoke; break; fi
done
if [[ -z $invoke ]]; then
  echo "bench/sqlite.sh: no tessarond-invoke in build/ or build-test/ (run make build)" >&2
  exit 1
fi
client=$(command -v sqlite3) || { echo "bench/sqlite.sh: the sqlite3 program is missing (package sqlite3)" >&2; exit 1; }
timer=/usr/bin/time
[[ -x $timer ]] || { echo "bench/sqlite.sh: $timer is missing (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/tessarond-bench-sqlite.XXXXXX)
trap 'rm -rf "$work"' EXIT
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

# Peak RSS (KiB) and wall seconds of one command, from GNU time.
measure() {
  local out=$1
  shift
  "$timer" -f '%e %M' -o "$work/time" "$@" >"$out"
  cat "$work/time"
}

input() {
  cat <<JSON
{"cmd":"connect_db","args":{"connectionId":"bench"}}
{"cmd":"execute_query","args":{"connectionId":"bench","database":null,"sql":"$1"}}
JSON
}
input "SELECT 1" >"$work/base.in"
input "SELECT * FROM t" >"$work/full.in"

# The program's own start-up and opening, without the big result.
read -r base_s base_kb < <(measure "$work/base.out" "$invoke" <"$work/base.in")
read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
read -r cli_s cli_kb < <(measure "$work/cli.out" "$client" -json "$db" "SELECT * FROM t")

# Every answer must be there: one "[" for the columns, one for the list of
# rows and one per row (the cells hold no brackets).
tail -n 1 "$work/app.out" >"$work/answer"
if [[ $(head -c 6 "$work/answer") != '{"ok":' ]]; then
  echo "bench/sqlite.sh: execute_query failed: $(head -c 300 "$work/answer")" >&2
  exit 1
fi
got=$(tr -cd '[' <"$work/answer" | wc -c)
if ((got - 2 != rows)); then
  echo "bench/sqlite.sh: execute_query answered $((got - 2)) rows, expected $rows" >&2
  exit 1
fi
cli_rows=$(grep -cE '^\[?\{"id":' "$work/cli.out" || true)
if ((cli_rows != rows)); then
  echo "bench/sqlite.sh: sqlite3 printed $cli_rows rows, expected $rows" >&2
  exit 1
fi

awk -v rows="$rows" -v base_s="$base_s" -v base_kb="$base_kb" -v app_s="$app_s" -v app_kb="$app_kb" \
  -v cli_s="$cli_s" -v cli_kb="$cli_kb" 'BEGIN {
  printf "SELECT * of %d rows x 10 columns (SQLite)\n", rows
  printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke execute_query", app_s, app_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "  of which start-up, open, SELECT 1", base_s, base_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "sqlite3 -json", cli_s, cli_kb / 1024
  q = cli_s > 0 ? cli_s : 0.01
  printf "  ratio wall time (tessarond / sqlite3)      %8.2f\n", app_s / q
  printf "  ratio wall time without start-up           %8.2f\n", (app_s - base_s > 0 ? app_s - base_s : 0) / q
  printf "  ratio peak memory (tessarond / sqlite3)    %8.2f\n", app_kb / (cli_kb > 0 ? cli_kb : 1)
}'
