#!/usr/bin/env bash
# What the host's preview window costs: the host's CPU time while an application takes the camera, once
# without a window (headless) and once with the window shown under a private Xvfb display for each SDL
# renderer (GL, which is Mesa's software GL on a machine without a GPU; SDL's software renderer; and the
# one the host picks by itself). The phone simulator streams H.264 at the given size and 30 fps; the
# application (vcam-capture) takes the camera at the same size. Prints each run's CPU time, its ratio to the
# headless run and the load of the machine, which is shared: read the figures against the load.
#   bench/preview-cost.sh [--seconds N] [--size WxH] [--format F] [--build DIR] [--out DIR]
#   --seconds N   how long each run takes video (default 10)
#   --size WxH    the phone's stream and the camera's size (default 1920x1080)
#   --format F    what the application takes, YUY2 (default), NV12, I420 or BGR (BGR previews take the
#                 bitmap path)
#   --build DIR   the built tree (default build)
#   --out DIR     logs (default DIR/bench-preview, under the build tree)
# Exit status: 0 the window the host picks costs at most 1.5 times the headless run, 1 it costs more,
# 2 a run delivered no frames or did not start.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=10
size=1920x1080
format=YUY2
BENCH_NAME=preview-cost
source scripts/lib/bench.sh
while [ $# -gt 0 ]; do
  bench_option "$@" || case "$1" in
    --format) bench_value "$@"; format=$2 ;;
    *) bench_fail "unknown option $1 (see --help)" ;;
  esac
  shift 2
done
bench_whole "$seconds" --seconds
bench_size "$size" --size
case "$format" in YUY2|NV12|I420|BGR) ;; *) bench_fail "--format needs YUY2, NV12, I420 or BGR" ;; esac
bench_bin vcam-host vcam-phone vcam-capture
command -v Xvfb >/dev/null || bench_fail "Xvfb is not installed (run scripts/setup)"
bench_out bench-preview
rm -f "$out"/*.jsonl "$out"/*.log

say() { echo "preview-cost: $*" >&2; }

bench_session_start --xvfb

# run NAME RENDERER: one host with the phone and the application; RENDERER is "headless", an SDL render
# driver name, or "auto". Sets RUN_CPU_MS and RUN_FRAMES; non-zero when the run could not be made.
RUN_CPU_MS=0
RUN_FRAMES=0
run() {
  local name=$1 renderer=$2 host_options=(--auto-connect)
  RUN_CPU_MS=0
  RUN_FRAMES=0
  [ "$renderer" = headless ] && host_options+=(--headless)
  if [ "$renderer" != headless ] && [ "$renderer" != auto ]; then
    export SDL_RENDER_DRIVER=$renderer
  else
    unset SDL_RENDER_DRIVER
  fi
  rm -f "$PRIVATE_SESSION_DIR/host.commands"
  road_start_host "$bin" "$out" "${host_options[@]}" || return 2
  unset SDL_RENDER_DRIVER
  "$bin/vcam-phone" --port "$ROAD_HOST_PORT" --codec h264 --size "$size" --fps 30 \
    >"$out/phone-$name.jsonl" 2>"$out/phone-$name.log" &
  local phone_pid=$!
  private_session_track "$phone_pid"
  road_wait_for 20 road_camera_ready || { say "$name: the virtual camera did not appear"; return 2; }
  [ "$renderer" = headless ] || road_host_command show
  "$bin/vcam-capture" --format "$format" --size "$size" --seconds "$((seconds + 2))" --timeout 20 \
    >"$out/capture-$name.jsonl" 2>"$out/capture-$name.log" &
  local capture_pid=$!
  private_session_track "$capture_pid"
  capture_has_format() { grep -q -F '"event":"format"' "$out/capture-$name.jsonl"; }
  road_wait_for 20 capture_has_format || { say "$name: vcam-capture agreed no format"; return 2; }
  # Two seconds for the stream to settle (the consumer's arrival resumes it on a new port), then the
  # figure: a fixed time, not the capture's own end.
  sleep 2
  local start end
  start=$(road_cpu_ms "$ROAD_HOST_PID")
  sleep "$seconds"
  end=$(road_cpu_ms "$ROAD_HOST_PID" || echo "$start")
  wait "$capture_pid" || true
  road_quit_host
  road_stop "$phone_pid"
  mv "$out/host.jsonl" "$out/host-$name.jsonl"
  mv "$out/host.log" "$out/host-$name.log"
  RUN_CPU_MS=$((end - start))
  RUN_FRAMES=$(road_json_value "$out/capture-$name.jsonl" stamped '"event":"summary"')
  RUN_FRAMES=${RUN_FRAMES:-0}
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A cpu frames
for mode in headless opengl software auto; do
  run "$mode" "$mode" || say "$mode: the run failed (see $out)"
  cpu[$mode]=$RUN_CPU_MS
  frames[$mode]=$RUN_FRAMES
  say "$mode: ${cpu[$mode]} ms CPU in $seconds s, ${frames[$mode]} stamped frames"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
picked=$(grep -h -o '"renderer":"[a-z0-9]*"' "$out/host-auto.jsonl" 2>/dev/null | head -n1 | cut -d'"' -f4 || true)

awk -v seconds="$seconds" -v size="$size" -v format="$format" -v picked="${picked:-?}" -v lb="$load_before" -v la="$load_after" \
  -v ch="${cpu[headless]}" -v fh="${frames[headless]}" -v cg="${cpu[opengl]}" -v fg="${frames[opengl]}" \
  -v cs="${cpu[software]}" -v fs="${frames[software]}" -v ca="${cpu[auto]}" -v fa="${frames[auto]}" '
function row(name, c, f) {
  printf "%-34s %10d %8d %10.1f %10s\n", name, c, f, c / seconds / 10, (ch > 0 ? sprintf("%.2f", c / ch) : "-")
}
BEGIN {
  printf "== preview cost: H.264 %s at 30 fps, the camera taken as %s %s, %d s a run\n", size, format, size, seconds
  printf "   load average before %s, after %s (the machine is shared)\n\n", lb, la
  printf "%-34s %10s %8s %10s %10s\n", "host", "CPU ms", "frames", "% of core", "x headless"
  row("headless", ch, fh)
  row("window, SDL GL renderer", cg, fg)
  row("window, SDL software renderer", cs, fs)
  row("window, picked (" picked ")", ca, fa)
  if (!(fh > 0 && fa > 0)) { print "\ngoal: not judged, a run delivered no frames"; exit 2 }
  ok = (ca <= 1.5 * ch)
  printf "\ngoal: the window the host picks costs <= 1.5x headless (lower is better): %s\n", ok ? "holds" : "FAILS"
  exit ok ? 0 : 1
}' || status=$?
echo "logs: $out"
exit "${status:-0}"
