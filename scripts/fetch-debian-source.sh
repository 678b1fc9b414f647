#!/usr/bin/env bash
# Fetches one of Debian's source packages and unpacks it, Debian's patches
# applied, into DEST/source (kept out of git), for the libraries CMake
# compiles from source (lwIP, ngtcp2).
#
# The source entry lives in a private apt configuration under DEST/apt: the
# system's apt sources and lists stay as they are. Idempotent: with the tree
# already unpacked it does nothing and needs no network.
#
#   scripts/fetch-debian-source.sh PACKAGE DEST CHECK_FILE
#
# CHECK_FILE is a path inside the unpacked tree that must exist afterwards.
# VINDLE_DEBIAN_SUITE and VINDLE_DEBIAN_MIRROR choose the suite and mirror.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE DEST CHECK_FILE" >&2
  exit 2
fi
package="$1"
dest="$2"
check="$3"
source_dir="$dest/source"
stamp="$source_dir/.vindle-unpacked"
suite="${VINDLE_DEBIAN_SUITE:-bookworm}"
mirror="${VINDLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
keyring="/usr/share/keyrings/debian-archive-keyring.gpg"
me="fetch-$package-source"

if [ -f "$stamp" ]; then
  exit 0
fi

for tool in apt-get dpkg-source; do
  if ! command -v "$tool" >/dev/null; then
    echo "$me: $tool is missing (apt-get install dpkg-dev)" >&2
    exit 1
  fi
done

apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$dest/download"
echo "deb-src [signed-by=$keyring] $mirror $suite main" >"$apt_dir/sources.list"
apt_private=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Debug::NoLocking=1"
)
apt-get "${apt_private[@]}" -q update
(
  cd "$dest/download"
  rm -f ./*.dsc
  # Runs as the calling user; apt warns when it cannot drop to _apt.
  apt-get "${apt_private[@]}" -q --download-only source "$package"
)
dsc="$(ls "$dest"/download/"${package}"_*.dsc | sort | tail -n 1)"
rm -rf "$source_dir.tmp"
# apt checked every file against the signed Sources index; the maintainer's
# own signature on the .dsc would need debian-keyring, hence --no-check.
dpkg-source --no-check -x "$dsc" "$source_dir.tmp" >/dev/null
# dpkg-source applies the package's quilt series while unpacking.
test -f "$source_dir.tmp/$check"
rm -rf "$source_dir"
mv "$source_dir.tmp" "$source_dir"
basename "$dsc" >"$stamp"
echo "$me: $(cat "$stamp") unpacked into $source_dir"
