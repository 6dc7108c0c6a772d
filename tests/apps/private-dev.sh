#!/bin/sh
# Runs a command in a mount namespace of its own whose /dev holds a /dev/video0, for PipeWire's V4L2 layer
# on a machine without V4L2 devices: programs such as v4l2-ctl check that the node exists and that its
# character device's sysfs entry names a video device, then the layer answers every call on it. Nothing
# outside the namespace changes.
#   private-dev.sh UEVENT_FILE COMMAND...   (run under unshare -m, or unshare -rm as a user)
set -e
uevent=$1
shift
mount --make-rprivate /
dev=$(mktemp -d)
mount -t tmpfs tmpfs "$dev"
for node in null zero full random urandom tty; do
  touch "$dev/$node"
  mount --bind "/dev/$node" "$dev/$node"
done
mkdir "$dev/shm"
mount --bind /dev/shm "$dev/shm"
touch "$dev/video0"
mount --bind /dev/null "$dev/video0"
mount --move "$dev" /dev
# /dev/video0 is /dev/null's device: its sysfs entry now reads as a video node.
mount --bind "$uevent" /sys/dev/char/1:3/uevent
exec "$@"
