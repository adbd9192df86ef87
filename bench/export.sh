#!/usr/bin/env bash
# export_sql of a MySQL/MariaDB database through tessarond-invoke, side by side
# with `mariadb-dump --single-transaction --quick --hex-blob` in the same run:
# wall time, peak memory and output size, for .sql and for .zip (against the
# dump piped through `gzip -6`); then each dump is restored in turn and the
# tables' CHECKSUM TABLE compared with the source's.
#
#   bench/export.sh smoke   20,000 rows + 2,000 rows of 1 KiB VARBINARY
#   bench/export.sh full    1,000,000 rows + 100,000 rows of 1 KiB VARBINARY,
#                           three runs of each, in turns (medians compared)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh

bench_size export "${1:-smoke}"
blobs=$((rows / 10))
bench_need_env mariadb TSQ_MARIADB_HOST TSQ_MARIADB_PORT TSQ_MARIADB_USER TSQ_MARIADB_PASSWORD
bench_find_invoke
client=$(command -v mariadb || command -v mysql)
dumper=$(command -v mariadb-dump || command -v mysqldump) || bench_fail "mariadb-dump is missing"
bench_need_timer

bench_make_work export
db=tsq_bench_export_$$
connect=(--no-defaults -h"$TSQ_MARIADB_HOST" -P"$TSQ_MARIADB_PORT" -u"$TSQ_MARIADB_USER" -p"$TSQ_MARIADB_PASSWORD")
sql() { "$client" "${connect[@]}" "$@"; }
bench_drop() { sql -e "DROP DATABASE IF EXISTS $db" || true; }

echo "filling $db with $rows rows of 10 columns and $blobs rows of 1 KiB binary" >&2
sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
# Column i's texts hold a backslash and a quote, which the dump must escape.
sql "$db" -e "$(bench_mariadb_table "'nota ñ \\\\ \\' '")
CREATE TABLE v (id INT PRIMARY KEY, data VARBINARY(1024)) ENGINE=InnoDB;
INSERT INTO v SELECT seq, RANDOM_BYTES(1024) FROM seq_1_to_$blobs;"
checksums() { sql -N -e "CHECKSUM TABLE $db.t, $db.v" | awk '{print $2}' | tr '\n' ' '; }
source_sums=$(checksums)
# The fill leaves InnoDB flushing pages and purging old row versions for
# tens of seconds, which the first runs would share the server with: both
# clients are timed once it has settled (at most two minutes).
server_status() { sql -N -e "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '$1'"; }
dirty_pct=$(sql -N -e "SELECT @@GLOBAL.innodb_max_dirty_pages_pct")
sql -e "SET GLOBAL innodb_max_dirty_pages_pct = 0"
settle_start=$(date +%s)
while (($(date +%s) - settle_start < 120)); do
  [[ $(server_status INNODB_BUFFER_POOL_PAGES_DIRTY) == 0 && $(server_status INNODB_HISTORY_LIST_LENGTH) == 0 ]] && break
  sleep 0.2
done
sql -e "SET GLOBAL innodb_max_dirty_pages_pct = $dirty_pct"
echo "the server settled in $(($(date +%s) - settle_start)) s (dirty pages $(server_status INNODB_BUFFER_POOL_PAGES_DIRTY), purge backlog $(server_status INNODB_HISTORY_LIST_LENGTH))" >&2

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export_line() {
  cat <<JSON
{"cmd":"export_sql","args":{"params":{"connectionId":"bench","database":"$db","tables":[],"dropDatabase":false,"createDatabase":true,"dropTable":true,"createTable":true,"dataMode":"insert","maxInsertKb":1024,"outputPath":"$1","outputFormat":"$2"}}}
JSON
}
{
  cat <<JSON
{"cmd":"save_connection","args":{"input":{"id":"bench","name":"bench","host":"$TSQ_MARIADB_HOST","port":$TSQ_MARIADB_PORT,"user":"$TSQ_MARIADB_USER","password":"$TSQ_MARIADB_PASSWORD","db_type":"mysql"}}}
{"cmd":"connect_db","args":{"connectionId":"bench"}}
JSON
} >"$work/open.in"
{ cat "$work/open.in"; export_line "$work/ours.sql" sql; } >"$work/sql.in"
{ cat "$work/open.in"; export_line "$work/ours.zip" zip; } >"$work/zip.in"

