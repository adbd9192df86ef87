#!/usr/bin/env bash
# execute_query of `SELECT *` on a 10-column table through tessarond-invoke,
# side by side with `psql -At -c` on the same server in the same run: wall
# time, peak memory and their ratios, with the goals at full size: at most
# 1.3 times the client's wall time, a peak of at most twice the answer.
#
#   bench/postgres.sh smoke   20,000 rows (run by `make test`, so that it never rots)
#   bench/postgres.sh full    1,000,000 rows
#
# Needs the variables that scripts/test-servers/postgres prints (scripts/bench
# starts the servers when they are not set). Both clients talk to the server
# in clear (SSL mode disable), so neither pays for TLS.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh

bench_size postgres "${1:-smoke}"
bench_need_env postgres TSQ_PG_HOST TSQ_PG_PORT TSQ_PG_USER TSQ_PG_PASSWORD
bench_find_invoke
bench_find_psql
bench_need_timer

bench_make_work postgres
db=tsq_bench_$$
bench_drop() {
  pg postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
}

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

save=$(
  cat <<JSON
{"cmd":"save_connection","args":{"input":{"id":"bench","name":"bench","host":"$TSQ_PG_HOST","port":$TSQ_PG_PORT,"user":"$TSQ_PG_USER","password":"$TSQ_PG_PASSWORD","database":"$db","db_type":"postgresql","pg_ssl_mode":"disable"}}}
JSON
)
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
bench_write_inputs "$save" "\"$db\""

# The program's own start-up and connection first, without the big result.
bench_run_app
bench_run_client env -u PGSERVICE -u PGOPTIONS PGPASSWORD="$TSQ_PG_PASSWORD" \
  "$psql" -X "host=$TSQ_PG_HOST port=$TSQ_PG_PORT user=$TSQ_PG_USER dbname=$db sslmode=disable" \
  -At -c "SELECT * FROM t"

bench_check_answer
bench_check_client_rows psql "$(wc -l <"$work/cli.out")"

bench_report " (PostgreSQL)" connect "psql -At -c" psql 1.3
