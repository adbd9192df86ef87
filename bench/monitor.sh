#!/usr/bin/env bash
# Server monitor snapshots through tessarond-invoke while idle connections
# are held open, side by side with the engine's own client running the same
# statements on a fresh connection each time (`mariadb -e`, `psql -c`), in
# the same run: time per snapshot, peak memory and their ratios. Afterwards
# the servers must be as they were: MariaDB's Threads_connected back to its
# start with Aborted_clients and Aborted_connects unchanged; PostgreSQL's
# sessions back to their start, and the program never above its pool.
#
#   bench/monitor.sh smoke   10 idle connections, 20 snapshots per engine
#                            (run by `make test`, so that it never rots)
#   bench/monitor.sh full    10 and then 400 idle connections, 200 snapshots
#                            each (the test servers allow 500 connections)
#
# Needs the variables that scripts/test-servers/mariadb and postgres print
# (scripts/bench starts the servers when they are not set).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh

bench_name=bench/monitor.sh
case ${1:-smoke} in
  smoke) idle_counts=(10) snapshots=20 ;;
  full) idle_counts=(10 400) snapshots=200 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
# A snapshot that takes this long has failed its purpose (the screen asks
# for one every 5 s).
goal_ms=5000

bench_need_env mariadb TSQ_MARIADB_HOST TSQ_MARIADB_PORT TSQ_MARIADB_USER TSQ_MARIADB_PASSWORD
bench_need_env postgres TSQ_PG_HOST TSQ_PG_PORT TSQ_PG_USER TSQ_PG_PASSWORD
bench_find_invoke
bench_need_timer
mariadb=$(command -v mariadb || command -v mysql || true)
[[ -n $mariadb ]] || bench_fail "the mariadb client is missing (package mariadb-client)"
psql=$(command -v psql || true)
[[ -n $psql ]] || psql=/usr/lib/postgresql/15/bin/psql
[[ -x $psql ]] || bench_fail "psql is missing (package postgresql-client-15)"
pgbench=$(command -v pgbench || true)
[[ -n $pgbench ]] || pgbench=/usr/lib/postgresql/15/bin/pgbench
[[ -x $pgbench ]] || bench_fail "pgbench is missing (package postgresql-15)"
command -v jq >/dev/null || bench_fail "jq is missing (package jq)"

bench_make_work monitor
db=tsq_bench_mon_$$
idle_pids=()
stop_pids=()

my() {
  "$mariadb" --no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" \
    -p"$TSQ_MARIADB_PASSWORD" "$@"
}
my_status() {
  my -N -B -e "SHOW GLOBAL STATUS LIKE '$1'" | cut -f2
}
pg_conninfo() {
  echo "host=$TSQ_PG_HOST port=$TSQ_PG_PORT user=$TSQ_PG_USER dbname=$1 sslmode=disable"
}
# psql and pgbench take nothing of the caller's PG* settings but the password.
pg() {
  local database=$1
  shift
  env -u PGSERVICE -u PGOPTIONS PGPASSWORD="$TSQ_PG_PASSWORD" "$psql" -X -q -v ON_ERROR_STOP=1 \
    "$(pg_conninfo "$database")" "$@"
}
pg_sessions() {
  pg postgres -At -c "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"
}

# Ends the idle sessions: the MariaDB clients quit at the end of their
# input (killing them would count as aborted clients), pgbench is stopped by
# its process id.
close_idle() {
  if [[ -n ${idle_fd:-} ]]; then
    exec {idle_fd}>&-
    idle_fd=
  fi
  local pid
  for pid in "${stop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${idle_pids[@]}" "${stop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  idle_pids=()
  stop_pids=()
}

bench_drop() {
  close_idle
  my -e "DROP DATABASE IF EXISTS $db" >/dev/null 2>&1 || true
  pg postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
}

# wait_for WHAT COMMAND...: until COMMAND succeeds, 60 s at most.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 600; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  bench_fail "timed out waiting for $what"
}

# MariaDB idle sessions: clients that read their statements from a FIFO
# nobody writes to. Closing the one writer ends them all with a proper quit.
open_idle_mariadb() {
  local n=$1 start i
  start=$(my_status Threads_connected)
  rm -f "$work/idle.fifo"
  mkfifo "$work/idle.fifo"
  exec {idle_fd}<>"$work/idle.fifo"
  for ((i = 0; i < n; i++)); do
    my <"$work/idle.fifo" {idle_fd}>&- >/dev/null 2>&1 &
    idle_pids+=($!)
  done
  wait_for "$n idle MariaDB sessions" test_mariadb_connected $((start + n))
}
test_mariadb_connected() { (($(my_status Threads_connected) >= $1)); }
test_mariadb_back() { (($(my_status Threads_connected) == $1)); }

