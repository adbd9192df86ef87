#!/usr/bin/env bash
# get_database_overview of a database with many tables, one of them large,
# through tessarond-invoke on MariaDB, PostgreSQL and SQLite, side by side
# with each engine's own client running the same statements in the same run
# (`mariadb -e`, `psql -At -c`, `sqlite3` with a COUNT(*) per table): wall
# time, peak memory and their ratios. On PostgreSQL the overview is one
# statement, whatever the number of tables.
#
# Then the large case in the real window (bench/schema_window.py, driven
# through WebKitWebDriver under an X server of its own): the sidebar opening,
# scrolling and filtering a database of many tables, the grid on a table of
# hundreds of columns beside a 13-column one, the overview of thousands of
# tables sorted and filtered, the diagram of 60 tables and the switch away
# from it, and list_foreign_keys on a server of that many tables; each
# measure printed beside its goal.
#
#   bench/schema.sh smoke   50 tables, one of 20,000 rows; in the window 300
#                           and 200 tables, 100 columns × 200 rows (`make test`)
#   bench/schema.sh full    1,000 tables, one of 1,000,000 rows; in the window
#                           25,000 and 5,000 tables, 400 columns × 2,000 rows
#                           (`make bench`)
#
# Needs the variables that scripts/test-servers/mariadb and postgres print
# (scripts/bench starts the servers when they are not set).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/window.sh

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
pids=()
bench_drop() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if declare -F large_drop >/dev/null; then large_drop; fi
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

# ------------------------------------------- large schemas in the real window
# The window on the MariaDB server: a database of many tables (every third
# with a foreign key to the one before, every one with an index), one of
# fewer tables for the overview, a 60-table database for the diagram, a
# table of hundreds of columns and a 13-column one measured the same way
# beside it. bench/schema_window.py drives the program through
# WebKitWebDriver and prints each measure beside its goal. With
# TSQ_BENCH_SCHEMA_KEEP=1 the databases stay on the server and a later run
# that finds them complete uses them again (building them takes minutes).
case $size in
  smoke) many=300 overview=200 wide_columns=100 wide_rows=200 ;;
  full) many=25000 overview=5000 wide_columns=400 wide_rows=2000 ;;
esac
large_many=tsq_bench_large_many_$many
large_overview=tsq_bench_large_overview_$overview
large_diagram=tsq_bench_large_diagram_$size
large_wide=tsq_bench_large_wide_${wide_columns}x$wide_rows

# many_tables N: N tables t00001..., an index each, every third with a key
# to the table before it.
many_tables() {
  awk -v n="$1" 'BEGIN {
    print "SET foreign_key_checks = 0;"
    for (i = 1; i <= n; i++) {
      printf "CREATE TABLE t%05d (id INT PRIMARY KEY, v VARCHAR(20), p INT, KEY k_v (v)", i
      if (i > 1 && i % 3 == 0) printf ", CONSTRAINT fk_%05d FOREIGN KEY (p) REFERENCES t%05d (id)", i, i - 1
      print ") ENGINE=InnoDB;"
    }
  }'
}
# wide_table NAME COLUMNS ROWS: NAME with an id and COLUMNS - 1 text columns, ROWS rows.
wide_table() {
  awk -v name="$1" -v cols="$2" -v rows="$3" 'BEGIN {
    printf "CREATE TABLE %s (id INT PRIMARY KEY", name
    # ASCII texts: 400 columns of them fit in one InnoDB row.
    for (c = 1; c < cols; c++) printf ", c%03d VARCHAR(12) CHARACTER SET ascii", c
    print ") ENGINE=InnoDB;"
    for (r = 1; r <= rows; r += 100) {
      printf "INSERT INTO %s VALUES ", name
      for (k = r; k < r + 100 && k <= rows; k++) {
        printf "%s(%d", (k > r ? "," : ""), k
        for (c = 1; c < cols; c++) printf ",\"v%d_%d\"", k, c
        printf ")"
      }
      print ";"
    }
  }'
}
# large_database NAME TABLES SQL...: NAME made by the SQL of the commands
# given, unless it is kept from an earlier run with TABLES tables.
large_database() {
  local name=$1 want=$2 have
  shift 2
  have=$(my --batch -N -e "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '$name'")
  if [[ ${TSQ_BENCH_SCHEMA_KEEP:-} == 1 && $have == "$want" ]]; then
    echo "MariaDB: $name kept from an earlier run" >&2
    return
  fi
  echo "MariaDB: building $name ($want tables)" >&2
  my -e "DROP DATABASE IF EXISTS $name; CREATE DATABASE $name CHARACTER SET utf8mb4"
  "$@" | my "$name"
}
large_drop() {
  [[ ${TSQ_BENCH_SCHEMA_KEEP:-} == 1 ]] && return
  my -e "DROP DATABASE IF EXISTS $large_many; DROP DATABASE IF EXISTS $large_overview;
         DROP DATABASE IF EXISTS $large_diagram; DROP DATABASE IF EXISTS $large_wide" >/dev/null 2>&1 || true
}
both_wide() {
  wide_table ancha "$wide_columns" "$wide_rows"
  wide_table film 13 "$wide_rows"
}
large_database "$large_many" "$many" many_tables "$many"
large_database "$large_overview" "$overview" many_tables "$overview"
large_database "$large_diagram" 60 many_tables 60
large_database "$large_wide" 2 both_wide

echo "Window: $many, $overview and 60 tables, a table of $wide_columns columns × $wide_rows rows" >&2
bench_window_build tessarond-sql
[[ -f frontend/dist/index.html ]] || bench_fail "build the front end first"
bench_need_tools schema Xvfb WebKitWebDriver python3
bench_start_display schema
SIZE=$size WORK=$work PROGRAM=$PWD/$build/tessarond-sql MANY=$large_many OVERVIEW=$large_overview \
  DIAGRAM=$large_diagram WIDE=$large_wide MANY_TABLES=$many OVERVIEW_TABLES=$overview \
  WIDE_COLUMNS=$wide_columns python3 bench/schema_window.py
