#!/usr/bin/env bash
# import_sql_file of a generated dump through tessarond-invoke, side by side
# with `mariadb DB < dump.sql` on the same server in the same run: wall time,
# peak memory and their ratios, with the goals at full size: at most the
# client's wall time, a peak of at most 64 MiB plus the largest statement.
# The dump is written as mariadb-dump writes one: extended INSERTs of about
# 1 MiB each, with BLOBs of raw bytes (not UTF-8) escaped as the client does.
#
#   bench/import.sh smoke   a 3 MiB dump (run by `make test`, so that it never rots)
#   bench/import.sh full    a 300 MiB dump (run by `make bench`)
#
# Needs the variables that scripts/test-servers/mariadb prints (scripts/bench
# starts a server when they are not set).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh

bench_size import "${1:-smoke}"
case $size in
  smoke) mib=3 ;;
  full) mib=300 ;;
esac
bench_need_env mariadb TSQ_MARIADB_HOST TSQ_MARIADB_PORT TSQ_MARIADB_USER TSQ_MARIADB_PASSWORD
bench_find_invoke
client=$(command -v mariadb || command -v mysql)
bench_need_timer

bench_make_work import
app_db=tsq_bench_import_app_$$
cli_db=tsq_bench_import_cli_$$
sql() {
  "$client" --no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" \
    -p"$TSQ_MARIADB_PASSWORD" "$@"
}
bench_drop() {
  sql -e "DROP DATABASE IF EXISTS $app_db; DROP DATABASE IF EXISTS $cli_db" || true
}
sql -e "CREATE DATABASE $app_db CHARACTER SET utf8mb4; CREATE DATABASE $cli_db CHARACTER SET utf8mb4"

echo "writing a dump of $mib MiB" >&2
dump=$work/dump.sql
python3 - "$mib" "$dump" <<'PY'
import random, sys
mib, path = int(sys.argv[1]), sys.argv[2]
random.seed(7)
escapes = {0: b"\\0", 0x27: b"\\'", 0x5c: b"\\\\", 0x0a: b"\\n", 0x0d: b"\\r", 0x1a: b"\\Z", 0x22: b'\\"'}
table = [escapes.get(b, bytes([b])) for b in range(256)]
def quoted(data):
    return b"'" + b"".join(table[b] for b in data) + b"'"
blob = bytes(random.getrandbits(8) for _ in range(4096))
target = mib * 1024 * 1024
with open(path, "wb") as out:
    out.write(b"/*!40101 SET NAMES utf8mb4 */;\n/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n")
    out.write(b"DROP TABLE IF EXISTS `t`;\nCREATE TABLE `t` (\n  `id` int(11) NOT NULL,\n  `nota` varchar(200) DEFAULT NULL,\n"
              b"  `foto` blob DEFAULT NULL,\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n")
    out.write(b"LOCK TABLES `t` WRITE;\n/*!40000 ALTER TABLE `t` DISABLE KEYS */;\n")
    written, row = out.tell(), 0
    while written < target:
        values = []
        size = 0
        while size < 1024 * 1024 and written + size < target:
            row += 1
            start = (row * 131) % 3072
            value = b"(%d,'fila %d; \xc3\xb1',%s)" % (row, row, quoted(blob[start:start + 700]))
            values.append(value)
            size += len(value) + 1
        line = b"INSERT INTO `t` VALUES " + b",".join(values) + b";\n"
        out.write(line)
        written += len(line)
    out.write(b"/*!40000 ALTER TABLE `t` ENABLE KEYS */;\nUNLOCK TABLES;\n")
    out.write(b"/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n")

