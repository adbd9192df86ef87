#!/usr/bin/env bash
# A backup downloaded from the fake backup service through the test build's
# tessarond-invoke (only that build trusts the fake's CA), side by side with
# `curl -o` of the same file in the same run: wall time, peak memory and
# their ratio, and the program's peak at an eighth of the size, which must
# stay flat as the file grows (the body goes to the disk as it arrives).
#
# The time goal is on the transfers alone. The program's is timed from the
# confirmation it is sent to its end (the transfer, the closing sync and the
# exit), so that nothing of its start-up, its request or the look-up of the
# mailed code counts; curl's is its whole run. From each the same for a file
# of 1 KiB is taken away (a connection, a handshake and a request of the
# transfer, a start-up for curl). At full size the two take turns for a few
# rounds and the medians count: one round alone is at the mercy of the rest
# of the machine.
#
#   bench/download.sh smoke   64 MiB (run by `make test`, so that it never rots)
#   bench/download.sh full    1 GiB (run by `make bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/common.sh

bench_name=bench/download.sh
size=${1:-smoke}
case $size in
  smoke) bytes=$((64 << 20)) rounds=1 ;;
  full) bytes=$((1 << 30)) rounds=3 ;;
  *) echo "usage: $0 smoke|full" >&2; exit 2 ;;
esac
invoke="build-test/tessarond-invoke"
[[ -x $invoke ]] || bench_fail "no $invoke (the test build alone reaches the fake service)"
command -v curl >/dev/null || bench_fail "curl is missing"
bench_need_timer
bench_make_work download

