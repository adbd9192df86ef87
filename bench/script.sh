#!/usr/bin/env bash
# execute_query of a long SQLite script through tessarond-invoke, side by side
# with `sqlite3 DB < script.sql` on a copy of the same file in the same run:
# wall time, peak memory and their ratio, with the goals at full size of at
# most 1.5 times the client's wall time and a peak memory of at most three
# times the script's size (the request's text, and its parsed copy, are two
# of them: the statements are read and run one at a time). The script is
# what the statement reader goes through: triggers whose bodies hold
# semicolons, and rows whose texts and comments hold semicolons and END, in
# one transaction.
#
#   bench/script.sh smoke   20,000 statements (run by `make test`, so that it never rots)
#   bench/script.sh full    1,000,000 statements (run by `make bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh
source bench/lib/sqlite_table.sh

bench_size script "${1:-smoke}"
bench_find_invoke
client=$(command -v sqlite3) || bench_fail "the sqlite3 program is missing (package sqlite3)"
bench_need_timer

bench_make_work script
db=$work/bench.db
"$client" "$db" "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT); CREATE TABLE log (n INTEGER)"
cp "$db" "$work/client.db"
bench_sqlite_connection "$db"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

echo "writing a script of $rows statements" >&2
python3 - "$rows" "$work" <<'PY'
import json, sys
rows, work = int(sys.argv[1]), sys.argv[2]
parts = ["CREATE TRIGGER t_log AFTER INSERT ON t BEGIN\n"
         "  INSERT INTO log VALUES (new.id);\n"
         "  SELECT CASE WHEN new.id < 0 THEN 1 END;\nEND;\n",
         "BEGIN;\n"]
for i in range(rows - 1):
    parts.append(f"INSERT INTO t VALUES ({i}, 'fila; {i} END;'); -- END;\n")
parts.append("COMMIT;\n")
script = "".join(parts)
with open(f"{work}/script.sql", "w") as f:
    f.write(script)
with open(f"{work}/full.in", "w") as f:
    f.write('{"cmd":"connect_db","args":{"connectionId":"bench"}}\n')
    f.write(json.dumps({"cmd": "execute_query",
                        "args": {"connectionId": "bench", "database": None, "sql": script}}) + "\n")
PY

read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
read -r cli_s cli_kb < <(measure "$work/cli.out" "$client" "$work/client.db" <"$work/script.sql")

answer=$(tail -n 1 "$work/app.out")
[[ $answer == '{"ok":'* ]] || bench_fail "execute_query failed: ${answer:0:300}"
for file in "$db" "$work/client.db"; do
  got=$("$client" "$file" "SELECT (SELECT COUNT(*) FROM t) || ' ' || (SELECT COUNT(*) FROM log)")
  [[ $got == "$((rows - 1)) $((rows - 1))" ]] || bench_fail "$file holds $got rows, expected $((rows - 1)) each"
done

awk -v rows="$rows" -v app_s="$app_s" -v app_kb="$app_kb" -v cli_s="$cli_s" -v cli_kb="$cli_kb" \
  -v bytes="$(wc -c <"$work/script.sql")" -v size="$size" '
BEGIN {
  printf "a script of %d statements (%.1f MiB) with a trigger (SQLite)\n", rows, bytes / 1048576
  printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke execute_query", app_s, app_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "sqlite3 DB < script.sql", cli_s, cli_kb / 1024
  ratio = app_s / (cli_s > 0 ? cli_s : 0.01)
  goal = 1.5
  judged = size == "full" ? sprintf("goal <= %.2f  %s", goal, ratio <= goal ? "met" : "MISSED") \
                          : sprintf("goal <= %.2f (judged at full size)", goal)
  printf "  %-42s %8.2f   %s\n", "ratio wall time (tessarond / sqlite3)", ratio, judged
  printf "  %-42s %8.2f\n", "ratio peak memory (tessarond / sqlite3)", app_kb / (cli_kb > 0 ? cli_kb : 1)
  held = app_kb * 1024 / bytes
  mem_goal = 3
  judged = size == "full" ? sprintf("goal <= %.2f  %s", mem_goal, held <= mem_goal ? "met" : "MISSED") \
                          : sprintf("goal <= %.2f (judged at full size)", mem_goal)
  printf "  %-42s %8.2f   %s\n", "ratio peak memory / script size", held, judged
}'
