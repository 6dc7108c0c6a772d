#!/usr/bin/env bash
# What the benchmarks in bench/ share: their command lines (the options most of them take, and the checks
# of a value), where their logs go, the fields of the tools' JSON summary lines, and the awk functions
# their tables and goals are printed with. A bad command line ends the benchmark with one line
# "NAME: what is wrong" on standard error and exit status 2.
#
# Sourced by a benchmark after `cd` to the repository's root, with BENCH_NAME (its name in messages) set;
# it sets build (default: build/) and out (default: none, see bench_out); --help prints the benchmark's
# header comment:
#   bench_fail TEXT                # the line, exit 2
#   bench_option "$@"              # takes --seconds N, --size WxH, --build DIR, --out DIR (sets seconds,
#                                  #   size, build or out) and -h/--help; false for any other option
#   bench_value "$@"               # the option has a value, else bench_fail
#   Every option has one value:
#     while [ $# -gt 0 ]; do
#       bench_option "$@" || case "$1" in
#         --fps) bench_value "$@"; fps=$2 ;;
#         *) bench_fail "unknown option $1 (see --help)" ;;
#       esac
#       shift 2
#     done
#   bench_whole VALUE OPTION       # VALUE is a whole number above 0, else bench_fail
#   bench_size VALUE OPTION        # VALUE is WxH
#   bench_bin TOOL...              # sets bin to $build/bin, each TOOL built there
#   bench_out DEFAULT              # makes the log folder, $out or $build/DEFAULT, and sets out
#   bench_session_start [--xvfb]  # a private session (scripts/lib/private-session.sh, with road.sh's
#                                  #   pieces), stopped when the benchmark ends; exit 2 if it cannot start
#   bench_field JSON KEY           # KEY's value in one JSON line: a string's text, a number or null
#   "$BENCH_AWK"                   # num(v), fmt(v), ratio(a, b) and goal(text, ok), which sets failed:
#                                  #   put before the program's own text

# The defaults of the shared options that are the same for every benchmark.
build="$PWD/build"
out=""

bench_fail() {
  echo "$BENCH_NAME: $1" >&2
  exit 2
}

bench_option() {
  case "$1" in
    -h | --help)
      awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
      exit 0
      ;;
    --seconds | --size | --build | --out) bench_value "$@" ;;
    *) return 1 ;;
  esac
  case "$1" in
    --seconds) seconds=$2 ;;
    --size) size=$2 ;;
    --build) build=$2 ;;
    --out) out=$2 ;;
  esac
}

bench_value() { [ $# -ge 2 ] || bench_fail "$1 needs a value (see --help)"; }

bench_whole() {
  case "$1" in '' | *[!0-9]* | 0*) bench_fail "$2 needs a whole number above 0" ;; esac
}

bench_size() {
  case "$1" in [1-9]*x[1-9]*) ;; *) bench_fail "$2 needs WxH" ;; esac
  case "${1#*x}" in *[!0-9]*) bench_fail "$2 needs WxH" ;; esac
  case "${1%x*}" in *[!0-9]*) bench_fail "$2 needs WxH" ;; esac
}

bench_bin() {
  [ -d "$build" ] || bench_fail "no built tree in $build"
  bin="$(cd "$build" && pwd)/bin"
  local tool
  for tool in "$@"; do
    [ -x "$bin/$tool" ] || bench_fail "$bin/$tool is not built"
  done
}

bench_out() {
  out=${out:-"$(cd "$build" && pwd)/$1"}
  mkdir -p "$out"
}

bench_session_start() {
  # shellcheck source=private-session.sh
  source scripts/lib/private-session.sh
  # shellcheck source=road.sh
  source scripts/lib/road.sh
  trap private_session_stop EXIT
  trap 'exit 130' INT TERM
  private_session_start "$@" || exit 2
  export XDG_CONFIG_HOME="$PRIVATE_SESSION_DIR/config"
}

bench_field() { printf '%s' "$1" | sed -n -E "s/.*\"$2\":(\"([^\"]*)\"|(-?[0-9.]+|null)).*/\2\3/p"; }

# shellcheck disable=SC2016
BENCH_AWK='
function num(v) { return v != "" && v != "null" }
function fmt(v) { return num(v) ? sprintf("%.2f", v) : "-" }
function ratio(a, b) { return num(a) && num(b) && b > 0 ? sprintf("%.2f", a / b) : "-" }
function goal(text, ok) { printf "  %-52s %s\n", text, ok ? "holds" : "FAILS"; if (!ok) failed = 1 }
'
