#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Vindle Proxy need.
# Idempotent: when everything is present it changes nothing and needs no network.
# Also fetches the lwIP and ngtcp2 source packages the engine builds
# (fetch-lwip-source.sh, fetch-ngtcp2-source.sh).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang lld file
  # lwIP and ngtcp2 are built from Debian's source packages
  # (scripts/fetch-lwip-source.sh, scripts/fetch-ngtcp2-source.sh); patch
  # applies the engine's change to ngtcp2, whose crypto helper is GnuTLS
  dpkg-dev debian-archive-keyring patch
  # libraries
  android-libboringssl-dev libsodium-dev
  libnghttp3-dev libnghttp2-dev
  libssh-gcrypt-dev libpcre2-dev libsqlite3-dev libmaxminddb-dev liblua5.4-dev
  libbrotli-dev libjavascriptcoregtk-4.1-dev libseccomp-dev
  libcjson-dev nlohmann-json3-dev libyaml-cpp-dev libyaml-dev libplist-dev
  zlib1g-dev libboost1.74-dev libicu-dev libsystemd-dev
  # provisioning server list (XML) and the cross-check of its sealed exchange
  libexpat1-dev python3-cryptography
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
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
  dnsdist ngtcp2-server libgnutls28-dev
  # the QUIC transport's benchmark peer: ngtcp2's example client
  ngtcp2-client
  # the body decoder's reference encoders (tests and benchmarks)
  brotli
  # throughput scripts (bench/scripts)
  bc
  # wall time and peak memory of a verb (bench/scripts/subscription_import.sh)
  time
  # the desktop program: Qt Widgets with SVG icons and lrelease, event sounds,
  # the freedesktop icon theme, fonts (with colour emoji for country flags),
  # and Xvfb for its tests and gallery
  qt6-base-dev qt6-svg-dev qt6-l10n-tools libcanberra-dev adwaita-icon-theme
  libzxing-dev qrencode
  # nearby transfer: receivers published and found through Avahi; QR codes
  # drawn with libqrencode and read back by zbarimg in tests; the discovery
  # test runs its own avahi-daemon (browsed with avahi-browse) per namespace
  libavahi-client-dev libqrencode-dev zbar-tools avahi-daemon avahi-utils
  fonts-dejavu-core fonts-noto-color-emoji xvfb xauth xdotool
  # the statistics screen's chart: Qt Charts (it draws with Widgets and OpenGL;
  # no Qt Network), whose CMake package needs the OpenGL module's files
  qt6-charts-dev libqt6opengl6-dev
  # the desktop entry and file types: checked, registered and opened by the
  # desktop integration's end-to-end test (update-mime-database at install)
  desktop-file-utils xdg-utils shared-mime-info
  # the desktop program's walk-through under Xvfb with a window manager, and
  # a stand-in notification service on a private session bus for its tests
  openbox x11-utils python3-dbusmock
  # the walks' clipboard set as another program would (xclip), screenshots
  # (ImageMagick's import) and the status-notifier host they run (python3-gi)
  xclip imagemagick python3-gi
  # the private session bus itself, on which the permissions center's probes
  # are tested with and without that notification service
  dbus-daemon
  # certutil: the permissions center reads (and its test writes) the browsers'
  # NSS certificate databases to see whether they trust the interception root
  libnss3-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep >/dev/null 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The engine's lwIP: Debian's source package, unpacked into third_party/ (a
# private apt configuration; the system's sources stay untouched).
"$(dirname "$0")/fetch-lwip-source.sh"
# The engine's ngtcp2: Debian's source package too (same private apt
# configuration); CMake applies the engine's change to a copy.
"$(dirname "$0")/fetch-ngtcp2-source.sh"
