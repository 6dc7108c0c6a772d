# Applications that open the camera, for the demo and the application tests: the desktop portal the
# browsers reach cameras through, a page server on 127.0.0.1 and the browsers themselves, each started
# in the caller's private session and tracked there (stopped by its process id with the session).
# Needs: scripts/lib/private-session.sh and scripts/lib/road.sh sourced, the session started, $root (the
# repository), $APPS_WORK (a folder for logs and results).
# shellcheck shell=bash

APPS_WORK=${APPS_WORK:-}
APPS_LOGS_SHOWN=" "
apps_say() { echo "apps: $*" >&2; }

# apps_log_tail FILE [LINES]: the last LINES (default 25) of a log that is not empty, under its name, on
# standard error; each log once.
apps_log_tail() {
  local log=$1 lines=${2:-25}
  [ -s "$log" ] || return 0
  case "$APPS_LOGS_SHOWN" in *" $log "*) return 0 ;; esac
  APPS_LOGS_SHOWN+="$log "
  local count
  count=$(wc -l <"$log")
  if [ "$count" -gt "$lines" ]; then
    echo "---- $log (last $lines of $count lines)" >&2
  else
    echo "---- $log" >&2
  fi
  tail -n "$lines" "$log" >&2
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
  road_wait_for 10 _apps_bus_has org.freedesktop.impl.portal.PermissionStore || {
    apps_say "the permission store did not start"
    return 1
  }
  gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.SetPermission devices true camera '' "['yes']" >/dev/null
  "$libexec/xdg-desktop-portal-gtk" >>"$APPS_WORK/portal-gtk.log" 2>&1 &
  private_session_track $!
  road_wait_for 10 _apps_bus_has org.freedesktop.impl.portal.desktop.gtk || {
    apps_say "the portal's GTK backend did not start (see $APPS_WORK/portal-gtk.log)"
    return 1
  }
  "$libexec/xdg-desktop-portal" >>"$APPS_WORK/portal.log" 2>&1 &
  private_session_track $!
  road_wait_for 10 _apps_bus_has org.freedesktop.portal.Desktop || {
    apps_say "the desktop portal did not start (see $APPS_WORK/portal.log)"
    return 1
  }
}

# apps_page_start: the page server on 127.0.0.1; sets APPS_PAGE_PORT.
apps_page_start() {
  [ -n "${APPS_PAGE_PORT:-}" ] && return 0
  python3 "$root/scripts/lib/page-server.py" "$root/scripts/lib/camera-page" "$APPS_WORK/result" "$APPS_WORK/page.port" \
    2>>"$APPS_WORK/page.log" &
  private_session_track $!
  road_wait_for 10 test -s "$APPS_WORK/page.port" || {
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
  road_wait_for "${APPS_BROWSER_SECONDS:-45}" test -s "$APPS_WORK/result" && ok=1
  _private_session_kill "$pid"
  if [ "$ok" -eq 0 ]; then
    apps_say "$browser posted no result within ${APPS_BROWSER_SECONDS:-45} s; its log ends:"
    apps_log_tail "$APPS_WORK/$browser.log"
    return 1
  fi
  mv "$APPS_WORK/result" "$result"
}