bench_drop() {
  scripts/test-servers/fake-service stop "$work/fake" >/dev/null 2>&1 || true
}
eval "$(scripts/test-servers/fake-service start "$work/fake")"
host=${TESSAROND_API_URL#https://}
host=${host%%:*}
token=tsr_bench_token_0123456789abcdef
email=bench@example.com
fetch() {  # fetch METHOD PATH [BODY] [HEADER...]: the fake's answer
  local method=$1 path=$2 body=${3:-}
  shift 3 || shift $#
  curl -sS --cacert "$TESSAROND_TEST_CA_FILE" --resolve "$host:$TSQ_FAKE_SERVICE_PORT:127.0.0.1" \
    -X "$method" -H 'Content-Type: application/json' -H "Authorization: Bearer $token" "$@" \
    ${body:+--data "$body"} "$TESSAROND_API_URL$path"
}
json_get() {  # json_get KEY...: one member of the JSON on stdin
  python3 -c 'import json,sys
v=json.load(sys.stdin)
for k in sys.argv[1:]: v=v[k]
print(v)' "$@"
}
fetch POST /__test/seed "{\"users\":[{\"id\":\"u1\",\"email\":\"$email\",\"password\":\"x\",\"name\":\"B\"}],
  \"tokens\":[{\"token\":\"$token\",\"email\":\"$email\"}],
  \"backups\":[{\"owner\":\"$email\",\"id\":1,\"size_bytes\":$((bytes / 8))},
               {\"owner\":\"$email\",\"id\":2,\"size_bytes\":$bytes},
               {\"owner\":\"$email\",\"id\":3,\"size_bytes\":$bytes},
               {\"owner\":\"$email\",\"id\":4,\"size_bytes\":1024}]}" >/dev/null

mkdir -p "$work/home/Downloads" "$work/home/config"
# The user-dirs file writes $HOME itself, unexpanded.
# shellcheck disable=SC2016
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' >"$work/home/config/user-dirs.dirs"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data

last_code() {
  fetch GET "/__test/mailbox?email=$email" "" | python3 -c \
    'import json,sys; print(json.load(sys.stdin)["codes"][-1])'
}

# download_app ID: the program's request, code and transfer in one process;
# sets app_s and app_kb (its whole run) and confirm_s (from the confirmation
# sent to its end).
download_app() {
  local id=$1 answer code started
  rm -f "$work/in"
  : >"$work/out"
  mkfifo "$work/in"
  "$timer" -f '%e %M' -o "$work/time" "$invoke" <"$work/in" >"$work/out" &
  local runner=$!
  exec 3>"$work/in"
  printf '{"cmd":"tessarond_download_request","args":{"token":"%s","backupId":"%s"}}\n' \
    "$token" "$id" >&3
  until [[ $(wc -l <"$work/out") -ge 1 ]]; do sleep 0.05; done
  verification=$(head -n 1 "$work/out" | json_get ok verification_id)
  code=$(last_code)
  started=$EPOCHREALTIME
  printf '{"cmd":"tessarond_download_confirm","args":{"token":"%s","backupId":"%s","verificationId":"%s","code":"%s"}}\n' \
    "$token" "$id" "$verification" "$code" >&3
  exec 3>&-
  wait "$runner"
  confirm_s=$(awk -v from="$started" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.3f", to - from }')
  answer=$(tail -n 1 "$work/out")
  [[ $answer == '{"ok":"'* ]] || bench_fail "the download failed: ${answer:0:300}"
  saved=$(printf '%s' "$answer" | json_get ok)
  read -r app_s app_kb <"$work/time"
}

# download_curl ID: curl -o of the backup into curl.out, with a token asked
# for and confirmed first; sets cli_s and cli_kb.
download_curl() {
  local id=$1 verification download_token
  verification=$(fetch POST "/api/v2/backups/$id/download/request" '{"pc_name":"bench"}' |
    json_get data verification_id)
  download_token=$(fetch POST "/api/v2/backups/$id/download/confirm" \
    "{\"code\":\"$(last_code)\",\"verification_id\":\"$verification\"}" | json_get data download_token)
  read -r cli_s cli_kb < <(measure /dev/null curl -sS --cacert "$TESSAROND_TEST_CA_FILE" \
    --resolve "$host:$TSQ_FAKE_SERVICE_PORT:127.0.0.1" -H "Authorization: Bearer $token" \
    -H "X-Download-Token: $download_token" -o "$work/curl.out" \
    "$TESSAROND_API_URL/api/v2/backups/$id/download")
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Everything but the transfer of the body, on a file of 1 KiB.
download_app 4
base_s=$app_s
base_confirm_s=$confirm_s
rm -f "$saved"
download_curl 4
cli_base_s=$cli_s
download_app 1
small_kb=$app_kb
rm -f "$saved"

app_runs=() transfer_runs=() cli_runs=() cli_transfer_runs=()
app_kb=0 cli_kb_max=0
for ((round = 0; round < rounds; round++)); do
  download_app 2
  app_file=$saved
  [[ $(stat -c %s "$app_file") -eq $bytes ]] || bench_fail "the program saved $(stat -c %s "$app_file") bytes"
  app_runs+=("$app_s")
  transfer_runs+=("$(awk -v a="$confirm_s" -v b="$base_confirm_s" 'BEGIN { print a - b }')")
  run_kb=$app_kb
  download_curl 3
  [[ $(stat -c %s "$work/curl.out") -eq $bytes ]] || bench_fail "curl saved $(stat -c %s "$work/curl.out") bytes"
  cmp -s "$app_file" "$work/curl.out" || bench_fail "the two files differ"
  rm -f "$app_file" "$work/curl.out"
  cli_runs+=("$cli_s")
  cli_transfer_runs+=("$(awk -v a="$cli_s" -v b="$cli_base_s" 'BEGIN { print a - b }')")
  ((run_kb > ${app_peak_kb:-0})) && app_peak_kb=$run_kb
  ((cli_kb > cli_kb_max)) && cli_kb_max=$cli_kb
done
app_s=$(median "${app_runs[@]}")
transfer_s=$(median "${transfer_runs[@]}")
cli_s=$(median "${cli_runs[@]}")
cli_transfer_s=$(median "${cli_transfer_runs[@]}")
app_kb=$app_peak_kb
cli_kb=$cli_kb_max

awk -v bytes="$bytes" -v rounds="$rounds" -v base_s="$base_s" -v app_s="$app_s" -v app_kb="$app_kb" \
  -v small_kb="$small_kb" -v transfer_s="$transfer_s" -v cli_s="$cli_s" -v cli_kb="$cli_kb" \
  -v cli_transfer_s="$cli_transfer_s" -v size="$size" '
  function judged(ratio, goal) {
    if (size != "full") return sprintf("goal <= %.2f (judged at full size)", goal)
    return sprintf("goal <= %.2f  %s", goal, ratio <= goal ? "met" : "MISSED")
  }
  BEGIN {
  printf "backup download of %.0f MiB from the fake service%s\n", bytes / 1048576,
    (rounds > 1 ? sprintf(" (median of %d rounds)", rounds) : "")
  printf "  %-44s %8.2f s %9.1f MiB\n", "tessarond-invoke request + confirm", app_s, app_kb / 1024
  printf "  %-44s %8.2f s\n", "  the same of 1 KiB", base_s
  printf "  %-44s %8.2f s\n", "  its transfer (beyond that of 1 KiB)", transfer_s
  printf "  %-44s %10s %9.1f MiB\n", "  its peak at an eighth of the size", "", small_kb / 1024
  printf "  %-44s %8.2f s %9.1f MiB\n", "curl -o", cli_s, cli_kb / 1024
  printf "  %-44s %8.2f s\n", "  its transfer (beyond that of 1 KiB)", cli_transfer_s
  printf "  %-42s %8.2f\n", "ratio wall time (tessarond / curl)", app_s / (cli_s > 0 ? cli_s : 0.01)
  transfer_ratio = (transfer_s > 0 ? transfer_s : 0) / (cli_transfer_s > 0 ? cli_transfer_s : 0.01)
  flat_ratio = app_kb / (small_kb > 0 ? small_kb : 1)
  printf "  %-42s %8.2f   %s\n", "ratio wall time of the transfers", transfer_ratio, judged(transfer_ratio, 1.2)
  printf "  %-42s %8.2f\n", "ratio peak memory (tessarond / curl)", app_kb / (cli_kb > 0 ? cli_kb : 1)
  printf "  %-42s %8.2f   %s\n", "peak memory, full / eighth of the size", flat_ratio, judged(flat_ratio, 1.1)
}'
