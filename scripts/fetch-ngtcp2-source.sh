#!/usr/bin/env bash
# Fetches Debian's ngtcp2 source package and unpacks it, Debian's patches
# applied, into third_party/ngtcp2/source (kept out of git). CMake compiles
# the library and its GnuTLS crypto helper from it as static libraries, with
# the engine's own change (cmake/ngtcp2/*.patch) applied to a copy in the
# build tree. Private apt configuration, idempotent: see fetch-debian-source.sh.
#
#   scripts/fetch-ngtcp2-source.sh [DEST]   (default: <repo>/third_party/ngtcp2)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
exec "$repo/scripts/fetch-debian-source.sh" ngtcp2 "${1:-$repo/third_party/ngtcp2}" lib/ngtcp2_conn.c
