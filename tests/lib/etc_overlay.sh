#!/bin/sh
# Mounts an overlay over the whole of /etc in the caller's mount namespace
# (make it private first: unshare -m --propagation private), so that a test
# peer sees account files of its own without the machine's being touched.
#   etc_overlay.sh UPPER WORK
# UPPER may already hold the files the peer needs (passwd, shadow); they are
# left as they are. Every other file bound over a file under /etc (a
# container's hosts, resolv.conf) is copied into UPPER first, so it keeps
# what it shows once the overlay covers the bind.
#
# An overlay and never a bind over /etc/passwd itself: another test's
# useradd or userdel renames a new /etc/passwd into place, and the kernel
# then detaches a bind over the old file in every namespace.
set -eu
upper=${1:?usage: etc_overlay.sh UPPER WORK}
work=${2:?usage: etc_overlay.sh UPPER WORK}
mkdir -p "$upper" "$work"
for target in $(findmnt -rn -o TARGET | grep '^/etc/'); do
  [ -f "$target" ] || continue
  copy="$upper/${target#/etc/}"
  if [ -e "$copy" ]; then continue; fi
  mkdir -p "$(dirname "$copy")"
  cp "$target" "$copy"
done
mount -t overlay vindle-etc -o "lowerdir=/etc,upperdir=$upper,workdir=$work" /etc
