#include "app/platform/network_manager_wifi.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "app_models/routing/network_policy_engine.h"

namespace vindle::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// One property by a plain call (no introspection of the service).
QVariant readProperty(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("Get"));
  call << interface << name;
  QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 5000);
  if (!reply.isValid()) return {};
  return reply.value().variant();
}

QList<QDBusObjectPath> paths(const QVariant& value) {
  QList<QDBusObjectPath> list;
  if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> list;
  return list;
}

bool isObject(const QDBusObjectPath& path) { return !path.path().isEmpty() && path.path() != QLatin1String("/"); }

// NetworkManager's device types and active-connection state.
constexpr uint kDeviceEthernet = 1;
constexpr uint kDeviceWifi = 2;
constexpr uint kDeviceModem = 8;
constexpr uint kDeviceTun = 16;
constexpr uint kDeviceWireGuard = 29;
constexpr uint kActivated = 2;

// Devices of tunnels (ours among them) are not the network the computer is on.
bool isTunnelName(const QString& name) { return name.startsWith(QLatin1String("vindle")); }

NetworkLink::Kind kindOfConnectionType(const QString& type) {
  if (type == QLatin1String("802-11-wireless")) return NetworkLink::Kind::wifi;
  if (type == QLatin1String("gsm") || type == QLatin1String("cdma")) return NetworkLink::Kind::cellular;
  if (type == QLatin1String("tun") || type == QLatin1String("vpn") || type == QLatin1String("wireguard") ||
      type == QLatin1String("loopback")) {
    return NetworkLink::Kind::tunnel;
  }
  return NetworkLink::Kind::wired;
}

// The name of the octets an access point's "Ssid" property holds.
std::optional<std::string> ssidName(const QByteArray& octets) {
  auto name = wifiNameFromSSID(std::string_view(octets.constData(), static_cast<size_t>(octets.size())));
  if (auto* text = std::get_if<std::string>(&name)) return std::move(*text);
  return std::nullopt;
}

std::optional<std::string> ssidOf(const QDBusConnection& bus, const QDBusObjectPath& accessPoint) {
  if (!isObject(accessPoint)) return std::nullopt;
  QVariant ssid = readProperty(bus, accessPoint.path(), kService + QStringLiteral(".AccessPoint"), QStringLiteral("Ssid"));
  if (!ssid.isValid()) return std::nullopt;
  // A hidden network's name is not known, and more than 32 octets are no name.
  if (auto name = ssidName(ssid.toByteArray())) return name;
  return std::nullopt;
}

// One link per device of each active connection NetworkManager holds.
std::vector<NetworkLink> managerLinks(const QDBusConnection& bus) {
  std::vector<NetworkLink> links;
  const QString active = kService + QStringLiteral(".Connection.Active");
  const QString device = kService + QStringLiteral(".Device");
  for (const auto& connection : paths(readProperty(bus, kRoot, kService, QStringLiteral("ActiveConnections")))) {
    const QString type = readProperty(bus, connection.path(), active, QStringLiteral("Type")).toString();
    const bool activated = readProperty(bus, connection.path(), active, QStringLiteral("State")).toUInt() == kActivated;
    const auto specific =
        readProperty(bus, connection.path(), active, QStringLiteral("SpecificObject")).value<QDBusObjectPath>();
    const auto devices = paths(readProperty(bus, connection.path(), active, QStringLiteral("Devices")));
    if (devices.isEmpty()) links.push_back({kindOfConnectionType(type), activated, std::nullopt});
    for (const auto& path : devices) {
      NetworkLink link{kindOfConnectionType(type), activated, std::nullopt};
      const uint deviceType = readProperty(bus, path.path(), device, QStringLiteral("DeviceType")).toUInt();
      const QString name = readProperty(bus, path.path(), device, QStringLiteral("Interface")).toString();
      if (deviceType == kDeviceWifi) link.kind = NetworkLink::Kind::wifi;
      if (deviceType == kDeviceModem) link.kind = NetworkLink::Kind::cellular;
      if (deviceType == kDeviceEthernet) link.kind = NetworkLink::Kind::wired;
      if (deviceType == kDeviceTun || deviceType == kDeviceWireGuard || isTunnelName(name)) {
        link.kind = NetworkLink::Kind::tunnel;
      }
      if (link.kind == NetworkLink::Kind::wifi) {
        // The access point the connection uses, else the device's own.
        link.ssid = ssidOf(bus, specific);
        if (!link.ssid) {
          link.ssid = ssidOf(bus, readProperty(bus, path.path(), device + QStringLiteral(".Wireless"),
                                               QStringLiteral("ActiveAccessPoint"))
                                      .value<QDBusObjectPath>());
        }
      }
      links.push_back(std::move(link));
    }
  }
  return links;
}

QString sysfs(const QString& name, const char* leaf) {
  return QStringLiteral("/sys/class/net/%1/%2").arg(name, QLatin1String(leaf));
}

}  // namespace

