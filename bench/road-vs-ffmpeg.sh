#!/usr/bin/env bash
# End-to-end benchmark: the same stamped SRTP stream received by our road (phone simulator -> host with
# the plug-in -> virtual camera -> vcam-capture) and by Debian's ffmpeg tool (one thread, the same scale,
# pad and format to rawvideo -> stamp-reader). The two sides run one after the other with the same phone
# settings; the tool reads the very SDP file that the plug-in wrote for its stream, and the phone streams
# to it with that file's port and key. Prints each side's CPU time per frame (the host process, which runs
# the plug-in; the ffmpeg process) and of the whole pipeline (with the PipeWire daemon and the consumer;
# with stamp-reader), latency p50/p99 from the stamp's send time to the frame in the consumer, the first
# and last quarter's p50, frames lost, the time from the phone's first packet to the first picture and the
# frames lost from the first one, a late consumer's wait for its first real picture, the ratios and the
# goals, and the machine's load.
#   bench/road-vs-ffmpeg.sh [--seconds N] [--size WxH] [--fps N] [--bitrate B] [--camera WxH]
#                           [--build DIR] [--out DIR]
#   --seconds N   how long each side receives (default 20)
#   --size WxH    the phone's stream (default 1280x720); --fps (30), --bitrate (bits/s, default 1500000)
#   --camera WxH  what both consumers take, YUY2 (default: the stream's size)
#   --build DIR   the built tree (default build)
#   --out DIR     logs and summaries (default DIR/bench-road, under the build tree)
# Exit status: 0 every goal holds, 1 a goal fails, 2 a side delivered no frames or did not run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
size=1280x720
fps=30
bitrate=1500000
camera=""
BENCH_NAME=road-vs-ffmpeg
source scripts/lib/bench.sh
while [ $# -gt 0 ]; do
  bench_option "$@" || case "$1" in
    --fps) bench_value "$@"; fps=$2 ;;
    --bitrate) bench_value "$@"; bitrate=$2 ;;
    --camera) bench_value "$@"; camera=$2 ;;
    *) bench_fail "unknown option $1 (see --help)" ;;
  esac
  shift 2