# PostgreSQL idle sessions: pgbench clients that only sleep on their side.
open_idle_postgres() {
  local n=$1
  printf '\\sleep 3600 s\n' >"$work/sleep.sql"
  env -u PGSERVICE -u PGOPTIONS PGPASSWORD="$TSQ_PG_PASSWORD" "$pgbench" -n -c "$n" -j 4 \
    -T 3600 -f "$work/sleep.sql" "$(pg_conninfo postgres)" >/dev/null 2>&1 &
  stop_pids+=($!)
  wait_for "$n idle PostgreSQL sessions" test_pgbench_sessions "$n"
}
test_pgbench_sessions() {
  (($(pg postgres -At -c "SELECT count(*) FROM pg_stat_activity WHERE application_name = \
'pgbench' AND state = 'idle'") == $1))
}
test_pg_back() { (($(pg_sessions) == $1)); }

# write_inputs ENGINE: base.in (save and connect) and full.in (the same,
# then the snapshots of the bench database).
write_inputs() {
  local save
  case $1 in
    mariadb) save="{\"cmd\":\"save_connection\",\"args\":{\"input\":{\"id\":\"bench\",\"name\":\"bench\",\
\"host\":\"$TSQ_MARIADB_HOST\",\"port\":$TSQ_MARIADB_PORT,\"user\":\"$TSQ_MARIADB_USER\",\
\"password\":\"$TSQ_MARIADB_PASSWORD\",\"database\":\"$db\",\"db_type\":\"mysql\"}}}" ;;
    postgres) save="{\"cmd\":\"save_connection\",\"args\":{\"input\":{\"id\":\"bench\",\"name\":\"bench\",\
\"host\":\"$TSQ_PG_HOST\",\"port\":$TSQ_PG_PORT,\"user\":\"$TSQ_PG_USER\",\
\"password\":\"$TSQ_PG_PASSWORD\",\"database\":\"$db\",\"db_type\":\"postgresql\",\
\"pg_ssl_mode\":\"disable\"}}}" ;;
  esac
  {
    printf '%s\n' "$save"
    echo '{"cmd":"connect_db","args":{"connectionId":"bench"}}'
  } >"$work/base.in"
  cp "$work/base.in" "$work/full.in"
  local i
  for ((i = 0; i < snapshots; i++)); do
    echo "{\"cmd\":\"get_database_monitor\",\"args\":{\"connectionId\":\"bench\",\"database\":\"$db\"}}"
  done >>"$work/full.in"
}

# The statements of one snapshot, each client on a connection of its own.
mariadb_client_runs() {
  local i
  for ((i = 0; i < snapshots; i++)); do
    my -D "$db" -N -B -e "SELECT VERSION(); SHOW GLOBAL STATUS;
SHOW GLOBAL VARIABLES WHERE Variable_name IN ('max_connections','version','version_comment','max_used_connections');
SHOW FULL PROCESSLIST;
SELECT COALESCE(SUM(data_length + index_length), 0), COUNT(*), COALESCE(SUM(table_rows), 0)
FROM information_schema.tables WHERE table_schema = '$db'" >/dev/null
  done
}
postgres_client_runs() {
  local i
  for ((i = 0; i < snapshots; i++)); do
    pg "$db" -At -c "SELECT version()" \
      -c "SELECT COALESCE(EXTRACT(EPOCH FROM (now() - pg_postmaster_start_time()))::bigint, 0)" \
      -c "SELECT count(*)::bigint FROM pg_stat_activity" \
      -c "SELECT count(*)::bigint FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid()" \
      -c "SELECT setting FROM pg_settings WHERE name = 'max_connections'" \
      -c "SELECT numbackends::bigint, xact_commit::bigint, xact_rollback::bigint, blks_read::bigint,
blks_hit::bigint, tup_returned::bigint, tup_fetched::bigint, tup_inserted::bigint, tup_updated::bigint,
tup_deleted::bigint, conflicts::bigint, deadlocks::bigint, temp_files::bigint, temp_bytes::bigint
FROM pg_stat_database WHERE datname = current_database()" \
      -c "SELECT pid, COALESCE(usename, ''), COALESCE(client_addr::text, ''), datname, state,
COALESCE(wait_event_type, ''), COALESCE(wait_event, ''), GREATEST(0, EXTRACT(EPOCH FROM
(now() - COALESCE(query_start, state_change)))::bigint), query FROM pg_stat_activity
WHERE pid <> pg_backend_pid() ORDER BY query_start NULLS LAST" \
      -c "SELECT pg_database_size(current_database())::bigint" \
      -c "SELECT count(*)::bigint, COALESCE(sum(n_live_tup), 0)::bigint FROM pg_stat_user_tables
WHERE schemaname = 'public'" >/dev/null
  done
}
export -f my pg pg_conninfo mariadb_client_runs postgres_client_runs
export mariadb psql db snapshots TSQ_MARIADB_HOST TSQ_MARIADB_PORT TSQ_MARIADB_USER \
  TSQ_MARIADB_PASSWORD TSQ_PG_HOST TSQ_PG_PORT TSQ_PG_USER TSQ_PG_PASSWORD

