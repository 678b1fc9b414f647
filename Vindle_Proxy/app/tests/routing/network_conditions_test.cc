// The network read from NetworkManager (python3-dbusmock on a private bus)
// drives the network rules of policy groups.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

#include "app/platform/network_manager_wifi.h"
#include "app/tests/mock_session_bus.h"
#include "app_models/routing/network_policy_engine.h"

namespace vindle::app {
namespace {

const QString kManager = QStringLiteral(
    "nm = bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager')\n"
    "mock = dbus.Interface(nm, 'org.freedesktop.DBus.Mock')\n");

const QString kHomeWifi = QStringLiteral(
    "wifi = mock.AddWiFiDevice('wlan0', 'wlan0', 100)\n"
    "ap = mock.AddAccessPoint(wifi, 'home', 'HomeNet', '00:11:22:33:44:55', 2, 2437, 54000, 80, 0x100)\n"
    "c = mock.AddWiFiConnection(wifi, 'home', 'HomeNet', 'wpa-psk')\n"
    "mock.AddActiveConnection([wifi], c, ap, 'home', 2)\n");

// Wi-Fi gone, an Ethernet cable in, and the program's tunnel device up.
const QString kEthernet = QStringLiteral(
    "mock.RemoveActiveConnection('/org/freedesktop/NetworkManager/Devices/wlan0',"
    " '/org/freedesktop/NetworkManager/ActiveConnection/home')\n"
    "def active(name, device, kind):\n"
    "    path = '/org/freedesktop/NetworkManager/ActiveConnection/' + name\n"
    "    mock.AddObject(path, 'org.freedesktop.NetworkManager.Connection.Active', {\n"
    "        'Devices': dbus.Array([dbus.ObjectPath(device)], signature='o'), 'Type': kind,\n"
    "        'State': dbus.UInt32(2), 'SpecificObject': dbus.ObjectPath('/')}, [])\n"
    "    paths = nm.Get('org.freedesktop.NetworkManager', 'ActiveConnections',"
    " dbus_interface='org.freedesktop.DBus.Properties')\n"
    "    mock.SetProperty('/org/freedesktop/NetworkManager', 'org.freedesktop.NetworkManager',"
    " 'ActiveConnections', dbus.Array(list(paths) + [dbus.ObjectPath(path)], signature='o'))\n"
    "tun = '/org/freedesktop/NetworkManager/Devices/vindle0'\n"
    "mock.AddObject(tun, 'org.freedesktop.NetworkManager.Device', {'DeviceType': dbus.UInt32(16),"
    " 'Interface': 'vindle0'}, [])\n"
    "active('tunnel', tun, 'tun')\n"
    "active('cable', mock.AddEthernetDevice('eth0', 'eth0', 100), '802-3-ethernet')\n");

TEST(NetworkConditions, NetworkManagersNetworkSelectsEachGroupsMember) {
  testing::MockSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed";
  const testing::ScopedBusConnection connection(bus.address, QStringLiteral("nm-conditions"));
  [&] {
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(bus.startTemplate(connection, QStringLiteral("networkmanager"),
                                  QStringLiteral("org.freedesktop.NetworkManager")));

    PolicyGroup group;
    group.tag = "Auto";
    group.members = {"Proxy", "DIRECT"};
    group.ssidPolicy = {{PolicyGroup::SSIDRule::Trigger::ssid("Home*"), "DIRECT"},
                        {PolicyGroup::SSIDRule::Trigger::anyNetwork(), "Proxy"}};
    std::vector<std::string> picks;
    NetworkPolicyEngine engine({[&] { return std::vector<PolicyGroup>{group}; },
                                [&](const std::string& tag, const std::string& member) {
                                  picks.push_back(tag + "=" + member);
                                  group.selected = member == "DIRECT" ? 1 : 0;
                                }});
    NetworkManagerWifi reader(nullptr, connection);
    QObject::connect(&reader, &NetworkManagerWifi::conditionChanged, &reader,
                     [&] { engine.updateCondition(reader.condition()); });

    ASSERT_TRUE(bus.python(kManager + kHomeWifi));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.condition() == NetworkCondition::wifi("HomeNet"); }, 60000))
        << "condition kind " << static_cast<int>(reader.condition().kind);
    EXPECT_EQ(picks, std::vector<std::string>{"Auto=DIRECT"});

    ASSERT_TRUE(bus.python(kManager + kEthernet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.condition() == NetworkCondition::wired(); }, 60000))
        << "condition kind " << static_cast<int>(reader.condition().kind);
    EXPECT_EQ(picks, (std::vector<std::string>{"Auto=DIRECT", "Auto=Proxy"}));

    // The same network read again selects nothing, even after a pick by hand.
    group.selected = 1;
    engine.updateCondition(reader.readCondition());
    EXPECT_EQ(picks.size(), 2u);
    // A change of the active profile applies its groups' rules at once.
    engine.applyPolicies();
    EXPECT_EQ(picks.back(), "Auto=Proxy");
    EXPECT_EQ(picks.size(), 3u);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }();
  QCoreApplication::sendPostedEvents();  // delivered while the connection is still open
}

TEST(NetworkConditions, WithoutNetworkManagerTheKernelsLinksAreRead) {
  QTemporaryDir dir;
  const testing::ScopedBusConnection none(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")),
                                          QStringLiteral("no-nm"));
  ASSERT_FALSE(none.isConnected());
  NetworkManagerWifi reader(nullptr, none);
  const NetworkCondition condition = reader.readCondition();
  EXPECT_EQ(condition, conditionFromKernelLinks());
  // Never a guessed Wi-Fi name without NetworkManager.
  EXPECT_FALSE(condition.ssid.has_value());
}

}  // namespace
}  // namespace vindle::app
