#!/usr/bin/env bash
# get_database_overview of a database with many tables, one of them large,
# through tessarond-invoke on MariaDB, PostgreSQL and SQLite, side by side
# with each engine's own client running the same statements in the same run
# (`mariadb -e`, `psql -At -c`, `sqlite3` with a COUNT(*) per table): wall
# time, peak memory and their ratios. On PostgreSQL the overview is one
# statement, whatever the number of tables.
#
#   bench/schema.sh smoke   50 tables, one of 20,000 rows (run by `make test`)
#   bench/schema.sh full    1,000 tables, one of 1,000,000 rows (run by `make bench`)
#
# Needs the variables that scripts/test-servers/mariadb and postgres print
# (scripts/bench starts the servers when they are not set).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh

bench_size schema "${1:-smoke}"
case ${1:-smoke} in
  smoke) tables=50 ;;
  full) tables=1000 ;;
esac
bench_need_env mariadb TSQ_MARIADB_HOST TSQ_MARIADB_PORT TSQ_MARIADB_USER TSQ_MARIADB_PASSWORD
bench_need_env postgres TSQ_PG_HOST TSQ_PG_PORT TSQ_PG_USER TSQ_PG_PASSWORD
bench_find_invoke
mariadb=$(command -v mariadb || command -v mysql) || bench_fail "the mariadb client is missing"
bench_find_psql
sqlite=$(command -v sqlite3) || bench_fail "the sqlite3 program is missing (package sqlite3)"
bench_need_timer

bench_make_work schema
db=tsq_bench_schema_$$
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

my() {
  "$mariadb" --no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" \
    -p"$TSQ_MARIADB_PASSWORD" "$@"
}
bench_drop() {
  my -e "DROP DATABASE IF EXISTS $db" >/dev/null 2>&1 || true
  pg postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
}

# The small tables t0001... (every table but the large one, named big).
small_tables() {
  local i
  for ((i = 1; i < tables; i++)); do
    printf 'CREATE TABLE t%04d (id INT PRIMARY KEY, v VARCHAR(20));\n' "$i"
  done
}

# run_app SAVE: the program's start-up and connection alone (base.in), then
# the overview (full.in); sets base_s, base_kb, app_s, app_kb and checks that
# the overview counted every table.
run_app() {
  local connect='{"cmd":"connect_db","args":{"connectionId":"bench"}}'
  printf '%s\n%s\n' "$1" "$connect" >"$work/base.in"
  printf '%s\n%s\n{"cmd":"get_database_overview","args":{"connectionId":"bench","database":"%s"}}\n' \
    "$1" "$connect" "$db" >"$work/full.in"
  rm -rf "$work/config" "$work/data"
  read -r base_s base_kb < <(measure "$work/base.out" "$invoke" <"$work/base.in")
  rm -rf "$work/config" "$work/data"
  read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
  tail -n 1 "$work/app.out" >"$work/answer"
  [[ $(head -c 6 "$work/answer") == '{"ok":' ]] ||
    bench_fail "get_database_overview failed: $(head -c 300 "$work/answer")"
  grep -q "\"tableCount\":$tables," "$work/answer" ||
    bench_fail "get_database_overview did not count $tables tables: $(head -c 300 "$work/answer")"
}

# run_client LINES COMMAND...: the outside tool; sets cli_s and cli_kb and
# checks that it printed LINES lines. A first run, not measured, warms the
# server's and the file system's caches for the tool and for the program,
# which runs after it.
run_client() {
  local lines=$1 got
  shift
  "$@" >/dev/null
  read -r cli_s cli_kb < <(measure "$work/cli.out" "$@")
  got=$(wc -l <"$work/cli.out")
  ((got == lines)) || bench_fail "$1 printed $got lines, expected $lines"
}

# report ENGINE CLIENT_COMMAND
report() {
  awk -v tables="$tables" -v rows="$rows" -v base_s="$base_s" -v base_kb="$base_kb" \
    -v app_s="$app_s" -v app_kb="$app_kb" -v cli_s="$cli_s" -v cli_kb="$cli_kb" \
    -v engine="$1" -v command="$2" 'BEGIN {
    printf "get_database_overview of %d tables, one of %d rows (%s)\n", tables, rows, engine
    printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke get_database_overview", app_s, app_kb / 1024
    printf "  %-44s %8.2f s %9.1f MiB\n", "  of which start-up and connect", base_s, base_kb / 1024
    printf "  %-44s %8.2f s %9.1f MiB\n", command, cli_s, cli_kb / 1024
    q = cli_s > 0 ? cli_s : 0.01
    printf "  %-42s %8.2f\n", "ratio wall time (tessarond / client)", app_s / q
    printf "  %-42s %8.2f\n", "ratio wall time without start-up", (app_s - base_s > 0 ? app_s - base_s : 0) / q
    printf "  %-42s %8.2f\n", "ratio peak memory (tessarond / client)", app_kb / (cli_kb > 0 ? cli_kb : 1)
  }'
}

