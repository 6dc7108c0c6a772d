#!/usr/bin/env bash
# V4L2 programs through PipeWire's V4L2 layer (pw-v4l2) while the phone simulator streams, in a private
# session: v4l2-ctl lists every pixel format and size the camera offers, and ffmpeg captures yuyv422 at
# 320x240 and then at 1280x720 (after a V4L2 and after a GStreamer consumer at 320x240), each at the asked
# size and showing the phone's bars. Exits non-zero on a failure.
#   tests/apps/pw-v4l2.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: pw-v4l2.sh BUILD_DIR}" && pwd)
source "$here/lib.sh"

apps_session_start
apps_phone_start "$APPS_WORK/bars.mp4"
printf 'MAJOR=81\nMINOR=0\nDEVNAME=video0\n' >"$APPS_WORK/uevent"
unshare_flags=(-m)
[ "$(id -u)" -eq 0 ] || unshare_flags=(-r -m)
serial=$(pw-cli info vcam-virtual-camera | sed -n -E 's/.*object.serial = "([0-9]+)".*/\1/p')
# v4l2 SECONDS COMMAND...: COMMAND under the V4L2 layer, bounded (the layer may stall).
v4l2() {
  local seconds=$1
  shift
  PIPEWIRE_V4L2_TARGET=$serial timeout "$seconds" unshare "${unshare_flags[@]}" "$here/private-dev.sh" \
    "$APPS_WORK/uevent" pw-v4l2 "$@"
}

expected=""
for format in YUYV NV12 YU12 BGR3; do
  for size in 1280x720 1920x1080 960x540 848x480 640x480 640x360 320x240 800x600 1024x768; do
    expected+="$format $size"$'\n'
  done
done
v4l2 20 v4l2-ctl -d /dev/video0 --list-formats-ext >"$APPS_WORK/list.txt" 2>&1 || true
listed=$(awk "/\\[[0-9]+\\]: '/ { split(\$0, q, \"'\"); format = q[2] } /Size: Discrete/ { print format \" \" \$3 }" \
  "$APPS_WORK/list.txt")
status=0
if [ "$listed"$'\n' = "$expected" ]; then
  echo "pw-v4l2: v4l2-ctl lists all $(echo "$listed" | wc -l) formats and sizes: ok"
else
  echo "pw-v4l2: v4l2-ctl lists other formats and sizes than offered; it printed:" >&2
  cat "$APPS_WORK/list.txt" >&2
  status=1
fi

# capture NAME SIZE: ffmpeg reads ten yuyv422 frames of SIZE through the layer; checks their size and picture.
capture() {
  local name=$1 size=$2
  local raw="$APPS_WORK/$name.raw"
  if ! v4l2 10 ffmpeg -hide_banner -loglevel error -nostdin -f v4l2 -input_format yuyv422 -video_size "$size" \
    -i /dev/video0 -frames:v 10 -f rawvideo -y "$raw" >"$APPS_WORK/$name.log" 2>&1; then
    echo "pw-v4l2: $name: ffmpeg failed or got no frame in 10 s; it printed:" >&2
    cat "$APPS_WORK/$name.log" >&2
    return 1
  fi
  python3 "$here/check-frame.py" "$name" "$raw" "${size%x*}" "${size#*x}"
}

# Each consumer at another size than the one before: the camera must not keep the format the last one left.
capture "capture 320x240" 320x240 || status=1
capture "capture 1280x720 after a V4L2 program at 320x240" 1280x720 || status=1
timeout 10 gst-launch-1.0 -q pipewiresrc target-object=vcam-virtual-camera num-buffers=3 \
  ! video/x-raw,format=YUY2,width=320,height=240 ! fakesink >/dev/null 2>&1 || {
  echo "pw-v4l2: GStreamer at 320x240 got no frames" >&2
  status=1
}
capture "capture 1280x720 after GStreamer at 320x240" 1280x720 || status=1
exit $status
