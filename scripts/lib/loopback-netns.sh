#!/bin/sh
# Runs a command in a network namespace of its own where only the loopback interface is up, so that the
# WebRTC peers of a test (the phone's, the plug-in's, a browser's) can pair on 127.0.0.1 only: another
# address of this machine would otherwise route to loopback and be picked. Where no namespace can be made
# (no privilege), the command runs as it is.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec "$@"
