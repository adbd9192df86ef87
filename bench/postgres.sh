#!/usr/bin/env bash
# execute_query of `SELECT *` on a 10-column table through tessarond-invoke,
# side by side with `psql -At -c` on the same server in the same run: wall
# time, peak memory and their ratios.
#
#   bench/postgres.sh smoke   20,000 rows (run by `make test`, so that it never rots)
#   bench/postgres.sh full    1,000,000 rows
#
# Needs the variables that scripts/test-servers/postgres prints (scripts/bench
# starts the servers when they are not set). Both clients talk to the server
# in clear (SSL mode disable), so neither pays for TLS.
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-smoke}
case $size in
  smoke) rows=20000 ;;
  full) rows=1000000 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac

for v in TSQ_PG_HOST TSQ_PG_PORT TSQ_PG_USER TSQ_PG_PASSWORD; do
  if [[ -z ${!v:-} ]]; then
    echo "bench/postgres.sh: $v is not set (start scripts/test-servers/postgres first)" >&2
    exit 1
  fi
done

invoke=
for build in "${TSQ_BENCH_BUILD:-build}" build-test; do
  if [[ -x $build/tessarond-invoke ]]; then invoke=$build/tessarond-invoke; break; fi
done
if [[ -z $invoke ]]; then
  echo "bench/postgres.sh: no tessarond-invoke in build/ or build-test/ (run make build)" >&2
  exit 1
fi
psql=$(command -v psql || true)
[[ -n $psql ]] || psql=/usr/lib/postgresql/15/bin/psql
[[ -x $psql ]] || { echo "bench/postgres.sh: psql is missing (package postgresql-client-15)" >&2; exit 1; }
timer=/usr/bin/time
[[ -x $timer ]] || { echo "bench/postgres.sh: $timer is missing (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/tessarond-bench-postgres.XXXXXX)
db=tsq_bench_$$
# psql takes nothing of the caller's PG* settings but the password.
pg() {
  local database=$1
  shift
  env -u PGSERVICE -u PGOPTIONS PGPASSWORD="$TSQ_PG_PASSWORD" "$psql" -X -q -v ON_ERROR_STOP=1 \
    "host=$TSQ_PG_HOST port=$TSQ_PG_PORT user=$TSQ_PG_USER dbname=$database sslmode=disable" "$@"
}
cleanup() {
  pg postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "filling $db.t with $rows rows of 10 columns" >&2
pg postgres -c "CREATE DATABASE $db"
pg "$db" -c "
CREATE TABLE t (
  id int PRIMARY KEY, a int, b bigint, c numeric(12,2), d double precision,
  e varchar(32), f text, g date, h timestamp, i text
);
INSERT INTO t
SELECT s, s % 1000, s::bigint * 7919, s / 100.0, s / 7.0,
       'nombre-' || s, md5(s::text), DATE '2024-01-01' + (s % 365),
       TIMESTAMP '2024-01-01 08:00:00' + s * INTERVAL '1 second',
       CASE WHEN s % 10 = 0 THEN NULL ELSE 'nota ñ ' || s END
FROM generate_series(1, $rows) s;
ANALYZE t;"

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
{"cmd":"save_connection","args":{"input":{"id":"bench","name":"bench","host":"$TSQ_PG_HOST","port":$TSQ_PG_PORT,"user":"$TSQ_PG_USER","password":"$TSQ_PG_PASSWORD","database":"$db","db_type":"postgresql","pg_ssl_mode":"disable"}}}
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
read -r cli_s cli_kb < <(measure "$work/cli.out" env -u PGSERVICE -u PGOPTIONS PGPASSWORD="$TSQ_PG_PASSWORD" \
  "$psql" -X "host=$TSQ_PG_HOST port=$TSQ_PG_PORT user=$TSQ_PG_USER dbname=$db sslmode=disable" \
  -At -c "SELECT * FROM t")

# Every answer must be there: one "[" for the columns, one for the list of
# rows and one per row (the cells hold no brackets).
tail -n 1 "$work/app.out" >"$work/answer"
if [[ $(head -c 6 "$work/answer") != '{"ok":' ]]; then
  echo "bench/postgres.sh: execute_query failed: $(head -c 300 "$work/answer")" >&2
  exit 1
fi
got=$(tr -cd '[' <"$work/answer" | wc -c)
if ((got - 2 != rows)); then
  echo "bench/postgres.sh: execute_query answered $((got - 2)) rows, expected $rows" >&2
  exit 1
fi
cli_rows=$(wc -l <"$work/cli.out")
if ((cli_rows != rows)); then
  echo "bench/postgres.sh: psql printed $cli_rows rows, expected $rows" >&2
  exit 1
fi

awk -v rows="$rows" -v base_s="$base_s" -v base_kb="$base_kb" -v app_s="$app_s" -v app_kb="$app_kb" \
  -v cli_s="$cli_s" -v cli_kb="$cli_kb" 'BEGIN {
  printf "SELECT * of %d rows x 10 columns (PostgreSQL)\n", rows
  printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke execute_query", app_s, app_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "  of which start-up, connect, SELECT 1", base_s, base_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "psql -At -c", cli_s, cli_kb / 1024
  q = cli_s > 0 ? cli_s : 0.01
  printf "  ratio wall time (tessarond / psql)         %8.2f\n", app_s / q
  printf "  ratio wall time without start-up           %8.2f\n", (app_s - base_s > 0 ? app_s - base_s : 0) / q
  printf "  ratio peak memory (tessarond / psql)       %8.2f\n", app_kb / (cli_kb > 0 ? cli_kb : 1)
}'
