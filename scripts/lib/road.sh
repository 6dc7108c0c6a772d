#!/usr/bin/env bash
# Pieces of the whole road for scripts that run it in a private session (scripts/lib/private-session.sh):
# the reference host fed through a command pipe, JSON fields of the tools' event lines, bounded waits and
# per-process CPU time. Every process is tracked by the session and so stopped by its process id.
#
# Sourced after private-session.sh and private_session_start:
#   road_start_host BIN_DIR OUT_DIR [HOST_OPTIONS...]   # sets ROAD_HOST_PID and ROAD_HOST_PORT
#   road_host_command quit                               # a line on the host's standard input
#   road_quit_host [SECONDS]                             # a clean end (the plug-in unloads), bounded
#   road_wait_for SECONDS COMMAND...                     # COMMAND every 50 ms until it succeeds
#   road_json_value FILE KEY [MATCH]                     # KEY's value in the first line holding MATCH
#   road_camera_ready                                    # the virtual camera's node exists
#   road_cpu_ms PID                                      # user + system CPU time of PID so far, in ms
#   road_session_daemon NAME                             # the pid of the session's daemon NAME (pipewire)
#   road_stop PID...                                     # SIGTERM, a bounded wait, SIGKILL; by pid
#   road_gone PID                                        # PID has ended

ROAD_HOST_PID=""
ROAD_HOST_PORT=""
ROAD_HOST_COMMANDS=""

road_wait_for() {
  local tries=$(($1 * 20))
  shift
  while ((tries-- > 0)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

road_json_value() {
  local line
  line=$(grep -m1 -F -- "${3:-\"$2\"}" "$1" 2>/dev/null) || return 0
  printf '%s' "$line" | sed -n -E "s/.*\"$2\":(\"([^\"]*)\"|(-?[0-9.]+|null|true|false)).*/\2\3/p"
}

road_camera_ready() { timeout 2 pw-cli ls Node 2>/dev/null | grep -q 'node.name = "vcam-virtual-camera"'; }

road_cpu_ms() {
  local stat fields ticks
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The command name may hold spaces: the fields that follow it start after its closing parenthesis.
  read -r -a fields <<<"${stat##*) }"
  ticks=$((fields[11] + fields[12]))
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
}

road_session_daemon() {
  local pid
  for pid in "${PRIVATE_SESSION_PIDS[@]}"; do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$1" ] && { echo "$pid"; return 0; }
  done
  return 1
}

road_start_host() {
  local bin=$1 out=$2
  shift 2
  # The host reads its commands from a pipe that a holder keeps open, so that it takes each line as it comes.
  ROAD_HOST_COMMANDS="$PRIVATE_SESSION_DIR/host.commands"
  mkfifo -m 600 "$ROAD_HOST_COMMANDS"
  sleep infinity >"$ROAD_HOST_COMMANDS" &
  private_session_track $!
  "$bin/vcam-host" --port 0 "$@" <"$ROAD_HOST_COMMANDS" >"$out/host.jsonl" 2>"$out/host.log" &
  ROAD_HOST_PID=$!
  private_session_track "$ROAD_HOST_PID"
  if ! road_wait_for 20 grep -q '"link":"listening"' "$out/host.jsonl"; then
    echo "road: the host did not start; its log:" >&2
    tail -n 20 "$out/host.log" >&2
    return 1
  fi
  ROAD_HOST_PORT=$(road_json_value "$out/host.jsonl" port '"link":"listening"')
}

road_host_command() { echo "$1" >"$ROAD_HOST_COMMANDS"; }

road_quit_host() {
  [ -n "$ROAD_HOST_PID" ] || return 0
  road_host_command quit
  road_wait_for "${1:-10}" road_gone "$ROAD_HOST_PID" || echo "road: the host did not quit in time" >&2
}

road_stop() { _private_session_kill "$@"; }

road_gone() { ! _private_session_alive "$1"; }
