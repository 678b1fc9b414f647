#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Vindle Proxy need,
# or with --run only those that building and running it need (no test peer).
# Idempotent: when everything is present it changes nothing and needs no network.
# Also fetches the lwIP and ngtcp2 source packages the engine builds
# (fetch-lwip-source.sh, fetch-ngtcp2-source.sh).
set -euo pipefail

#   scripts/install-deps.sh         what building, running and testing need
#   scripts/install-deps.sh --run   only what building and running need
mode=test
case "${1:-}" in
  "") ;;
  --run) mode=run ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# What building and running the programs needs (`--run`): the toolchain,
# the libraries, the desktop program's Qt and desktop files. Nothing here
# ships a network service.
run_packages=(
  # toolchain (the release build uses g++; file and dpkg-dev's
  # dpkg-shlibdeps let CPack compute the Debian package's dependencies)
  build-essential cmake ninja-build ccache pkg-config git file
  # lwIP and ngtcp2 are built from Debian's source packages
  # (scripts/fetch-lwip-source.sh, scripts/fetch-ngtcp2-source.sh); patch
  # applies the engine's change to ngtcp2, whose crypto helper is GnuTLS
  dpkg-dev debian-archive-keyring patch libgnutls28-dev
  # libraries
  android-libboringssl-dev libsodium-dev
  libnghttp3-dev libnghttp2-dev
  libssh-gcrypt-dev libpcre2-dev libsqlite3-dev libmaxminddb-dev liblua5.4-dev
  libbrotli-dev libjavascriptcoregtk-4.1-dev libseccomp-dev
  libcjson-dev nlohmann-json3-dev libyaml-cpp-dev libyaml-dev libplist-dev
  zlib1g-dev libboost1.74-dev libicu-dev libsystemd-dev
  # the provisioning server list (XML)
  libexpat1-dev
  # the release build's benchmark programs
  libbenchmark-dev
  # the desktop program: Qt Widgets with SVG icons and lrelease, event sounds,
  # the freedesktop icon theme, fonts (with colour emoji for country flags),
  # QR codes read (ZXing) and drawn (libqrencode), nearby transfer through a
  # running Avahi (the client library only), the statistics chart (Qt Charts,
  # whose CMake package needs the OpenGL module's files)
  qt6-base-dev qt6-svg-dev qt6-l10n-tools libcanberra-dev adwaita-icon-theme
  libzxing-dev libqrencode-dev libavahi-client-dev
  fonts-dejavu-core fonts-noto-color-emoji
  qt6-charts-dev libqt6opengl6-dev
  # the desktop entry and file types, registered at install
  # (update-desktop-database, update-mime-database) and opened (xdg-open)
  desktop-file-utils xdg-utils shared-mime-info
  # certutil: the permissions center reads the browsers' NSS certificate
  # databases to see whether they trust the interception root
  libnss3-tools
)

# What the tests add: the clang build, the test frameworks, and the real
# peers the interoperability tests start themselves in namespaces of their
# own. Their services are kept from starting (see below).
packages=(
  # the test build's compiler and linker
  clang lld
  # the installed tree's checks: the AppStream metainfo (appstreamcli)
  appstream
  # the cross-check of the provisioning list's sealed exchange
  python3-cryptography
  # tests
  libgtest-dev libgmock-dev
  # interop test peers
  shadowsocks-libev
  # simple-obfs and v2ray-plugin servers behind ss-server (plugin transports)
  simple-obfs shadowsocks-v2ray-plugin
  # SOCKS5, HTTP CONNECT and TLS test peers of the protocol client layers
  dante-server microsocks tinyproxy stunnel4 openssl
  # Trojan, VLESS and VMess test peers
  trojan v2ray
  # KCPTUN server and the SSH server of the transport and SSH client tests
  kcptun openssh-server
  # tunnel helper tests: network namespaces and route checks; the helper's
  # end-to-end test serves its file with python3's http.server
  iproute2 python3
  # the independent YAML reader of the Clash profile tests
  python3-yaml
  # real peers of the engine's interoperability tests
  nginx-light curl
  # the HTTPS decryption test reads its capture back and checks certificates
  sqlite3
  # GeoIP test databases written at test time, and the reference reader the
  # lookup verb is compared with
  libmaxmind-db-writer-perl mmdb-bin
  # the GeoIP lookup benchmark builds its database from these ranges
  tor-geoipdb
  # WireGuard configuration text made by the real tools (wg genkey, wg pubkey)
  wireguard-tools
  # the WireGuard outbound's peer (userspace, configured with wg)
  wireguard-go
  # the OpenConnect outbound's peer and the test CA's certificate tool
  ocserv gnutls-bin
  # the reference client of the OpenConnect benchmark (a separate process)
  openconnect
  # the engine's tunnel lab: traffic, DNS and UDP peers in network namespaces
  iperf3 dnsmasq-base socat dnsutils netcat-openbsd iputils-ping
  # DNS answer-rate benchmark of the tunnel's resolver against dnsmasq and
  # unbound; tcpdump watches the lab's links for DNS leaving in clear text
  dnsperf unbound tcpdump
  # connection-rate benchmark of the tunnel (new HTTP connections a second)
  wrk
  # resolver client peers: DoH over HTTP/1.1 (dnsdist), and an HTTP/3-only
  # QUIC server (ngtcp2's example) the DoQ client must refuse
  dnsdist ngtcp2-server
  # the QUIC transport's benchmark peer: ngtcp2's example client
  ngtcp2-client
  # the body decoder's reference encoders (tests and benchmarks)
  brotli
  # throughput scripts (bench/scripts)
  bc
  # wall time and peak memory of a verb (bench/scripts/subscription_import.sh)
  time
  # the desktop program's tests and gallery run under Xvfb; QR codes read
  # back by zbarimg and made by qrencode; the discovery test runs its own
  # avahi-daemon (browsed with avahi-browse) per namespace
  qrencode zbar-tools avahi-daemon avahi-utils xvfb xauth xdotool
  # the desktop program's walk-through under Xvfb with a window manager, and
  # a stand-in notification service on a private session bus for its tests
  openbox x11-utils python3-dbusmock
  # the walks' clipboard set as another program would (xclip), screenshots
  # (ImageMagick's import) and the status-notifier host they run (python3-gi)
  xclip imagemagick python3-gi
  # an XEmbed system tray the walks dock the program's tray icon in
  trayer
  # the private session bus itself, on which the permissions center's probes
  # are tested with and without that notification service
  dbus-daemon
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

# The packages of the list not installed yet.
missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep >/dev/null 'install ok installed'; then
      echo "$p"
    fi
  done
}

