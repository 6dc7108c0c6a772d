#!/usr/bin/env bash
# Both real browsers open the phone camera while the phone simulator streams, in a private session of
# their own (session bus, PipeWire, WirePlumber, the desktop portal with its GTK backend, Xvfb): the camera
# is listed with its label, getUserMedia at 1280x720 and at 640x480 gives at least 20 frames in 2 s at the
# asked size, and the frame drawn to a canvas shows the phone's colour bars where scaling and padding put
# them. Exits non-zero on any failure.
#   tests/apps/browsers.sh BUILD_DIR [chromium|firefox ...]   (default: both)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: browsers.sh BUILD_DIR [browser...]}" && pwd)
shift
browsers=("$@")
[ ${#browsers[@]} -gt 0 ] || browsers=(chromium firefox)
source "$here/lib.sh"

apps_session_start
apps_portal_start
apps_phone_start "$APPS_WORK/bars.mp4"

status=0
for browser in "${browsers[@]}"; do
  result="$APPS_WORK/$browser.json"
  if ! apps_browser_run "$browser" "$result" "sizes=1280x720,640x480"; then
    status=1
    continue
  fi
  python3 "$here/check-result.py" "$browser" "$result" || status=1
done
exit $status
