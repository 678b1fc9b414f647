#include "app/network_manager_wifi.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QTimer>

namespace vindle::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QVariant readProperty(const QString& path, const QString& interface, const QString& name) {
  QDBusInterface properties(kService, path, kProperties, QDBusConnection::systemBus());
  if (!properties.isValid()) return {};
  QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), interface, name);
  if (!reply.isValid()) return {};
  return reply.value().variant();
}

}  // namespace

NetworkManagerWifi::NetworkManagerWifi(NetworkSecurityMonitor& monitor, QObject* parent)
    : QObject(parent), monitor_(monitor) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (bus.isConnected()) {
    bus.connect(kService, QStringLiteral("/org/freedesktop/NetworkManager"), kProperties,
                QStringLiteral("PropertiesChanged"), this, SLOT(refresh()));
  }
  QTimer::singleShot(0, this, &NetworkManagerWifi::refresh);
}

void NetworkManagerWifi::refresh() { monitor_.update(read()); }

WifiState NetworkManagerWifi::read() const {
  WifiState state;
  if (!QDBusConnection::systemBus().isConnected()) return state;
  const QString root = QStringLiteral("/org/freedesktop/NetworkManager");
  auto primary = readProperty(root, kService, QStringLiteral("PrimaryConnection")).value<QDBusObjectPath>();
  if (primary.path().isEmpty() || primary.path() == QLatin1String("/")) return state;
  QString type = readProperty(primary.path(), kService + QStringLiteral(".Connection.Active"), QStringLiteral("Type")).toString();
  if (type != QLatin1String("802-11-wireless")) return state;
  state.onWiFi = true;
  // The access point of the primary connection's Wi-Fi device.
  auto devices = readProperty(primary.path(), kService + QStringLiteral(".Connection.Active"), QStringLiteral("Devices"));
  QList<QDBusObjectPath> list;
  devices.value<QDBusArgument>() >> list;
  for (const auto& device : list) {
    auto ap = readProperty(device.path(), kService + QStringLiteral(".Device.Wireless"), QStringLiteral("ActiveAccessPoint"))
                  .value<QDBusObjectPath>();
    if (ap.path().isEmpty() || ap.path() == QLatin1String("/")) continue;
    const QString apInterface = kService + QStringLiteral(".AccessPoint");
    QByteArray ssid = readProperty(ap.path(), apInterface, QStringLiteral("Ssid")).toByteArray();
    QVariant flags = readProperty(ap.path(), apInterface, QStringLiteral("Flags"));
    QVariant wpa = readProperty(ap.path(), apInterface, QStringLiteral("WpaFlags"));
    QVariant rsn = readProperty(ap.path(), apInterface, QStringLiteral("RsnFlags"));
    if (!flags.isValid() || !wpa.isValid() || !rsn.isValid()) break;  // unknown: say nothing
    state.ssid = QString::fromUtf8(ssid);
    // No privacy bit and no WPA/RSN security: an open network.
    state.open = (flags.toUInt() & 0x1) == 0 && wpa.toUInt() == 0 && rsn.toUInt() == 0;
    break;
  }
  return state;
}

}  // namespace vindle::app
