#!/usr/bin/env bash
# End-to-end benchmark of the WebRTC road against the RTP/SRTP road, one after the other in the same run on
# this machine: phone simulator -> host with the plug-in -> virtual camera -> vcam-capture, the phone's
# stream stamped, the consumer on the camera before the phone links. Prints per side the latency p50/p99
# from the stamp's send time to the frame in the consumer (and the first and last quarter's p50), the
# host's CPU time per frame, frames lost, and for WebRTC the time from the phone's offer to the first
# picture in the consumer; then the goals.
#   bench/road-webrtc.sh [--seconds N] [--size WxH] [--fps N] [--build DIR] [--out DIR]
#   --seconds N   how long each side receives (default 20; 600 for the ten-minute growth check)
#   --size WxH    the phone's stream and the consumer's YUY2 size (default 1280x720); --fps (30)
#   --build DIR   the built tree (default build)
#   --out DIR     logs (default DIR/bench-road-webrtc, under the build tree)
# Exit status: 0 every goal holds, 1 a goal fails, 2 a side delivered no frames or did not run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=20
size=1280x720
fps=30
build="$root/build"
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --size) size=${2:?--size needs WxH}; shift 2 ;;
    --fps) fps=${2:?--fps needs a number}; shift 2 ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "road-webrtc: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*|0) echo "road-webrtc: --seconds needs a whole number above 0" >&2; exit 2 ;; esac
case "$size" in [1-9]*x[1-9]*) ;; *) echo "road-webrtc: sizes are WxH" >&2; exit 2 ;; esac
bin="$(cd "$build" && pwd)/bin"
for tool in vcam-host vcam-phone vcam-capture; do
  [ -x "$bin/$tool" ] || { echo "road-webrtc: $bin/$tool is not built" >&2; exit 2; }
done
out=${out:-"$(cd "$build" && pwd)/bench-road-webrtc"}
mkdir -p "$out"
rm -f "$out"/*.jsonl "$out"/*.log

say() { echo "road-webrtc: $*" >&2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# shellcheck source=../scripts/lib/private-session.sh
source scripts/lib/private-session.sh
# shellcheck source=../scripts/lib/road.sh
source scripts/lib/road.sh
trap private_session_stop EXIT
trap 'exit 130' INT TERM
private_session_start || exit 2
export XDG_CONFIG_HOME="$PRIVATE_SESSION_DIR/config"
umask 077

# run_side NAME [PHONE_OPTIONS...]: one host, the camera made by a first phone, the consumer on it, then the
# measured phone. Sets SIDE_SUMMARY, SIDE_CPU_MS and SIDE_OFFER_TO_PICTURE_MS (empty without an offer).
run_side() {
  local name=$1
  shift
  local phone_settings=(--codec h264 --size "$size" --fps "$fps" "$@")
  # Each side's host gets its own command pipe.
  rm -f "$PRIVATE_SESSION_DIR/host.commands"
  road_start_host "$bin" "$out" --headless --auto-connect || return 2
  mv "$out/host.jsonl" "$out/host-$name.jsonl" 2>/dev/null || true
  "$bin/vcam-phone" --port "$ROAD_HOST_PORT" "${phone_settings[@]}" >"$out/phone-$name-first.jsonl" 2>&1 &
  local phone_pid=$!
  private_session_track "$phone_pid"
  road_wait_for 20 road_camera_ready || { say "$name: the virtual camera did not appear within 20 s"; return 2; }
  road_stop "$phone_pid"
  "$bin/vcam-capture" --format YUY2 --size "$size" --seconds "$((seconds + 30))" --timeout 20 \
    >"$out/capture-$name.jsonl" 2>"$out/capture-$name.log" &
  local capture_pid=$!
  private_session_track "$capture_pid"
  has_format() { grep -q -F '"event":"format"' "$out/capture-$name.jsonl"; }
  road_wait_for 20 has_format || say "$name: vcam-capture agreed no format within 20 s"
  local format_at
  format_at=$(now_ms)
  "$bin/vcam-phone" --port "$ROAD_HOST_PORT" "${phone_settings[@]}" >"$out/phone-$name.jsonl" 2>"$out/phone-$name.log" &
  phone_pid=$!
  private_session_track "$phone_pid"
  local cpu_start
  cpu_start=$(road_cpu_ms "$ROAD_HOST_PID")
  local offered_at=""
  offered() { grep -q -F '"stream":"offered"' "$out/phone-$name.jsonl"; }
  if [ "$name" = webrtc ]; then
    # Looked for every 50 ms: the figure is good to that.
    road_wait_for 20 offered && offered_at=$(now_ms)
  fi
  sleep "$seconds"
  SIDE_CPU_MS=$(($(road_cpu_ms "$ROAD_HOST_PID" || echo "$cpu_start") - cpu_start))
  kill -TERM "$capture_pid" 2>/dev/null || true
  wait "$capture_pid" || true
  road_quit_host
  road_stop "$phone_pid"
  SIDE_SUMMARY=$(grep -m1 '"event":"summary"' "$out/capture-$name.jsonl" || true)
  SIDE_OFFER_TO_PICTURE_MS=""
  local first
  first=$(printf '%s' "$SIDE_SUMMARY" | sed -n -E 's/.*"first_picture_ms":(-?[0-9.]+).*/\1/p')
  if [ -n "$offered_at" ] && [ -n "$first" ]; then
    SIDE_OFFER_TO_PICTURE_MS=$(awk -v f="$format_at" -v p="$first" -v o="$offered_at" 'BEGIN { printf "%.0f", f + p - o }')
  fi
  [ -n "$SIDE_SUMMARY" ] || { say "$name: vcam-capture gave no summary (see $out/capture-$name.log)"; return 2; }
}

