# Shared by the application tests: a private session with the camera streaming, the portal, a page
# server and the browsers, each started here and stopped by its process id when the script ends.
# shellcheck shell=bash
# shellcheck source=../../scripts/lib/private-session.sh
source "$root/scripts/lib/private-session.sh"

APPS_WORK=""
apps_say() { echo "apps: $*" >&2; }

apps_stop() {
  local status=$?
  private_session_stop
  [ -n "$APPS_WORK" ] && [ -z "${APPS_KEEP_WORK:-}" ] && rm -rf "$APPS_WORK"
  exit $status
}

# apps_wait SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds.
apps_wait() {
  local tries=$(($1 * 20))
  shift
  while ((tries-- > 0)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

apps_session_start() {
  APPS_WORK=$(mktemp -d "${TMPDIR:-/tmp}/vcam-apps.XXXXXX")
  trap apps_stop EXIT
  trap 'exit 130' INT TERM
  private_session_start --xvfb || exit 1
  export XDG_CURRENT_DESKTOP=gnome
}

_apps_bus_has() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

# The desktop portal offers its Camera interface only with a backend that has the Access interface (the
# GTK one, which wants a display); the camera permission is set in the permission store beforehand, so
# that nobody is asked.
apps_portal_start() {
  local libexec=/usr/libexec
  "$libexec/xdg-permission-store" >>"$APPS_WORK/permission-store.log" 2>&1 &
  private_session_track $!
  apps_wait 10 _apps_bus_has org.freedesktop.impl.portal.PermissionStore || {
    apps_say "the permission store did not start"
    return 1
  }
  gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.SetPermission devices true camera '' "['yes']" >/dev/null
  "$libexec/xdg-desktop-portal-gtk" >>"$APPS_WORK/portal-gtk.log" 2>&1 &
  private_session_track $!
  apps_wait 10 _apps_bus_has org.freedesktop.impl.portal.desktop.gtk || {
    apps_say "the portal's GTK backend did not start (see $APPS_WORK/portal-gtk.log)"
    return 1
  }
  "$libexec/xdg-desktop-portal" >>"$APPS_WORK/portal.log" 2>&1 &
  private_session_track $!
  apps_wait 10 _apps_bus_has org.freedesktop.portal.Desktop || {
    apps_say "the desktop portal did not start (see $APPS_WORK/portal.log)"
    return 1
  }
}

_apps_camera_listed() { timeout 2 pw-cli ls Node 2>/dev/null | grep -q 'node.name = "vcam-virtual-camera"'; }

# apps_phone_start VIDEO: the host with the plug-in and the phone simulator filming VIDEO, a still
# picture of four bars (red, green, blue, grey at 75%, left to right, 640x360) made here.
apps_phone_start() {
  local video=$1
  ffmpeg -hide_banner -loglevel error -nostdin -y -filter_complex \
    "color=c=0xBF0000:s=160x360:r=30[a];color=c=0x00BF00:s=160x360:r=30[b];color=c=0x0000BF:s=160x360:r=30[c];color=c=0xBFBFBF:s=160x360:r=30[d];[a][b][c][d]hstack=4,format=yuv420p" \
    -t 4 -c:v libx264 -preset ultrafast -g 30 "$video"
  export XDG_CONFIG_HOME="$APPS_WORK/config"
  # The host takes commands on its input and ends at its end: a holder keeps the pipe open.
  mkfifo -m 600 "$APPS_WORK/host.commands"
  sleep infinity >"$APPS_WORK/host.commands" &
  private_session_track $!
  "$build/bin/vcam-host" --port 0 --auto-connect --headless <"$APPS_WORK/host.commands" >"$APPS_WORK/host.jsonl" \
    2>"$APPS_WORK/host.log" &
  private_session_track $!
  apps_wait 20 grep -q '"link":"listening"' "$APPS_WORK/host.jsonl" || {
    apps_say "the host did not start"
    return 1
  }
  local port
  port=$(grep -m1 '"link":"listening"' "$APPS_WORK/host.jsonl" | sed -n -E 's/.*"port":([0-9]+).*/\1/p')
  "$build/bin/vcam-phone" --port "$port" --codec h264 --source "file:$video" >"$APPS_WORK/phone.jsonl" \
    2>"$APPS_WORK/phone.log" &
  private_session_track $!
  apps_wait 20 _apps_camera_listed || {
    apps_say "the camera did not appear (see $APPS_WORK/host.log)"
    return 1
  }
  apps_wait 20 grep -q '"stream":"started"' "$APPS_WORK/phone.jsonl" || {
    apps_say "the phone did not start streaming (see $APPS_WORK/phone.log)"
    return 1
  }
}

# apps_page_start: the page server on 127.0.0.1; sets APPS_PAGE_PORT.
apps_page_start() {
  [ -n "${APPS_PAGE_PORT:-}" ] && return 0
  python3 "$here/page-server.py" "$here" "$APPS_WORK/result" "$APPS_WORK/page.port" 2>>"$APPS_WORK/page.log" &
  private_session_track $!
  apps_wait 10 test -s "$APPS_WORK/page.port" || {
    apps_say "the page server did not start"
    return 1
  }
  APPS_PAGE_PORT=$(cat "$APPS_WORK/page.port")
}

# apps_browser_run BROWSER RESULT QUERY: opens the camera page in BROWSER (chromium or firefox, headless,
# a fresh profile) and waits for what it posts, written to RESULT. The browser is stopped afterwards.
apps_browser_run() {
  local browser=$1 result=$2 query=$3
  apps_page_start || return 1
  rm -f "$APPS_WORK/result"
  local url="http://127.0.0.1:$APPS_PAGE_PORT/camera.html?$query"
  local profile="$APPS_WORK/$browser-profile"
  mkdir -p "$profile"
  case "$browser" in
    chromium)
      local flags=(--headless=new --enable-features=WebRtcPipeWireCamera --use-fake-ui-for-media-stream
                   --user-data-dir="$profile" --no-first-run --no-default-browser-check --disable-gpu
                   --autoplay-policy=no-user-gesture-required --enable-logging=stderr ${APPS_CHROMIUM_FLAGS:-})
      # Its sandbox refuses to run as root.
      [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
      chromium "${flags[@]}" "$url" >"$APPS_WORK/$browser.log" 2>&1 &
      ;;
    firefox)
      cat >"$profile/user.js" <<'PREFS'
user_pref("media.webrtc.camera.allow-pipewire", true);
user_pref("media.navigator.permission.disabled", true);
user_pref("permissions.default.camera", 1);
user_pref("media.autoplay.default", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.aboutwelcome.enabled", false);
PREFS
      firefox-esr --headless --no-remote --profile "$profile" "$url" >"$APPS_WORK/$browser.log" 2>&1 &
      ;;
    *)
      apps_say "unknown browser $browser"
      return 1
      ;;
  esac
  local pid=$!
  private_session_track "$pid"
  local ok=0
  apps_wait "${APPS_BROWSER_SECONDS:-45}" test -s "$APPS_WORK/result" && ok=1
  _private_session_kill "$pid"
  if [ "$ok" -eq 0 ]; then
    apps_say "$browser posted no result within ${APPS_BROWSER_SECONDS:-45} s; its log ends:"
    tail -n 15 "$APPS_WORK/$browser.log" >&2
    return 1
  fi
  mv "$APPS_WORK/result" "$result"
}