# ------------------------------------------------------------------ MariaDB
echo "MariaDB: $tables tables in $db, big with $rows rows" >&2
my -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
{
  small_tables
  echo "CREATE TABLE big (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB;"
  echo "INSERT INTO big SELECT seq, CONCAT('v', seq) FROM seq_1_to_$rows;"
} | my "$db"
run_client $((tables + 1)) "$mariadb" --no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" \
  -u"$TSQ_MARIADB_USER" -p"$TSQ_MARIADB_PASSWORD" --batch -N -e "
SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '$db';
SELECT TABLE_NAME, ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, TABLE_COLLATION, IFNULL(TABLE_COMMENT, '') FROM information_schema.TABLES WHERE TABLE_SCHEMA = '$db' AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME"
run_app "{\"cmd\":\"save_connection\",\"args\":{\"input\":{\"id\":\"bench\",\"name\":\"bench\",\"host\":\"$TSQ_MARIADB_HOST\",\"port\":$TSQ_MARIADB_PORT,\"user\":\"$TSQ_MARIADB_USER\",\"password\":\"$TSQ_MARIADB_PASSWORD\",\"database\":\"$db\",\"db_type\":\"mysql\"}}}"
report MariaDB "mariadb -e"

# --------------------------------------------------------------- PostgreSQL
echo "PostgreSQL: $tables tables in $db, big with $rows rows" >&2
pg postgres -c "CREATE DATABASE $db"
{
  small_tables
  echo "CREATE TABLE big (id int PRIMARY KEY, v varchar(20));"
  echo "INSERT INTO big SELECT s, 'v' || s FROM generate_series(1, $rows) s;"
  echo "ANALYZE big;"
} | pg "$db" >/dev/null
run_client "$tables" env -u PGSERVICE -u PGOPTIONS PGPASSWORD="$TSQ_PG_PASSWORD" "$psql" -X \
  "host=$TSQ_PG_HOST port=$TSQ_PG_PORT user=$TSQ_PG_USER dbname=$db sslmode=disable" -At -c "
SELECT t.table_name, c.reltuples::bigint, pg_total_relation_size(c.oid)
FROM information_schema.tables t
LEFT JOIN (pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public')
  ON c.relname = t.table_name AND c.relkind = 'r'
WHERE t.table_catalog = '$db' AND t.table_schema = 'public' AND t.table_type = 'BASE TABLE'
ORDER BY t.table_name"
run_app "{\"cmd\":\"save_connection\",\"args\":{\"input\":{\"id\":\"bench\",\"name\":\"bench\",\"host\":\"$TSQ_PG_HOST\",\"port\":$TSQ_PG_PORT,\"user\":\"$TSQ_PG_USER\",\"password\":\"$TSQ_PG_PASSWORD\",\"database\":\"$db\",\"db_type\":\"postgresql\",\"pg_ssl_mode\":\"disable\"}}}"
report PostgreSQL "psql -At -c"

# ------------------------------------------------------------------- SQLite
echo "SQLite: $tables tables in one file, big with $rows rows" >&2
file=$work/overview.db
{
  echo "BEGIN;"
  small_tables
  echo "CREATE TABLE big (id INTEGER PRIMARY KEY, v VARCHAR(20));"
  echo "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < $rows)"
  echo "INSERT INTO big SELECT n, 'v' || n FROM s;"
  echo "COMMIT;"
} | "$sqlite" "$file"
{
  echo "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name COLLATE NOCASE;"
  echo 'SELECT COUNT(*) FROM "big";'
  for ((i = 1; i < tables; i++)); do printf 'SELECT COUNT(*) FROM "t%04d";\n' "$i"; done
  echo "PRAGMA page_count;"
  echo "PRAGMA page_size;"
} >"$work/counts.sql"
run_client $((2 * tables + 2)) "$sqlite" "$file" ".read $work/counts.sql"
run_app "{\"cmd\":\"save_connection\",\"args\":{\"input\":{\"id\":\"bench\",\"name\":\"bench\",\"host\":\"$file\",\"port\":0,\"user\":\"\",\"password\":\"\",\"database\":null,\"db_type\":\"sqlite\"}}}"
report SQLite "sqlite3 with COUNT(*) per table"