# At full size each of the four runs three times, taking turns in both
# orders, and the median time of each is compared (the peak memory is the
# highest): one run of the dump alone moved by half a second from run to run.
# Every run starts with nothing of the last one's file left for the disk to
# take in (sync, not timed): the export makes its file durable before it
# ends, the dump leaves its file to the system, which wrote it out during
# the next run. And every run writes a new file: the shell empties the
# dump's file before the dump starts, while the export replaces its file
# with a rename that removes the last run's, which took the file system a
# tenth of a second for a file of this size. Both are removed, not timed.
rounds=1
[[ $size == full ]] && rounds=3
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
highest() { printf '%s\n' "$@" | sort -g | tail -n 1; }
read -r base_s base_kb < <(measure "$work/base.out" "$invoke" <"$work/open.in")
sql_times=() sql_kbs=() zip_times=() zip_kbs=() tool_times=() tool_kbs=() gz_times=() gz_kbs=()
# timed LIST OUT FILE COMMAND...: one run that writes FILE (and its standard
# output to OUT) after FILE is removed and a sync, its time and peak memory
# added to LIST_times and LIST_kbs.
timed() {
  local -n times=$1_times kbs=$1_kbs
  local out=$2
  rm -f "$3"
  shift 3
  sync
  read -r t kb < <(measure "$out" "$@")
  times+=("$t") kbs+=("$kb")
}
ours_sql() { timed sql "$work/sql.out" "$work/ours.sql" "$invoke" <"$work/sql.in"; }
tool_sql() { timed tool "$work/tool.sql" "$work/tool.sql" "$dumper" "${connect[@]}" --single-transaction --quick --hex-blob --databases "$db"; }
ours_zip() { timed zip "$work/zip.out" "$work/ours.zip" "$invoke" <"$work/zip.in"; }
tool_gz() {
  timed gz "$work/tool.sql.gz" "$work/tool.sql.gz" bash -c "\"$dumper\" $(printf '%q ' "${connect[@]}") --single-transaction --quick --hex-blob --databases $db | gzip -6"
}
for ((round = 1; round <= rounds; round++)); do
  # Each goes first in every other round.
  if ((round % 2 == 1)); then
    ours_sql; tool_sql; ours_zip; tool_gz
  else
    tool_sql; ours_sql; tool_gz; ours_zip
  fi
  for out in sql zip; do
    grep -q '"bytesWritten"' "$work/$out.out" || bench_fail "export_sql ($out) failed: $(tail -n 1 "$work/$out.out" | head -c 300)"
  done
done
sql_s=$(median "${sql_times[@]}") sql_kb=$(highest "${sql_kbs[@]}")
zip_s=$(median "${zip_times[@]}") zip_kb=$(highest "${zip_kbs[@]}")
tool_s=$(median "${tool_times[@]}") tool_kb=$(highest "${tool_kbs[@]}")
gz_s=$(median "${gz_times[@]}") gz_kb=$(highest "${gz_kbs[@]}")
((rounds == 1)) || echo "  runs (s): .sql ${sql_times[*]} / dump ${tool_times[*]} / .zip ${zip_times[*]} / dump|gzip ${gz_times[*]}"

restore_check() {
  local label=$1 file=$2 start end
  sql -e "DROP DATABASE $db"
  start=$(date +%s.%N)
  if [[ $file == *.zip ]]; then unzip -p "$file" | sql; else sql <"$file"; fi
  end=$(date +%s.%N)
  local sums
  sums=$(checksums)
  [[ $sums == "$source_sums" ]] || bench_fail "$label restored other data: $sums, expected $source_sums"
  awk -v l="$label" -v s="$start" -v e="$end" 'BEGIN { printf "  %-44s %8.2f s\n", "restore of " l, e - s }'
}

size_of() { stat -c %s "$1"; }
awk -v rows="$rows" -v blobs="$blobs" -v base_s="$base_s" -v sql_s="$sql_s" -v sql_kb="$sql_kb" \
  -v zip_s="$zip_s" -v zip_kb="$zip_kb" -v tool_s="$tool_s" -v tool_kb="$tool_kb" -v gz_s="$gz_s" \
  -v gz_kb="$gz_kb" -v ours="$(size_of "$work/ours.sql")" -v oursz="$(size_of "$work/ours.zip")" \
  -v tool="$(size_of "$work/tool.sql")" -v toolz="$(size_of "$work/tool.sql.gz")" -v size="$size" '
  function judged(ratio, goal) {
    if (size != "full") return sprintf("goal <= %.2f (judged at full size)", goal)
    return sprintf("goal <= %.2f  %s", goal, ratio <= goal ? "met" : "MISSED")
  }
  BEGIN {
  printf "export of %d rows x 10 columns + %d rows of 1 KiB binary\n", rows, blobs
  printf "  %-44s %8.2f s %9.1f MiB %10.1f MiB out\n", "tessarond-invoke export_sql .sql", sql_s, sql_kb / 1024, ours / 1048576
  printf "  %-44s %8.2f s\n", "  of which start-up and connect", base_s
  printf "  %-44s %8.2f s %9.1f MiB %10.1f MiB out\n", "mariadb-dump --quick --hex-blob", tool_s, tool_kb / 1024, tool / 1048576
  printf "  %-44s %8.2f s %9.1f MiB %10.1f MiB out\n", "tessarond-invoke export_sql .zip", zip_s, zip_kb / 1024, oursz / 1048576
  printf "  %-44s %8.2f s %9.1f MiB %10.1f MiB out\n", "mariadb-dump ... | gzip -6", gz_s, gz_kb / 1024, toolz / 1048576
  sql_ratio = sql_s / (tool_s > 0 ? tool_s : 0.01)
  zip_ratio = zip_s / (gz_s > 0 ? gz_s : 0.01)
  printf "  %-42s %8.2f   %s\n", "ratio wall time .sql (tessarond / dump)", sql_ratio, judged(sql_ratio, 1.0)
  printf "  %-42s %8.2f   %s\n", "ratio wall time .zip (tessarond / dump|gzip)", zip_ratio, judged(zip_ratio, 1.0)
  printf "  %-42s %8.2f\n", "ratio peak memory .sql (tessarond / dump)", sql_kb / (tool_kb > 0 ? tool_kb : 1)
  printf "  %-42s %8.2f\n", "ratio peak memory .zip (tessarond / dump)", zip_kb / (tool_kb > 0 ? tool_kb : 1)
}'
restore_check "our .sql" "$work/ours.sql"
restore_check "our .zip" "$work/ours.zip"
restore_check "mariadb-dump" "$work/tool.sql"