# Every snapshot answered, each seeing at least the idle sessions.
check_answers() {
  local idle=$1 answered fewest
  answered=$(grep -c '^{"ok":{"collected_at_ms":' "$work/app.out" || true)
  ((answered == snapshots)) ||
    bench_fail "$answered of $snapshots snapshots answered: $(grep -m1 '"err"' "$work/app.out" | head -c 300)"
  fewest=$(grep '^{"ok":{"collected_at_ms":' "$work/app.out" | jq -s 'map(.ok.processes | length) | min')
  ((fewest >= idle)) || bench_fail "a snapshot listed $fewest sessions, fewer than the $idle idle ones"
}

report() {
  awk -v engine="$1" -v client="$2" -v idle="$3" -v n="$snapshots" -v base_s="$base_s" \
    -v app_s="$app_s" -v app_kb="$app_kb" -v cli_s="$cli_s" -v cli_kb="$cli_kb" -v goal="$goal_ms" 'BEGIN {
    per = (app_s - base_s > 0 ? app_s - base_s : 0) / n * 1000
    cper = cli_s / n * 1000
    printf "Monitor snapshot of %s with %d idle connections, %d snapshots\n", engine, idle, n
    printf "  %-44s %8.1f ms %9.1f MiB\n", "tessarond-invoke get_database_monitor", per, app_kb / 1024
    printf "  %-44s %8.1f ms %9.1f MiB\n", client " (fresh connection each)", cper, cli_kb / 1024
    printf "  %-42s %8.2f\n", "ratio time per snapshot (tessarond / client)", per / (cper > 0 ? cper : 0.01)
    printf "  %-42s %8.2f\n", "ratio peak memory (tessarond / client)", app_kb / (cli_kb > 0 ? cli_kb : 1)
    if (per >= goal) { printf "  goal missed: %.1f ms per snapshot, goal below %d ms\n", per, goal; exit 1 }
  }' || bench_fail "a snapshot took longer than the goal"
}

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

# ------------------------------------------------------------------ MariaDB
my -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
my "$db" -e "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(32)) ENGINE=InnoDB;
INSERT INTO t SELECT seq, CONCAT('v', seq) FROM seq_1_to_1000;"
write_inputs mariadb
for idle in "${idle_counts[@]}"; do
  connected=$(my_status Threads_connected)
  aborted_clients=$(my_status Aborted_clients)
  aborted_connects=$(my_status Aborted_connects)
  open_idle_mariadb "$idle"
  read -r base_s _ < <(measure "$work/base.out" "$invoke" <"$work/base.in")
  read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
  read -r cli_s cli_kb < <(measure /dev/null bash -c mariadb_client_runs)
  check_answers "$idle"
  close_idle
  wait_for "Threads_connected back to $connected" test_mariadb_back "$connected"
  [[ $(my_status Aborted_clients) == "$aborted_clients" ]] ||
    bench_fail "Aborted_clients went from $aborted_clients to $(my_status Aborted_clients)"
  [[ $(my_status Aborted_connects) == "$aborted_connects" ]] ||
    bench_fail "Aborted_connects went from $aborted_connects to $(my_status Aborted_connects)"
  report MariaDB "mariadb -e" "$idle"
done

# --------------------------------------------------------------- PostgreSQL
pg postgres -c "CREATE DATABASE $db"
pg "$db" -c "CREATE TABLE t (id int PRIMARY KEY, v text);
INSERT INTO t SELECT s, 'v' || s FROM generate_series(1, 1000) s; ANALYZE t;"
write_inputs postgres
pool=$((2 * $(getconf _NPROCESSORS_ONLN)))
for idle in "${idle_counts[@]}"; do
  sessions=$(pg_sessions)
  open_idle_postgres "$idle"
  read -r base_s _ < <(measure "$work/base.out" "$invoke" <"$work/base.in")
  read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
  read -r cli_s cli_kb < <(measure /dev/null bash -c postgres_client_runs)
  check_answers "$idle"
  # The program's sessions in the bench database: the ones a snapshot lists
  # there, and its own.
  most=$(grep '^{"ok":{"collected_at_ms":' "$work/app.out" |
    jq -s --arg db "$db" 'map([.ok.processes[] | select(.db == $db)] | length + 1) | max')
  ((most <= pool)) || bench_fail "the program held $most sessions, its pool allows $pool"
  close_idle
  wait_for "PostgreSQL sessions back to $sessions" test_pg_back "$sessions"
  report PostgreSQL "psql -c" "$idle"
done
