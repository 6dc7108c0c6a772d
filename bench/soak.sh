#!/usr/bin/env bash
# Soak run against one host: connect/stream/disconnect cycles with one phone, then consumer open/close
# cycles on the virtual camera while the phone streams. Reports failures (goal 0) and the host's file
# descriptors, heap in use, threads and resident memory before and after each phase (goal: no growth).
#   bench/soak.sh [--cycles N] [--consumers N] [--build DIR]   (defaults 100, 100, build)
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=100
consumers=100
BENCH_NAME=soak
source scripts/lib/bench.sh
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) bench_value "$@"; cycles=$2 ;;
    --consumers) bench_value "$@"; consumers=$2 ;;
    --build | -h | --help) bench_option "$@" ;;
    *) bench_fail "unknown option $1 (see --help)" ;;
  esac
  shift 2
done
bench_whole "$cycles" --cycles
bench_whole "$consumers" --consumers
bench_bin vcam-host vcam-phone vcam-capture

# shellcheck source=../scripts/lib/private-session.sh
source scripts/lib/private-session.sh
logs="$(cd "$build" && pwd)/soak"
keep_logs() {
  mkdir -p "$logs"
  cp "$PRIVATE_SESSION_DIR"/*.jsonl "$PRIVATE_SESSION_DIR"/*.log "$logs"/ 2>/dev/null || true
  private_session_stop
}
trap keep_logs EXIT
trap 'exit 130' INT TERM
private_session_start || exit 1
dir=$PRIVATE_SESSION_DIR
export XDG_CONFIG_HOME="$dir/config"

mkfifo -m 600 "$dir/commands"
sleep infinity >"$dir/commands" &
private_session_track $!
"$bin/vcam-host" --port 0 --headless <"$dir/commands" >"$dir/host.jsonl" 2>"$dir/host.log" &
host=$!
private_session_track "$host"
host_command() { echo "$1" >"$dir/commands"; }

# wait_line FILE SKIP PATTERN SECONDS: PATTERN in FILE after its first SKIP lines.
wait_line() {
  local tries=$(($4 * 50))
  while ((tries-- > 0)); do
    tail -n +"$(($2 + 1))" "$1" | grep -q -F -- "$3" && return 0
    sleep 0.02
  done
  return 1
}
lines() { wc -l <"$1"; }
fds() { find "/proc/$host/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$host/status"; }
# stats: the host's own figures, one line "heap threads" (heap in use in KiB).
stats() {
  local from line
  from=$(lines "$dir/host.jsonl")
  host_command stats
  wait_line "$dir/host.jsonl" "$from" '"event":"stats"' 10 || { echo "? ?"; return; }
  line=$(tail -n +"$((from + 1))" "$dir/host.jsonl" | grep -m1 -F '"event":"stats"')
  echo "$(($(printf '%s' "$line" | sed -n -E 's/.*"heapInUse":([0-9]+).*/\1/p') / 1024))" \
    "$(printf '%s' "$line" | sed -n -E 's/.*"threads":([0-9]+).*/\1/p')"
}
# report WHAT FDS0 FDS1 RSS0 RSS1 FAILURES OF "HEAP0 THREADS0" "HEAP1 THREADS1"
report() {
  local before=($8) after=($9)
  echo "soak: $1: fds $2 -> $3, heap in use ${before[0]} -> ${after[0]} KiB, threads ${before[1]} -> ${after[1]}," \
    "rss $4 -> $5 KiB, failures $6 of $7"
}

wait_line "$dir/host.jsonl" 0 '"link":"listening"' 20 || { echo "soak: the host did not start" >&2; exit 1; }
port=$(sed -n -E 's/.*"link":"listening".*"port":([0-9]+).*/\1/p' "$dir/host.jsonl" | head -n1)
"$bin/vcam-phone" --port "$port" >"$dir/phone.jsonl" 2>"$dir/phone.log" &
private_session_track $!
wait_line "$dir/host.jsonl" 0 '"link":"connected"' 20 || { echo "soak: the phone did not link" >&2; exit 1; }

# One connection: connect, the stream decodes (the plug-in then asks for the camera list), disconnect.
cycle() {
  local from
  from=$(lines "$dir/host.jsonl")
  host_command connect
  wait_line "$dir/host.jsonl" "$from" '"value":"0x10103"' 20 &&
    wait_line "$dir/host.jsonl" "$from" '"direction":"out","deviceId":"vcam-phone-1","cmd":3' 20 || return 1
  from=$(lines "$dir/host.jsonl")
  host_command disconnect
  wait_line "$dir/host.jsonl" "$from" '"value":"0x10003"' 20
}

cycle || echo "soak: the warm-up connection failed" >&2
fd0=$(fds)
rss0=$(rss_kib)
stats0=$(stats)
failures=0
for ((i = 1; i <= cycles; i++)); do
  cycle || failures=$((failures + 1))
  # A line every 25 cycles shows whether the figures level off or keep climbing.
  if ((i % 25 == 0 && i < cycles)); then
    now=($(stats))
    echo "soak:   after $i cycles: heap in use ${now[0]} KiB, threads ${now[1]}, rss $(rss_kib) KiB, fds $(fds)"
  fi
done
report "connect/stream/disconnect x$cycles" "$fd0" "$(fds)" "$rss0" "$(rss_kib)" "$failures" "$cycles" "$stats0" "$(stats)"
connect_failures=$failures

# Consumers come and go while the phone streams.
from=$(lines "$dir/host.jsonl")
host_command connect
wait_line "$dir/host.jsonl" "$from" '"value":"0x10103"' 20 || echo "soak: the stream for the consumers did not start" >&2
"$bin/vcam-capture" --frames 5 --timeout 10 >/dev/null 2>&1 || true
fd0=$(fds)
rss0=$(rss_kib)
stats0=$(stats)
failures=0
for ((i = 1; i <= consumers; i++)); do
  summary=$("$bin/vcam-capture" --frames 5 --timeout 10 2>>"$dir/capture.log" | grep '"event":"summary"' || true)
  frames=$(printf '%s' "$summary" | sed -n -E 's/.*"frames":([0-9]+).*/\1/p')
  [ "${frames:-0}" -ge 1 ] || failures=$((failures + 1))
  if ((i % 25 == 0 && i < consumers)); then
    now=($(stats))
    echo "soak:   after $i consumers: heap in use ${now[0]} KiB, threads ${now[1]}, rss $(rss_kib) KiB, fds $(fds)"
  fi
done
report "consumer open/close x$consumers" "$fd0" "$(fds)" "$rss0" "$(rss_kib)" "$failures" "$consumers" "$stats0" "$(stats)"

host_command quit
total=$((connect_failures + failures))
echo "soak: $total failures in all; logs in $logs"
[ "$total" -eq 0 ]