installed_now() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}

updated=0
install_missing() {
  [ $# -gt 0 ] || return 0
  echo "Installing: $*"
  if [ "$updated" = 0 ]; then
    apt_get update -q
    updated=1
  fi
  apt_get install -y -q --no-install-recommends "$@"
}

mapfile -t missing_run < <(missing_of "${run_packages[@]}")
install_missing "${missing_run[@]}"

if [ "$mode" = test ]; then
  mapfile -t missing_test < <(missing_of "${packages[@]}")
  if [ ${#missing_test[@]} -gt 0 ]; then
    # The test peers are servers (sshd, nginx, unbound, tor's data, ...) that
    # Debian starts and enables at install; the tests start their own copies
    # in namespaces of their own, so none of them may start on this machine.
    # A policy-rc.d refuses every start during the install, and the units of
    # the packages this run brought in are disabled afterwards.
    before="$(mktemp)"
    installed_now >"$before"
    policy=/usr/sbin/policy-rc.d
    placed_policy=0
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\n# Written by install-deps.sh during its install: no service starts.\nexit 101\n' |
        "${as_root[@]}" tee "$policy" >/dev/null
      "${as_root[@]}" chmod 0755 "$policy"
      placed_policy=1
    fi
    status=0
    install_missing "${missing_test[@]}" || status=$?
    [ "$placed_policy" = 0 ] || "${as_root[@]}" rm -f "$policy"
    [ "$status" = 0 ] || exit "$status"
    mapfile -t brought_in < <(installed_now | comm -13 "$before" -)
    rm -f "$before"
    units=()
    for p in "${brought_in[@]}"; do
      while IFS= read -r file; do
        case "$file" in
          /lib/systemd/system/*.service | /lib/systemd/system/*.socket | /usr/lib/systemd/system/*.service | \
            /usr/lib/systemd/system/*.socket)
            unit="${file##*/}"
            [[ "$unit" == *@.* ]] || units+=("$unit") ;;
          /etc/init.d/*) units+=("${file##*/}.service") ;;
        esac
      done < <(dpkg-query -L "$p" 2>/dev/null)
    done
    if [ ${#units[@]} -gt 0 ] && command -v systemctl >/dev/null; then
      mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -u)
      echo "Keeping the test peers' services from starting: ${units[*]}"
      now=()
      [ ! -d /run/systemd/system ] || now=(--now)
      for unit in "${units[@]}"; do
        "${as_root[@]}" systemctl disable "${now[@]}" "$unit" >/dev/null 2>&1 || true
      done
    fi
  fi
fi

# The engine's lwIP: Debian's source package, unpacked into third_party/ (a
# private apt configuration; the system's sources stay untouched).
"$(dirname "$0")/fetch-lwip-source.sh"
# The engine's ngtcp2: Debian's source package too (same private apt
# configuration); CMake applies the engine's change to a copy.
"$(dirname "$0")/fetch-ngtcp2-source.sh"