done
bench_whole "$seconds" --seconds
bench_size "$size" --size
bench_whole "$fps" --fps
bench_whole "$bitrate" --bitrate
camera=${camera:-$size}
bench_size "$camera" --camera
bench_bin vcam-host vcam-phone vcam-capture stamp-reader
command -v ffmpeg >/dev/null || bench_fail "ffmpeg is not installed (run scripts/setup)"
bench_out bench-road
rm -f "$out"/*.jsonl "$out"/*.log "$out"/*.json

say() { echo "road-vs-ffmpeg: $*" >&2; }

bench_session_start
session=$PRIVATE_SESSION_DIR
# Owner-only: the SDP copy and the key file below hold the stream's key.
umask 077

phone_settings=(--codec h264 --size "$size" --fps "$fps" --bitrate "$bitrate")

# ---- our side: the host with the plug-in, vcam-capture on its camera, then the phone linked to it, so
# that the consumer waits for the stream's very first picture, as the tool does.
road_start_host "$bin" "$out" --headless --auto-connect || exit 2
# The camera appears with the first phone's link and stays for the host's life: a first phone makes it
# appear and leaves.
"$bin/vcam-phone" --port "$ROAD_HOST_PORT" "${phone_settings[@]}" >"$out/phone-first.jsonl" 2>"$out/phone-first.log" &
phone_pid=$!
private_session_track "$phone_pid"
road_wait_for 20 road_camera_ready || { say "the virtual camera did not appear within 20 s"; exit 2; }
road_stop "$phone_pid"
# Its stream's last pictures may still be on their way through the plug-in: the consumer comes once the
# host has seen the phone go and they are through, so that no frame of that stream is counted as ours.
road_wait_for 10 grep -q '"link":"disconnected"' "$out/host.jsonl" || say "the host did not see the first phone go"
sleep 1

# The consumer is stopped by us once the run is over, so that its own CPU time can still be read.
"$bin/vcam-capture" --format YUY2 --size "$camera" --seconds "$((seconds + 30))" --timeout 20 \
  >"$out/capture.jsonl" 2>"$out/capture.log" &
capture_pid=$!
private_session_track "$capture_pid"
# Our CPU is counted from the moment the consumer has its format, as the tool's counts from when it
# starts taking the stream: the stream decoded while the consumer connects is no frame of either side.
capture_has_format() { grep -q -F '"event":"format"' "$out/capture.jsonl"; }
road_wait_for 20 capture_has_format || say "vcam-capture agreed no format within 20 s"
"$bin/vcam-phone" --port "$ROAD_HOST_PORT" "${phone_settings[@]}" >"$out/phone-ours.jsonl" 2>"$out/phone-ours.log" &
phone_pid=$!
private_session_track "$phone_pid"
pipewire_pid=$(road_session_daemon pipewire || true)
host_cpu_start=$(road_cpu_ms "$ROAD_HOST_PID")
daemon_cpu_start=$(road_cpu_ms "$pipewire_pid" || echo 0)
capture_cpu_start=$(road_cpu_ms "$capture_pid" || echo 0)
run_started=$(date +%s%N)
# The plug-in writes an SDP file per stream, and the consumer's arrival resumes the stream on a new port:
# take the newest one once frames flow, before the plug-in deletes it at the stream's end.
sdp="$session/stream.sdp"
sleep "$((seconds < 6 ? 1 : 3))"
source_sdp=$(ls -t "$session"/Ombrix/*.sdp 2>/dev/null | head -n1 || true)
[ -n "$source_sdp" ] && cp "$source_sdp" "$sdp"
sleep "$(awk -v s="$seconds" -v t0="$run_started" -v now="$(date +%s%N)" 'BEGIN { r = s - (now - t0) / 1e9; print (r > 0 ? r : 0) }')"
host_cpu_end=$(road_cpu_ms "$ROAD_HOST_PID" || echo "$host_cpu_start")
daemon_cpu_end=$(road_cpu_ms "$pipewire_pid" || echo "$daemon_cpu_start")
capture_cpu_end=$(road_cpu_ms "$capture_pid" || echo "$capture_cpu_start")
kill -TERM "$capture_pid" 2>/dev/null || true
wait "$capture_pid" || true

# A late consumer: the first one has left, the camera is idle (the phone paused, or its stream kept while
# nobody watches); a second one opens it and waits for its first real picture.
sleep 2
"$bin/vcam-capture" --format YUY2 --size "$camera" --seconds 3 --timeout 20 \
  >"$out/capture-late.jsonl" 2>"$out/capture-late.log" &
late_pid=$!
private_session_track "$late_pid"
wait "$late_pid" || true
late=$(grep -m1 '"event":"summary"' "$out/capture-late.jsonl" || true)
road_quit_host
road_stop "$phone_pid"

ours=$(grep -m1 '"event":"summary"' "$out/capture.jsonl" || true)
[ -n "$ours" ] || { say "vcam-capture gave no summary (see $out/capture.log and host.log)"; exit 2; }
[ -s "$sdp" ] || { say "the plug-in wrote no SDP file (see $out/host.log)"; exit 2; }

# ---- the ffmpeg tool's side: the same SDP file, the phone streaming to its port with its key.
port=$(sed -n -E 's/^m=video ([0-9]+) .*/\1/p' "$sdp" | head -n1)
sed -n -E 's/^a=crypto:[0-9]+ [A-Z0-9_]+ inline:([A-Za-z0-9+\/=]+).*/\1/p' "$sdp" | head -n1 >"$session/stream.key"
[ -n "$port" ] && [ -s "$session/stream.key" ] || { say "the SDP file holds no port or key"; exit 2; }

# The plug-in's converter graph for this job: "format" alone for equal sizes, else scale to fit, pad
# (in planar 4:2:2 for packed YUY2), format.
read -r sw sh <<<"${size/x/ }"
read -r cw ch <<<"${camera/x/ }"
if [ "$sw" -eq "$cw" ] && [ "$sh" -eq "$ch" ]; then
  filter="format=pix_fmts=yuyv422"
