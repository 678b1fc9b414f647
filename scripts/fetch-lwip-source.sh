#!/usr/bin/env bash
# Fetches Debian's lwIP source package and unpacks it, Debian's patches
# applied, into third_party/lwip/source (kept out of git). CMake compiles it
# as a static library with the engine's own lwipopts.h. Private apt
# configuration, idempotent: see fetch-debian-source.sh.
#
#   scripts/fetch-lwip-source.sh [DEST]   (default: <repo>/third_party/lwip)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
export VINDLE_DEBIAN_SUITE="${VINDLE_LWIP_SUITE:-${VINDLE_DEBIAN_SUITE:-bookworm}}"
export VINDLE_DEBIAN_MIRROR="${VINDLE_LWIP_MIRROR:-${VINDLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}}"
exec "$repo/scripts/fetch-debian-source.sh" lwip "${1:-$repo/third_party/lwip}" src/include/lwip/tcp.h