run_side srtp || exit 2
srtp=$SIDE_SUMMARY
srtp_cpu=$SIDE_CPU_MS
run_side webrtc --transport webrtc || exit 2
webrtc=$SIDE_SUMMARY
webrtc_cpu=$SIDE_CPU_MS
offer_to_picture=$SIDE_OFFER_TO_PICTURE_MS
grep -q -F '"stream":"offered"' "$out/phone-webrtc.jsonl" || { say "the WebRTC phone made no offer (see $out/phone-webrtc.log)"; exit 2; }

field() { printf '%s' "$1" | sed -n -E "s/.*\"$2\":(\"([^\"]*)\"|(-?[0-9.]+|null)).*/\2\3/p"; }
status=0
awk -v seconds="$seconds" -v size="$size" -v fps="$fps" \
  -v sf="$(field "$srtp" stamped)" -v wf="$(field "$webrtc" stamped)" -v scpu="$srtp_cpu" -v wcpu="$webrtc_cpu" \
  -v s50="$(field "$srtp" latency_p50_ms)" -v s99="$(field "$srtp" latency_p99_ms)" \
  -v w50="$(field "$webrtc" latency_p50_ms)" -v w99="$(field "$webrtc" latency_p99_ms)" \
  -v sq1="$(field "$srtp" latency_p50_first_quarter_ms)" -v sq4="$(field "$srtp" latency_p50_last_quarter_ms)" \
  -v wq1="$(field "$webrtc" latency_p50_first_quarter_ms)" -v wq4="$(field "$webrtc" latency_p50_last_quarter_ms)" \
  -v slost="$(field "$srtp" missing)" -v wlost="$(field "$webrtc" missing)" \
  -v sfps="$(field "$srtp" fps)" -v wfps="$(field "$webrtc" fps)" -v first="$offer_to_picture" \
  -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v cpus="$(nproc)" '
function num(v) { return v != "" && v != "null" }
function fmt(v) { return num(v) ? sprintf("%.2f", v) : "-" }
function ratio(a, b) { return num(a) && num(b) && b > 0 ? sprintf("%.2f", a / b) : "-" }
function goal(text, ok) { printf "  %-52s %s\n", text, ok ? "holds" : "FAILS"; if (!ok) failed = 1 }
BEGIN {
  scf = sf > 0 ? scpu / sf : ""; wcf = wf > 0 ? wcpu / wf : ""
  printf "== WebRTC road against the RTP/SRTP road: H.264 %s at %d fps, consumers take YUY2 %s, %d s each\n\n", size, fps, size, seconds
  printf "%-30s %12s %12s %14s\n", "", "RTP/SRTP", "WebRTC", "WebRTC/SRTP"
  printf "%-30s %12d %12d %14s\n", "frames delivered (stamped)", sf, wf, ratio(wf, sf)
  printf "%-30s %12s %12s %14s\n", "frames per second", fmt(sfps), fmt(wfps), ratio(wfps, sfps)
  printf "%-30s %12s %12s %14s\n", "latency p50, ms", fmt(s50), fmt(w50), ratio(w50, s50)
  printf "%-30s %12s %12s %14s\n", "latency p99, ms", fmt(s99), fmt(w99), ratio(w99, s99)
  printf "%-30s %12s %12s\n", "p50 first quarter, ms", fmt(sq1), fmt(wq1)
  printf "%-30s %12s %12s\n", "p50 last quarter, ms", fmt(sq4), fmt(wq4)
  printf "%-30s %12s %12s %14s\n", "host CPU per frame, ms", fmt(scf), fmt(wcf), ratio(wcf, scf)
  printf "%-30s %12d %12d\n", "frames lost (numbers skipped)", slost, wlost
  printf "%-30s %12s %12s\n", "offer -> first picture, ms", "", num(first) ? first : "-"
  printf "   (host CPU: the host process, which runs the plug-in and, for WebRTC, the media library)\n"
  printf "   machine load while measured: %s (load average, %d CPUs)\n\n", load, cpus
  if (!(sf > 0 && wf > 0)) { print "goals: not judged, a side delivered no stamped frames"; exit 2 }
  print "goals:"
  goal("first picture <= 1.5 s after the offer", num(first) && first <= 1500)
  goal("WebRTC latency p50 <= 2x the RTP path'"'"'s", num(w50) && num(s50) && w50 <= 2 * s50)
  goal("no growth: WebRTC last quarter p50 <= first + 5 ms", num(wq1) && num(wq4) && wq4 <= wq1 + 5)
  exit failed
}' || status=$?
echo
echo "logs: $out (host, phone, capture per side)"
exit "$status"