else
  filter=$(awk -v sw="$sw" -v sh="$sh" -v cw="$cw" -v ch="$ch" 'function even(v) { v = int(v); v -= v % 2; return v < 2 ? 2 : v }
    BEGIN { wr = cw / sw; hr = ch / sh; w = cw; h = ch; x = 0; y = 0
      if (wr > hr) { w = even(sw * hr); x = int((cw - w) / 2); x -= x % 2 } else { h = even(sh * wr); y = int((ch - h) / 2); y -= y % 2 }
      if (x == 0 && y == 0) printf "scale=%d:%d,format=pix_fmts=yuyv422", cw, ch
      else printf "scale=%d:%d,format=pix_fmts=yuv422p,pad=%d:%d:%d:%d:black,format=pix_fmts=yuyv422", w, h, cw, ch, x, y }')
fi
mkfifo -m 600 "$session/cli.raw"
"$bin/stamp-reader" --format YUY2 --size "$camera" --input "$session/cli.raw" >"$out/cli-reader.json" 2>"$out/cli-reader.log" &
reader_pid=$!
private_session_track "$reader_pid"
cli_command=(ffmpeg -hide_banner -nostdin -loglevel warning -threads 1 -filter_threads 1
  -protocol_whitelist file,udp,rtp -i "$sdp" -vf "$filter" -fps_mode passthrough -f rawvideo -pix_fmt yuyv422 -y "$session/cli.raw")
echo "${cli_command[*]}" >"$out/cli-command.txt"
"${cli_command[@]}" 2>"$out/cli.log" &
cli_pid=$!
private_session_track "$cli_pid"
port_hex=$(printf '%04X' "$port")
udp_bound() { grep -q "^ *[0-9]*: [0-9A-F]*:$port_hex " /proc/net/udp; }
road_wait_for 10 udp_bound || { say "ffmpeg did not open port $port (see $out/cli.log)"; exit 2; }
"$bin/vcam-phone" --send-to "$port" --key-file "$session/stream.key" "${phone_settings[@]}" \
  >"$out/phone-cli.jsonl" 2>"$out/phone-cli.log" &
phone_pid=$!
private_session_track "$phone_pid"
sleep "$seconds"
cli_cpu=$(road_cpu_ms "$cli_pid" || echo 0)
reader_cpu=$(road_cpu_ms "$reader_pid" || echo 0)
road_stop "$cli_pid"
road_wait_for 10 road_gone "$reader_pid" || road_stop "$reader_pid"
road_stop "$phone_pid"
cli=$(grep -m1 '"event":"summary"' "$out/cli-reader.json" || true)
[ -n "$cli" ] || { say "stamp-reader gave no summary (see $out/cli.log and cli-reader.log)"; exit 2; }

# ---- the figures.
ours_cpu=$((host_cpu_end - host_cpu_start))
ours_whole=$((ours_cpu + daemon_cpu_end - daemon_cpu_start + capture_cpu_end - capture_cpu_start))
cli_whole=$((cli_cpu + reader_cpu))
ours_frames=$(bench_field "$ours" stamped)
cli_frames=$(bench_field "$cli" stamped)
awk -v seconds="$seconds" -v size="$size" -v fps="$fps" -v camera="$camera" -v bitrate="$bitrate" \
  -v ocpu="$ours_cpu" -v of="$ours_frames" -v ccpu="$cli_cpu" -v cf="$cli_frames" \
  -v o50="$(bench_field "$ours" latency_p50_ms)" -v o99="$(bench_field "$ours" latency_p99_ms)" \
  -v oq1="$(bench_field "$ours" latency_p50_first_quarter_ms)" -v oq4="$(bench_field "$ours" latency_p50_last_quarter_ms)" \
  -v olost="$(bench_field "$ours" missing)" -v odrop="$(bench_field "$ours" dropped)" -v ofps="$(bench_field "$ours" fps)" \
  -v c50="$(bench_field "$cli" latency_p50_ms)" -v c99="$(bench_field "$cli" latency_p99_ms)" \
  -v cq1="$(bench_field "$cli" latency_p50_first_quarter_ms)" -v cq4="$(bench_field "$cli" latency_p50_last_quarter_ms)" \
  -v clost="$(bench_field "$cli" missing)" -v cfps="$(bench_field "$cli" fps)" \
  -v owhole="$ours_whole" -v cwhole="$cli_whole" \
  -v ofirst="$(bench_field "$ours" first_frame)" -v ofirstlat="$(bench_field "$ours" first_latency_ms)" \
  -v cfirst="$(bench_field "$cli" first_frame)" -v cfirstlat="$(bench_field "$cli" first_latency_ms)" \
  -v lwait="$(bench_field "$late" first_picture_ms)" -v lbefore="$(bench_field "$late" frames_before_picture)" \
  -v lfirst="$(bench_field "$late" first_frame)" -v lfirstlat="$(bench_field "$late" first_latency_ms)" \
  -v olag="$(road_json_value "$out/phone-ours.jsonl" firstPacketLagMs '"phone":"exit"')" \
  -v clag="$(road_json_value "$out/phone-cli.jsonl" firstPacketLagMs '"phone":"exit"')" \
  -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v cpus="$(nproc)" "$BENCH_AWK"'
BEGIN {
  ocf = of > 0 ? ocpu / of : ""; ccf = cf > 0 ? ccpu / cf : ""
  printf "== end-to-end benchmark: H.264 %s at %d fps, %d bit/s, SRTP; consumers take YUY2 %s\n", size, fps, bitrate, camera
  printf "   the two sides ran one after the other, %d s each, with the same phone settings; the ffmpeg tool read\n", seconds
  printf "   the SDP file the plug-in wrote (one decoding and one filter thread)\n\n"
  printf "%-28s %12s %12s %12s  %s\n", "", "ours", "ffmpeg tool", "ours/tool", "better"
  printf "%-28s %12d %12d %12s  %s\n", "frames delivered (stamped)", of, cf, ratio(of, cf), "higher"
  printf "%-28s %12s %12s %12s  %s\n", "frames per second", fmt(ofps), fmt(cfps), ratio(ofps, cfps), "higher"
  printf "%-28s %12d %12d %12s  %s\n", "CPU time, ms", ocpu, ccpu, ratio(ocpu, ccpu), "lower"
  printf "%-28s %12s %12s %12s  %s\n", "CPU time per frame, ms", fmt(ocf), fmt(ccf), ratio(ocf, ccf), "lower"
  printf "%-28s %12s %12s %12s  %s\n", "latency p50, ms", fmt(o50), fmt(c50), ratio(o50, c50), "lower"
  printf "%-28s %12s %12s %12s  %s\n", "latency p99, ms", fmt(o99), fmt(c99), ratio(o99, c99), "lower"
  printf "%-28s %12s %12s %12s  %s\n", "p50 first quarter, ms", fmt(oq1), fmt(cq1), ratio(oq1, cq1), "lower"
  printf "%-28s %12s %12s %12s  %s\n", "p50 last quarter, ms", fmt(oq4), fmt(cq4), ratio(oq4, cq4), "lower"
  printf "%-28s %12d %12d\n", "frames lost (numbers skipped)", olost, clost
  printf "%-28s %12d\n", "camera buffers not received", odrop
  # The phone numbers its frames by its clock from 0 at the stamp of frame 0: the first frame shown and
  # its latency say how long after that stamp the first picture came, and how many frames were never
  # shown; less the time the phone itself took from that stamp to its first packet (the first frame of
  # its encoder), which it reports at its exit, that is the time from the first packet.
  ofp = num(ofirst) && num(ofirstlat) ? ofirst * 1000 / fps + ofirstlat - (num(olag) ? olag : 0) : ""
  cfp = num(cfirst) && num(cfirstlat) ? cfirst * 1000 / fps + cfirstlat - (num(clag) ? clag : 0) : ""
  printf "%-28s %12s %12s %12s\n", "first packet -> picture, ms", fmt(ofp), fmt(cfp), ratio(ofp, cfp)
  printf "%-28s %12s %12s\n", "  (phone: stamp -> packet, ms)", fmt(olag), fmt(clag)
  printf "%-28s %12s %12s\n", "frames sent up to the last", num(ofirst) ? ofirst + of + olost : "-", num(cfirst) ? cfirst + cf + clost : "-"
  printf "%-28s %12s %12s\n", "lost from the first frame", num(ofirst) ? ofirst + olost : "-", num(cfirst) ? cfirst + clost : "-"
  owcf = of > 0 ? owhole / of : ""; cwcf = cf > 0 ? cwhole / cf : ""
  printf "%-28s %12s %12s %12s\n", "whole CPU per frame, ms", fmt(owcf), fmt(cwcf), ratio(owcf, cwcf)
  printf "   (whole: ours the host, the PipeWire daemon and the consumer; the tool ffmpeg and stamp-reader)\n"
  printf "%-28s %12s\n", "late consumer: first real", fmt(lwait)
  printf "%-28s %12s\n", "  picture after its format, ms", ""
  printf "%-28s %12s\n", "  placeholders before it", num(lbefore) ? lbefore : "-"
  printf "%-28s %12s\n", "  its first frame after the", num(lfirst) && num(lfirstlat) ? fmt(lfirst * 1000 / fps + lfirstlat) : "-"
  printf "%-28s %12s\n", "  first packet of its stream, ms", ""
  printf "   machine load while measured: %s (load average, %d CPUs)\n\n", load, cpus
  if (!(of > 0 && cf > 0)) { print "goals: not judged, a side delivered no stamped frames"; exit 2 }
  print "goals:"
  goal("our CPU per frame <= the tool'"'"'s", ocf <= ccf)
  goal("first packet -> picture <= 150 ms", num(ofp) && ofp <= 150)
  goal("no frame lost from the first one", num(ofirst) && ofirst + olost == 0)
  goal("late consumer: first real picture <= 100 ms", num(lwait) && lwait <= 100)
  goal("late consumer: no placeholder before it", num(lbefore) && lbefore == 0)
  goal("host CPU per frame <= 0.6x the tool'"'"'s", ocf <= 0.6 * ccf)
  goal("whole CPU per frame <= 0.7x the tool'"'"'s", num(owcf) && num(cwcf) && owcf <= 0.7 * cwcf)
  goal("our latency p50 <= 20 ms", num(o50) && o50 <= 20)
  goal("our latency p99 <= 40 ms", num(o99) && o99 <= 40)
  goal("our latency p50 <= half of the tool'"'"'s", num(o50) && num(c50) && o50 <= c50 / 2)
  goal("no growth: our last quarter p50 <= first + 5 ms", num(oq1) && num(oq4) && oq4 <= oq1 + 5)
  exit failed
}' || status=$?
status=${status:-0}
echo
echo "logs: $out (host, phone-ours, capture, cli, phone-cli, cli-reader; cli-command.txt)"
exit "$status"