PY
rows=$(python3 -c "
import sys
print(open(sys.argv[1],'rb').read().count(b\",'fila \"))" "$dump")
largest=$(python3 -c "import sys; print(max(len(l) for l in open(sys.argv[1],'rb')))" "$dump")
stamp=$(python3 -c "import os,sys; s=os.stat(sys.argv[1]); print(s.st_size, s.st_mtime_ns // 1000)" "$dump")
read -r file_size file_modified <<<"$stamp"

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
save=$(
  cat <<JSON
{"cmd":"save_connection","args":{"input":{"id":"bench","name":"bench","host":"$TSQ_MARIADB_HOST","port":$TSQ_MARIADB_PORT,"user":"$TSQ_MARIADB_USER","password":"$TSQ_MARIADB_PASSWORD","db_type":"mysql"}}}
JSON
)
connect='{"cmd":"connect_db","args":{"connectionId":"bench"}}'
printf '%s\n%s\n{"cmd":"check_sql_import","args":{"connectionId":"bench","database":"%s","path":"%s"}}\n' \
  "$save" "$connect" "$app_db" "$dump" >"$work/check.in"
printf '%s\n{"cmd":"active_connections","args":{}}\n' "$connect" >"$work/base.in"
printf '%s\n{"cmd":"import_sql_file","args":{"connectionId":"bench","database":"%s","path":"%s","keepDatabase":false,"importId":"bench","fileSize":%s,"fileModified":%s}}\n' \
  "$connect" "$app_db" "$dump" "$file_size" "$file_modified" >"$work/full.in"

# The check (which the question needs) reads the file once, on its own run.
read -r check_s check_kb < <(measure "$work/check.out" "$invoke" <"$work/check.in")
read -r base_s base_kb < <(measure "$work/base.out" "$invoke" <"$work/base.in")
read -r app_s app_kb < <(measure "$work/app.out" "$invoke" <"$work/full.in")
bench_run_client "$client" --no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" \
  -u"$TSQ_MARIADB_USER" -p"$TSQ_MARIADB_PASSWORD" "$cli_db" <"$dump"

answer=$(grep -v '"event"' "$work/app.out" | tail -n 1)
[[ $answer == '{"ok":{"statements":'* ]] || bench_fail "import_sql_file failed: ${answer:0:300}"
[[ $(tail -n 1 "$work/check.out") == '{"ok":'* ]] || bench_fail "check_sql_import failed: $(tail -c 300 "$work/check.out")"
for db in "$app_db" "$cli_db"; do
  got=$(sql -N -e "SELECT COUNT(*) FROM $db.t")
  [[ $got == "$rows" ]] || bench_fail "$db.t holds $got rows, expected $rows"
done
app_sum=$(sql -N -e "CHECKSUM TABLE $app_db.t" | cut -f2)
cli_sum=$(sql -N -e "CHECKSUM TABLE $cli_db.t" | cut -f2)
[[ $app_sum == "$cli_sum" ]] || bench_fail "the tables differ: CHECKSUM $app_sum against $cli_sum"

awk -v rows="$rows" -v size="$size" -v mib="$mib" -v app_s="$app_s" -v app_kb="$app_kb" \
  -v base_s="$base_s" -v base_kb="$base_kb" -v check_s="$check_s" -v check_kb="$check_kb" \
  -v cli_s="$cli_s" -v cli_kb="$cli_kb" -v largest="$largest" '
  function judged(ratio, goal) {
    if (size != "full") return sprintf("goal <= %.2f (judged at full size)", goal)
    return sprintf("goal <= %.2f  %s", goal, ratio <= goal ? "met" : "MISSED")
  }
  BEGIN {
    printf "import of a %d MiB dump (%d rows, largest statement %.1f MiB)\n", mib, rows, largest / 1048576
    printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke import_sql_file", app_s, app_kb / 1024
    printf "  %-44s %8.2f s %9.1f MiB\n", "  of which start-up and connection", base_s, base_kb / 1024
    printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke check_sql_import (own run)", check_s, check_kb / 1024
    printf "  %-44s %8.2f s %9.1f MiB\n", "mariadb DB < dump.sql", cli_s, cli_kb / 1024
    q = cli_s > 0 ? cli_s : 0.01
    time_ratio = app_s / q
    bound_kb = 64 * 1024 + largest / 1024
    printf "  %-42s %8.2f   %s\n", "ratio wall time (tessarond / mariadb)", time_ratio, judged(time_ratio, 1.0)
    printf "  %-42s %8.2f\n", "ratio peak memory (tessarond / mariadb)", app_kb / (cli_kb > 0 ? cli_kb : 1)
    printf "  %-42s %8.2f   %s\n", "peak / (64 MiB + largest statement)", app_kb / bound_kb, judged(app_kb / bound_kb, 1.0)
  }'
