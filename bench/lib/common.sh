# shellcheck shell=bash
# What the query benchmarks (bench/mysql.sh, postgres.sh, sqlite.sh) share,
# and the server helpers of the others that source it (export.sh, schema.sh):
# sourced by them after `set -euo pipefail` and `cd` to the top folder, never
# run on its own (scripts/bench runs bench/*.sh only, not this folder).
#
# A benchmark calls, in this order: bench_size, bench_need_env (server
# benchmarks), bench_find_invoke, bench_need_timer, bench_make_work; then fills
# its table and calls bench_write_inputs, bench_run_app, bench_run_client,
# bench_check_answer, bench_check_client_rows and bench_report.

# The program's secrets go to a key file of the benchmark's own data folder,
# never to the caller's desktop keyring.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# Stops the benchmark with a message naming it.
bench_fail() {
  echo "$bench_name: $*" >&2
  exit 1
}

# What the program must reach at full size: the peak memory of execute_query
# against the size of its answer. Each benchmark passes its own time goal to
# bench_report.
memory_goal=2.0

# bench_size NAME SIZE: sets bench_name, size and the number of rows for SIZE.
bench_size() {
  bench_name=bench/$1.sh
  size=$2
  case $2 in
    smoke) rows=20000 ;;
    full) rows=1000000 ;;
    *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
  esac
}

# bench_need_env SERVER VAR...: every VAR that scripts/test-servers/SERVER prints.
bench_need_env() {
  local server=$1 v
  shift
  for v in "$@"; do
    [[ -n ${!v:-} ]] || bench_fail "$v is not set (start scripts/test-servers/$server first)"
  done
}

# Sets invoke to the tessarond-invoke of the release build, else the test build.
bench_find_invoke() {
  local build
  invoke=
  for build in "${TSQ_BENCH_BUILD:-build}" build-test; do
    if [[ -x $build/tessarond-invoke ]]; then invoke=$build/tessarond-invoke; break; fi
  done
  [[ -n $invoke ]] || bench_fail "no tessarond-invoke in build/ or build-test/ (run make build)"
}

# Sets psql to PostgreSQL's client: the one on PATH, else the packaged one.
bench_find_psql() {
  psql=$(command -v psql || true)
  [[ -n $psql ]] || psql=/usr/lib/postgresql/15/bin/psql
  [[ -x $psql ]] || bench_fail "psql is missing (package postgresql-client-15)"
}

# pg DATABASE ARG...: psql on DATABASE of the server that TSQ_PG_* name, in
# clear, stopping at the first error. psql takes nothing of the caller's PG*
# settings but the password.
pg() {
  local database=$1
  shift
  env -u PGSERVICE -u PGOPTIONS PGPASSWORD="$TSQ_PG_PASSWORD" "$psql" -X -q -v ON_ERROR_STOP=1 \
    "host=$TSQ_PG_HOST port=$TSQ_PG_PORT user=$TSQ_PG_USER dbname=$database sslmode=disable" "$@"
}

# bench_mariadb_table NOTE: the SQL that creates the 10-column table t of the
# MariaDB benchmarks and fills it with rows rows; column i holds the text
# NOTE (an SQL string) and the row's number, NULL in every tenth row.
bench_mariadb_table() {
  cat <<SQL
CREATE TABLE t (
  id INT PRIMARY KEY, a INT, b BIGINT, c DECIMAL(12,2), d DOUBLE,
  e VARCHAR(32), f VARCHAR(64), g DATE, h DATETIME, i TEXT
) ENGINE=InnoDB;
INSERT INTO t
SELECT seq, seq % 1000, seq * 7919, seq / 100, seq / 7,
       CONCAT('nombre-', seq), SHA1(seq), DATE('2024-01-01') + INTERVAL (seq % 365) DAY,
       TIMESTAMP('2024-01-01 08:00:00') + INTERVAL seq SECOND,
       IF(seq % 10 = 0, NULL, CONCAT($1, seq))
FROM seq_1_to_$rows;
SQL
}

bench_need_timer() {
  timer=/usr/bin/time
  [[ -x $timer ]] || bench_fail "$timer is missing (package time)"
}

# bench_make_work NAME: sets work to a new folder, removed on exit. A benchmark
# that leaves something elsewhere (a database on a server) defines
# bench_drop, which runs first.
bench_make_work() {
  work=$(mktemp -d "/tmp/tessarond-bench-$1.XXXXXX")
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if declare -F bench_drop >/dev/null; then bench_drop; fi
  rm -rf "$work"
}

# Peak RSS (KiB) and wall seconds of one command, from GNU time.
measure() {
  local out=$1
  shift
  "$timer" -f '%e %M' -o "$work/time" "$@" >"$out"
  cat "$work/time"
}

