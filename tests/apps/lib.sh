# Shared by the application tests: a private session with the camera streaming, the portal, a page
# server and the browsers, each started here and stopped by its process id when the script ends.
# shellcheck shell=bash
# shellcheck source=../../scripts/lib/private-session.sh
source "$root/scripts/lib/private-session.sh"
# shellcheck source=../../scripts/lib/road.sh
source "$root/scripts/lib/road.sh"
# shellcheck source=../../scripts/lib/apps.sh
source "$root/scripts/lib/apps.sh"

apps_stop() {
  local status=$?
  [ "$status" -ne 0 ] && [ -n "$APPS_WORK" ] && apps_failure_report "$status"
  private_session_stop
  [ -n "$APPS_WORK" ] && [ "$status" -eq 0 ] && [ -z "${APPS_KEEP_WORK:-}" ] && rm -rf "$APPS_WORK"
  exit $status
}

# apps_failure_report STATUS: a failed run keeps its logs (the session's daemons' among them, which go
# with the session) and shows the end of each: the browsers', the portal's, PipeWire's and WirePlumber's,
# the page server's, the host's and the phone's. The browser profiles go (large, and explain nothing).
apps_failure_report() {
  if [ -n "$PRIVATE_SESSION_DIR" ] && [ -d "$PRIVATE_SESSION_DIR" ]; then
    mkdir -p "$APPS_WORK/session"
    cp "$PRIVATE_SESSION_DIR"/*.log "$APPS_WORK/session/" 2>/dev/null || true
  fi
  rm -rf "$APPS_WORK"/*-profile
  apps_say "failed (exit status $1); logs kept in $APPS_WORK, their ends:"
  local log
  for log in "$APPS_WORK"/*.log "$APPS_WORK"/session/*.log; do
    apps_log_tail "$log"
  done
}

apps_session_start() {
  APPS_WORK=$(mktemp -d "${TMPDIR:-/tmp}/vcam-apps.XXXXXX")
  trap apps_stop EXIT
  trap 'exit 130' INT TERM
  private_session_start --xvfb || exit 1
  export XDG_CURRENT_DESKTOP=gnome
}

# apps_phone_start VIDEO: the host with the plug-in and the phone simulator filming VIDEO, a still
# picture of four bars (red, green, blue, grey at 75%, left to right, 640x360) made here.
apps_phone_start() {
  local video=$1
  ffmpeg -hide_banner -loglevel error -nostdin -y -filter_complex \
    "color=c=0xBF0000:s=160x360:r=30[a];color=c=0x00BF00:s=160x360:r=30[b];color=c=0x0000BF:s=160x360:r=30[c];color=c=0xBFBFBF:s=160x360:r=30[d];[a][b][c][d]hstack=4,format=yuv420p" \
    -t 4 -c:v libx264 -preset ultrafast -g 30 "$video"
  export XDG_CONFIG_HOME="$APPS_WORK/config"
  road_start_host "$build/bin" "$APPS_WORK" --auto-connect --headless || return 1
  local port=$ROAD_HOST_PORT
  "$build/bin/vcam-phone" --port "$port" --codec h264 --source "file:$video" >"$APPS_WORK/phone.jsonl" \
    2>"$APPS_WORK/phone.log" &
  private_session_track $!
  road_wait_for 20 road_camera_ready || {
    apps_say "the camera did not appear (see $APPS_WORK/host.log)"
    return 1
  }
  road_wait_for 20 grep -q '"stream":"started"' "$APPS_WORK/phone.jsonl" || {
    apps_say "the phone did not start streaming (see $APPS_WORK/phone.log)"
    return 1
  }
}