NetworkCondition conditionFromKernelLinks() {
  // A link counts while it is up, running and holds an address other than a
  // link-local one.
  std::map<std::string, bool> addressed;
  std::map<std::string, unsigned> flags;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return NetworkCondition::none();
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    std::string name = entry->ifa_name ? entry->ifa_name : "";
    flags[name] = entry->ifa_flags;
    if (!entry->ifa_addr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) addressed[name] = true;
    if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (!IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) addressed[name] = true;
    }
  }
  ::freeifaddrs(list);
  std::vector<NetworkLink> links;
  for (const auto& [name, bits] : flags) {
    const QString qname = QString::fromStdString(name);
    NetworkLink link;
    link.running = (bits & IFF_UP) && (bits & IFF_RUNNING) && addressed[name];
    QFile typeFile(sysfs(qname, "type"));
    const int arp = typeFile.open(QIODevice::ReadOnly) ? typeFile.readAll().trimmed().toInt() : ARPHRD_ETHER;
    QFile uevent(sysfs(qname, "uevent"));
    const QByteArray events = uevent.open(QIODevice::ReadOnly) ? uevent.readAll() : QByteArray();
    if (bits & IFF_LOOPBACK) {
      link.kind = NetworkLink::Kind::loopback;
    } else if (arp == ARPHRD_NONE || bits & IFF_POINTOPOINT || isTunnelName(qname)) {
      link.kind = NetworkLink::Kind::tunnel;
    } else if (QDir(sysfs(qname, "wireless")).exists() || QDir(sysfs(qname, "phy80211")).exists()) {
      link.kind = NetworkLink::Kind::wifi;  // the name is not known here
    } else if (events.contains("DEVTYPE=wwan")) {
      link.kind = NetworkLink::Kind::cellular;
    }
    links.push_back(std::move(link));
  }
  return conditionFromLinks(links);
}

NetworkManagerWifi::NetworkManagerWifi(NetworkSecurityMonitor& monitor, QObject* parent)
    : NetworkManagerWifi(&monitor, QDBusConnection::systemBus(), parent) {}

NetworkManagerWifi::NetworkManagerWifi(NetworkSecurityMonitor* monitor, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), monitor_(monitor), bus_(bus) {
  if (bus_.isConnected()) {
    bus_.connect(kService, kRoot, kProperties, QStringLiteral("PropertiesChanged"), this, SLOT(refresh()));
    // NetworkManager coming or going switches between it and the links.
    auto* watcher = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &NetworkManagerWifi::scheduleRefresh);
  }
  watchLinks();
  QTimer::singleShot(0, this, &NetworkManagerWifi::refresh);
}

NetworkManagerWifi::~NetworkManagerWifi() {
  if (bus_.isConnected()) {
    bus_.disconnect(kService, kRoot, kProperties, QStringLiteral("PropertiesChanged"), this, SLOT(refresh()));
  }
  if (netlink_ >= 0) ::close(netlink_);
}

void NetworkManagerWifi::watchLinks() {
  netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (netlink_ < 0) return;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(netlink_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(netlink_);
    netlink_ = -1;
    return;
  }
  linkEvents_ = new QSocketNotifier(netlink_, QSocketNotifier::Read, this);
  connect(linkEvents_, &QSocketNotifier::activated, this, [this] {
    char buffer[8192];
    while (::recv(netlink_, buffer, sizeof buffer, 0) > 0) {
    }
    scheduleRefresh();
  });
}

void NetworkManagerWifi::scheduleRefresh() {
  // A burst of changes is read once.
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    refresh();
  });
}

void NetworkManagerWifi::refresh() {
  if (monitor_) monitor_->update(read());
  NetworkCondition now = readCondition();
  if (now == condition_) return;
  condition_ = std::move(now);
  emit conditionChanged();
}

bool NetworkManagerWifi::managerPresent() const {
  return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(kService).value();
}

NetworkCondition NetworkManagerWifi::readCondition() const {
  if (!managerPresent()) return conditionFromKernelLinks();
  return conditionFromLinks(managerLinks(bus_));
}

WifiState NetworkManagerWifi::read() const {
  WifiState state;
  if (!bus_.isConnected()) return state;
  auto primary = readProperty(bus_, kRoot, kService, QStringLiteral("PrimaryConnection")).value<QDBusObjectPath>();
  if (!isObject(primary)) return state;
  QString type =
      readProperty(bus_, primary.path(), kService + QStringLiteral(".Connection.Active"), QStringLiteral("Type")).toString();
  if (type != QLatin1String("802-11-wireless")) return state;
  state.onWiFi = true;
  // The access point of the primary connection's Wi-Fi device.
  auto devices = readProperty(bus_, primary.path(), kService + QStringLiteral(".Connection.Active"), QStringLiteral("Devices"));
  for (const auto& device : paths(devices)) {
    auto ap = readProperty(bus_, device.path(), kService + QStringLiteral(".Device.Wireless"), QStringLiteral("ActiveAccessPoint"))
                  .value<QDBusObjectPath>();
    if (!isObject(ap)) continue;
    const QString apInterface = kService + QStringLiteral(".AccessPoint");
    QByteArray ssid = readProperty(bus_, ap.path(), apInterface, QStringLiteral("Ssid")).toByteArray();
    QVariant flags = readProperty(bus_, ap.path(), apInterface, QStringLiteral("Flags"));
    QVariant wpa = readProperty(bus_, ap.path(), apInterface, QStringLiteral("WpaFlags"));
    QVariant rsn = readProperty(bus_, ap.path(), apInterface, QStringLiteral("RsnFlags"));
    if (!flags.isValid() || !wpa.isValid() || !rsn.isValid()) break;  // unknown: say nothing
    const auto name = ssidName(ssid);
    state.ssid = name ? QString::fromStdString(*name) : QString();
    // No privacy bit and no WPA/RSN security: an open network.
    state.open = (flags.toUInt() & 0x1) == 0 && wpa.toUInt() == 0 && rsn.toUInt() == 0;
    break;
  }
  return state;
}

}  // namespace vindle::app