# bench_write_inputs SAVE DATABASE: the program's input for the start-up alone
# (base.in: SELECT 1) and for the big result (full.in: SELECT * FROM t). Each
# starts with the line SAVE (a save_connection command; none when empty),
# then connects the connection "bench" and runs the query on DATABASE (JSON).
bench_write_inputs() {
  bench_input "$1" "$2" "SELECT 1" >"$work/base.in"
  bench_input "$1" "$2" "SELECT * FROM t" >"$work/full.in"
}

bench_input() {
  [[ -z $1 ]] || printf '%s\n' "$1"
  cat <<JSON
{"cmd":"connect_db","args":{"connectionId":"bench"}}
{"cmd":"execute_query","args":{"connectionId":"bench","database":$2,"sql":"$3"}}
JSON
}

# Runs tessarond-invoke on base.in, then on full.in: sets base_s, base_kb,
# app_s and app_kb; the answers go to base.out and app.out.
bench_run_app() {
  read -r base_s base_kb < <(measure "$work/base.out" "$invoke" <"$work/base.in")
  read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
}

# bench_run_client COMMAND...: the outside tool, on the same rows; sets cli_s
# and cli_kb, its output goes to cli.out.
bench_run_client() {
  read -r cli_s cli_kb < <(measure "$work/cli.out" "$@")
}

# Every answer must be there: one "[" for the columns, one for the list of
# rows and one per row (the cells hold no brackets). Sets answer_bytes, the
# size of the answer's line.
bench_check_answer() {
  local got
  tail -n 1 "$work/app.out" >"$work/answer"
  answer_bytes=$(wc -c <"$work/answer")
  if [[ $(head -c 6 "$work/answer") != '{"ok":' ]]; then
    bench_fail "execute_query failed: $(head -c 300 "$work/answer")"
  fi
  got=$(tr -cd '[' <"$work/answer" | wc -c)
  ((got - 2 == rows)) || bench_fail "execute_query answered $((got - 2)) rows, expected $rows"
}

# bench_check_client_rows CLIENT COUNT: the outside tool printed every row too.
bench_check_client_rows() {
  (($2 == rows)) || bench_fail "$1 printed $2 rows, expected $rows"
}

# bench_report TITLE OPENING CLIENT_COMMAND CLIENT TIME_GOAL: the figures of
# the run, their ratios, and the ratios against the goals: wall time at most
# TIME_GOAL times the client's, peak memory at most memory_goal times the
# answer's size. The goals are judged at full size only: at smoke size the
# start-up outweighs the rows.
bench_report() {
  awk -v rows="$rows" -v base_s="$base_s" -v base_kb="$base_kb" -v app_s="$app_s" -v app_kb="$app_kb" \
    -v cli_s="$cli_s" -v cli_kb="$cli_kb" -v title="$1" -v opening="$2" -v command="$3" -v client="$4" \
    -v time_goal="$5" -v memory_goal="$memory_goal" -v answer_bytes="$answer_bytes" -v size="$size" '
  function judged(ratio, goal) {
    if (size != "full") return sprintf("goal <= %.2f (judged at full size)", goal)
    return sprintf("goal <= %.2f  %s", goal, ratio <= goal ? "met" : "MISSED")
  }
  BEGIN {
    printf "SELECT * of %d rows x 10 columns%s\n", rows, title
    printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke execute_query", app_s, app_kb / 1024
    printf "  %-44s %8.2f s %9.1f MiB\n", "  of which start-up, " opening ", SELECT 1", base_s, base_kb / 1024
    printf "  %-44s %8.2f s %9.1f MiB\n", command, cli_s, cli_kb / 1024
    printf "  %-44s %10s %9.1f MiB\n", "answer of execute_query", "", answer_bytes / 1048576
    q = cli_s > 0 ? cli_s : 0.01
    time_ratio = app_s / q
    memory_ratio = app_kb * 1024 / (answer_bytes > 0 ? answer_bytes : 1)
    printf "  %-42s %8.2f   %s\n", "ratio wall time (tessarond / " client ")", time_ratio, judged(time_ratio, time_goal)
    printf "  %-42s %8.2f\n", "ratio wall time without start-up", (app_s - base_s > 0 ? app_s - base_s : 0) / q
    printf "  %-42s %8.2f\n", "ratio peak memory (tessarond / " client ")", app_kb / (cli_kb > 0 ? cli_kb : 1)
    printf "  %-42s %8.2f   %s\n", "ratio peak memory / answer size", memory_ratio, judged(memory_ratio, memory_goal)
  }'
}
