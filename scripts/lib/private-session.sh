#!/usr/bin/env bash
# A private desktop session for the demo and the bench scripts: a session bus (dbus-daemon), PipeWire
# and WirePlumber in a runtime folder of their own (0700), optionally an Xvfb display. Nothing is
# shared with the machine's own session; every daemon is a direct child of the calling shell and is
# stopped by its process id, never by name.
#
# Sourced:
#   source scripts/lib/private-session.sh
#   private_session_start [--xvfb] || exit 1   # exports XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS
#   ...                                        #   (and DISPLAY with --xvfb); sets PRIVATE_SESSION_DIR
#   private_session_stop                       # stops what start started, removes the folder
#   private_session_track PID                  # stop PID too (before the daemons), e.g. a host
# Run:
#   scripts/lib/private-session.sh stop DIR    # stops a session left running (demo --keep)
#
# Logs of the daemons stay in $PRIVATE_SESSION_DIR/*.log while the session runs.

PRIVATE_SESSION_DIR=""
PRIVATE_SESSION_PIDS=()

_private_session_say() { echo "private-session: $*" >&2; }

# _private_session_wait SECONDS COMMAND...: runs COMMAND every 20 ms until it succeeds.
_private_session_wait() {
  local seconds=$1
  shift
  local tries=$((seconds * 50))
  while ((tries-- > 0)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.02
  done
  return 1
}

_private_session_has_default_metadata() { timeout 2 pw-cli ls Metadata 2>/dev/null | grep -q '"default"'; }

# _private_session_spawn NAME COMMAND...: starts a daemon in the background and records its pid.
_private_session_spawn() {
  local name=$1
  shift
  "$@" >>"$PRIVATE_SESSION_DIR/$name.log" 2>&1 &
  local pid=$!
  PRIVATE_SESSION_PIDS+=("$pid")
  echo "$pid" >>"$PRIVATE_SESSION_DIR/pids"
}

private_session_track() {
  PRIVATE_SESSION_PIDS+=("$1")
  [ -n "$PRIVATE_SESSION_DIR" ] && echo "$1" >>"$PRIVATE_SESSION_DIR/pids"
}

private_session_start() {
  local want_xvfb=0
  [ "${1:-}" = "--xvfb" ] && want_xvfb=1
  local tool
  for tool in dbus-daemon pipewire wireplumber pw-cli; do
    command -v "$tool" >/dev/null || {
      _private_session_say "$tool is not installed (run scripts/setup)"
      return 1
    }
  done
  PRIVATE_SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vcam-session.XXXXXX") || return 1
  chmod 700 "$PRIVATE_SESSION_DIR"
  : >"$PRIVATE_SESSION_DIR/pids"
  export XDG_RUNTIME_DIR="$PRIVATE_SESSION_DIR"
  unset PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE

  # The bus first: WirePlumber wants one, and PipeWire logs errors without it.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$PRIVATE_SESSION_DIR/bus"
  _private_session_spawn dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  if ! _private_session_wait 5 test -S "$PRIVATE_SESSION_DIR/bus"; then
    _private_session_say "the session bus did not start (see $PRIVATE_SESSION_DIR/dbus.log)"
    private_session_stop
    return 1
  fi

  _private_session_spawn pipewire pipewire
  if ! _private_session_wait 10 timeout 2 pw-cli info 0; then
    _private_session_say "PipeWire did not start (see $PRIVATE_SESSION_DIR/pipewire.log)"
    private_session_stop
    return 1
  fi

  # WirePlumber links camera consumers to the default video source; it is ready with its metadata.
  _private_session_spawn wireplumber wireplumber
  if ! _private_session_wait 10 _private_session_has_default_metadata; then
    _private_session_say "WirePlumber did not start (see $PRIVATE_SESSION_DIR/wireplumber.log)"
    private_session_stop
    return 1
  fi

  if ((want_xvfb)); then
    local display
    for display in $(seq 90 120); do
      [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    _private_session_spawn xvfb Xvfb ":$display" -screen 0 1280x720x24 -nolisten tcp
    if ! _private_session_wait 10 test -S "/tmp/.X11-unix/X$display"; then
      _private_session_say "Xvfb did not start (see $PRIVATE_SESSION_DIR/xvfb.log)"
      private_session_stop
      return 1
    fi
    export DISPLAY=":$display"
    unset WAYLAND_DISPLAY
  fi
  return 0
}

# A process that is gone or only a zombie waiting to be reaped.
_private_session_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != "Z" ]
}

# _private_session_kill PID...: SIGTERM, a bounded wait, SIGKILL; each by its pid, newest first.
_private_session_kill() {
  local pid i tries
  for ((i = $#; i > 0; i--)); do
    pid=${!i}
    if _private_session_alive "$pid"; then
      kill -TERM "$pid" 2>/dev/null
      tries=250
      while ((tries-- > 0)) && _private_session_alive "$pid"; do
        sleep 0.02
      done
      _private_session_alive "$pid" && kill -KILL "$pid" 2>/dev/null
    fi
    # Reaps it when it is a child of this shell; a no-op otherwise.
    wait "$pid" 2>/dev/null || true
  done
  return 0
}

private_session_stop() {
  if ((${#PRIVATE_SESSION_PIDS[@]} > 0)); then
    _private_session_kill "${PRIVATE_SESSION_PIDS[@]}"
  fi
  PRIVATE_SESSION_PIDS=()
  if [ -n "$PRIVATE_SESSION_DIR" ] && [ -d "$PRIVATE_SESSION_DIR" ]; then
    rm -rf "$PRIVATE_SESSION_DIR"
  fi
  PRIVATE_SESSION_DIR=""
}

# Run as a command: stop a session that a script left running.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  if [ "${1:-}" != "stop" ] || [ -z "${2:-}" ]; then
    echo "usage: $0 stop SESSION_DIR" >&2
    exit 2
  fi
  dir=$2
  case "$dir" in
    "${TMPDIR:-/tmp}"/vcam-session.*) ;;
    *)
      echo "private-session: $dir is not a private session folder" >&2
      exit 2
      ;;
  esac
  [ -f "$dir/pids" ] || {
    echo "private-session: no session in $dir" >&2
    exit 1
  }
  mapfile -t pids <"$dir/pids"
  _private_session_kill "${pids[@]}"
  rm -rf "$dir"
  echo "private-session: stopped"
fi
