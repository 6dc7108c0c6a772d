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

seconds=20
size=1280x720
fps=30
BENCH_NAME=road-webrtc
source scripts/lib/bench.sh
while [ $# -gt 0 ]; do
  bench_option "$@" || case "$1" in
    --fps) bench_value "$@"; fps=$2 ;;
    *) bench_fail "unknown option $1 (see --help)" ;;
  esac
  shift 2
done
bench_whole "$seconds" --seconds
bench_size "$size" --size
bench_whole "$fps" --fps
bench_bin vcam-host vcam-phone vcam-capture
bench_out bench-road-webrtc
rm -f "$out"/*.jsonl "$out"/*.log

say() { echo "road-webrtc: $*" >&2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

bench_session_start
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

status=0
awk -v seconds="$seconds" -v size="$size" -v fps="$fps" \
  -v sf="$(bench_field "$srtp" stamped)" -v wf="$(bench_field "$webrtc" stamped)" -v scpu="$srtp_cpu" -v wcpu="$webrtc_cpu" \
  -v s50="$(bench_field "$srtp" latency_p50_ms)" -v s99="$(bench_field "$srtp" latency_p99_ms)" \
  -v w50="$(bench_field "$webrtc" latency_p50_ms)" -v w99="$(bench_field "$webrtc" latency_p99_ms)" \
  -v sq1="$(bench_field "$srtp" latency_p50_first_quarter_ms)" -v sq4="$(bench_field "$srtp" latency_p50_last_quarter_ms)" \
  -v wq1="$(bench_field "$webrtc" latency_p50_first_quarter_ms)" -v wq4="$(bench_field "$webrtc" latency_p50_last_quarter_ms)" \
  -v slost="$(bench_field "$srtp" missing)" -v wlost="$(bench_field "$webrtc" missing)" \
  -v sfps="$(bench_field "$srtp" fps)" -v wfps="$(bench_field "$webrtc" fps)" -v first="$offer_to_picture" \
  -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v cpus="$(nproc)" "$BENCH_AWK"'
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
