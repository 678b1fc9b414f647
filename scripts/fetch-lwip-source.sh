#!/usr/bin/env bash
# Fetches Debian's lwIP source package and unpacks it, Debian's patches
# applied, into third_party/lwip/source (kept out of git). CMake compiles it
# as a static library with the engine's own lwipopts.h.
#
# The source entry lives in a private apt configuration under
# third_party/lwip/apt: the system's apt sources and lists stay as they are.
# Idempotent: with the tree already unpacked it does nothing and needs no
# network.
#
#   scripts/fetch-lwip-source.sh [DEST]   (default: <repo>/third_party/lwip)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$repo/third_party/lwip}"
source_dir="$dest/source"
stamp="$source_dir/.vindle-unpacked"
suite="${VINDLE_LWIP_SUITE:-bookworm}"
mirror="${VINDLE_LWIP_MIRROR:-http://deb.debian.org/debian}"
keyring="/usr/share/keyrings/debian-archive-keyring.gpg"

if [ -f "$stamp" ]; then
  exit 0
fi

for tool in apt-get dpkg-source; do
  if ! command -v "$tool" >/dev/null; then
    echo "fetch-lwip-source: $tool is missing (apt-get install dpkg-dev)" >&2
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
  apt-get "${apt_private[@]}" -q --download-only source lwip
)
dsc="$(ls "$dest"/download/lwip_*.dsc | sort | tail -n 1)"
rm -rf "$source_dir.tmp"
# apt checked every file against the signed Sources index; the maintainer's
# own signature on the .dsc would need debian-keyring, hence --no-check.
dpkg-source --no-check -x "$dsc" "$source_dir.tmp" >/dev/null
# dpkg-source applies the package's quilt series while unpacking.
test -f "$source_dir.tmp/src/include/lwip/tcp.h"
rm -rf "$source_dir"
mv "$source_dir.tmp" "$source_dir"
basename "$dsc" >"$stamp"
echo "fetch-lwip-source: $(cat "$stamp") unpacked into $source_dir"
