#!/usr/bin/env bash
# execute_query of `SELECT *` on a 10-column table through tessarond-invoke,
# side by side with `mariadb --batch --quick -e` on the same server in the same
# run: wall time, peak memory and their ratios.
#
#   bench/mysql.sh smoke   20,000 rows (run by `make test`, so that it never rots)
#   bench/mysql.sh full    1,000,000 rows (run by `make bench`)
#
# Needs the variables that scripts/test-servers/mariadb prints (scripts/bench
# starts a server when they are not set).
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-smoke}
case $size in
  smoke) rows=20000 ;;
  full) rows=1000000 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac

for v in TSQ_MARIADB_HOST TSQ_MARIADB_PORT TSQ_MARIADB_USER TSQ_MARIADB_PASSWORD; do
  if [[ -z ${!v:-} ]]; then
    echo "bench/mysql.sh: $v is not set (start scripts/test-servers/mariadb first)" >&2
    exit 1
  fi
done

invoke=
for build in "${TSQ_BENCH_BUILD:-build}" build-test; do
  if [[ -x $build/tessarond-invoke ]]; then invoke=$build/tessarond-invoke; break; fi
done
if [[ -z $invoke ]]; then
  echo "bench/mysql.sh: no tessarond-invoke in build/ or build-test/ (run make build)" >&2
  exit 1
fi
client=$(command -v mariadb || command -v mysql)
timer=/usr/bin/time
[[ -x $timer ]] || { echo "bench/mysql.sh: $timer is missing (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/tessarond-bench-mysql.XXXXXX)
db=tsq_bench_$$
sql() {
  "$client" --no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" \
    -p"$TSQ_MARIADB_PASSWORD" "$@"
}
cleanup() {
  sql -e "DROP DATABASE IF EXISTS $db" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "filling $db.t with $rows rows of 10 columns" >&2
sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
sql "$db" -e "
CREATE TABLE t (
  id INT PRIMARY KEY, a INT, b BIGINT, c DECIMAL(12,2), d DOUBLE,
  e VARCHAR(32), f VARCHAR(64), g DATE, h DATETIME, i TEXT
) ENGINE=InnoDB;
INSERT INTO t
SELECT seq, seq % 1000, seq * 7919, seq / 100, seq / 7,
       CONCAT('nombre-', seq), SHA1(seq), DATE('2024-01-01') + INTERVAL (seq % 365) DAY,
       TIMESTAMP('2024-01-01 08:00:00') + INTERVAL seq SECOND,
       IF(seq % 10 = 0, NULL, CONCAT('nota ñ ', seq))
FROM seq_1_to_$rows;"

# Peak RSS (KiB) and wall seconds of one command, from GNU time.
measure() {
  local out=$1
  shift
  "$timer" -f '%e %M' -o "$work/time" "$@" >"$out"
  cat "$work/time"
}

input() {
  local statement=$1
  cat <<JSON
{"cmd":"save_connection","args":{"input":{"id":"bench","name":"bench","host":"$TSQ_MARIADB_HOST","port":$TSQ_MARIADB_PORT,"user":"$TSQ_MARIADB_USER","password":"$TSQ_MARIADB_PASSWORD","database":"$db","db_type":"mysql"}}}
{"cmd":"connect_db","args":{"connectionId":"bench"}}
{"cmd":"execute_query","args":{"connectionId":"bench","database":"$db","sql":"$statement"}}
JSON
}

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
input "SELECT 1" >"$work/base.in"
input "SELECT * FROM t" >"$work/full.in"

# The program's own start-up and connection, without the big result.
read -r base_s base_kb < <(measure "$work/base.out" "$invoke" <"$work/base.in")
read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
read -r cli_s cli_kb < <(measure "$work/cli.out" "$client" --no-defaults -h"$TSQ_MARIADB_HOST" \
  -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" -p"$TSQ_MARIADB_PASSWORD" "$db" --batch --quick -e "SELECT * FROM t")

# Every answer must be there: one "[" for the columns, one for the list of
# rows and one per row (the cells hold no brackets).
tail -n 1 "$work/app.out" >"$work/answer"
if [[ $(head -c 6 "$work/answer") != '{"ok":' ]]; then
  echo "bench/mysql.sh: execute_query failed: $(head -c 300 "$work/answer")" >&2
  exit 1
fi
got=$(tr -cd '[' <"$work/answer" | wc -c)
if ((got - 2 != rows)); then
  echo "bench/mysql.sh: execute_query answered $((got - 2)) rows, expected $rows" >&2
  exit 1
fi
cli_rows=$(($(wc -l <"$work/cli.out") - 1))
if ((cli_rows != rows)); then
  echo "bench/mysql.sh: mariadb printed $cli_rows rows, expected $rows" >&2
  exit 1
fi

awk -v rows="$rows" -v base_s="$base_s" -v base_kb="$base_kb" -v app_s="$app_s" -v app_kb="$app_kb" \
  -v cli_s="$cli_s" -v cli_kb="$cli_kb" 'BEGIN {
  printf "SELECT * of %d rows x 10 columns\n", rows
  printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke execute_query", app_s, app_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "  of which start-up, connect, SELECT 1", base_s, base_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "mariadb --batch --quick -e", cli_s, cli_kb / 1024
  q = cli_s > 0 ? cli_s : 0.01
  printf "  ratio wall time (tessarond / mariadb)      %8.2f\n", app_s / q
  printf "  ratio wall time without start-up           %8.2f\n", (app_s - base_s > 0 ? app_s - base_s : 0) / q
  printf "  ratio peak memory (tessarond / mariadb)    %8.2f\n", app_kb / (cli_kb > 0 ? cli_kb : 1)
}'
