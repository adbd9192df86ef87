#!/usr/bin/env bash
# execute_query of `SELECT *` on a 10-column table through tessarond-invoke,
# side by side with `mariadb --batch --quick -e` on the same server in the same
# run: wall time, peak memory and their ratios, with the goals at full size:
# at most 1.3 times the client's wall time, a peak of at most twice the answer.
#
#   bench/mysql.sh smoke   20,000 rows (run by `make test`, so that it never rots)
#   bench/mysql.sh full    1,000,000 rows (run by `make bench`)
#
# Needs the variables that scripts/test-servers/mariadb prints (scripts/bench
# starts a server when they are not set).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh

bench_size mysql "${1:-smoke}"
bench_need_env mariadb TSQ_MARIADB_HOST TSQ_MARIADB_PORT TSQ_MARIADB_USER TSQ_MARIADB_PASSWORD
bench_find_invoke
client=$(command -v mariadb || command -v mysql)
bench_need_timer

bench_make_work mysql
db=tsq_bench_$$
sql() {
  "$client" --no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" \
    -p"$TSQ_MARIADB_PASSWORD" "$@"
}
bench_drop() {
  sql -e "DROP DATABASE IF EXISTS $db" || true
}

echo "filling $db.t with $rows rows of 10 columns" >&2
sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
sql "$db" -e "$(bench_mariadb_table "'nota ñ '")"

save=$(
  cat <<JSON
{"cmd":"save_connection","args":{"input":{"id":"bench","name":"bench","host":"$TSQ_MARIADB_HOST","port":$TSQ_MARIADB_PORT,"user":"$TSQ_MARIADB_USER","password":"$TSQ_MARIADB_PASSWORD","database":"$db","db_type":"mysql"}}}
JSON
)
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
bench_write_inputs "$save" "\"$db\""

# The program's own start-up and connection first, without the big result.
bench_run_app
bench_run_client "$client" --no-defaults -h"$TSQ_MARIADB_HOST" \
  -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" -p"$TSQ_MARIADB_PASSWORD" "$db" --batch --quick -e "SELECT * FROM t"

bench_check_answer
bench_check_client_rows mariadb "$(($(wc -l <"$work/cli.out") - 1))"

bench_report "" connect "mariadb --batch --quick -e" mariadb 1.3
