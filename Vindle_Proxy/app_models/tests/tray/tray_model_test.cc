#include "app_models/tray/tray_model.h"

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

QStringList titles(const std::vector<TrayEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << (e.kind == TrayEntry::Kind::separator ? QStringLiteral("-") : e.title);
  return out;
}

TEST(Tray, MenuForNoServersAndForTwoWithTheDefaultChecked) {
  testing::FakeConnection connection;
  testing::FakeServerStore store;
  testing::FakeScheduler clock;
  TrayModel tray(connection, store, clock);
  EXPECT_EQ(titles(tray.menu()), (QStringList{"Vindle Proxy", QString::fromUtf8("\u25CB Disconnected"), "-",
                                              "Connect", "-", "Open Vindle Proxy", "Quit Vindle Proxy"}));
  for (const char* name : {"Tokyo", "Berlin"}) {
    ProxyServer s = testing::sampleServer(name, "h", 1);
    store.list.push_back(s);
  }
  store.defaultId = store.list[0].id;
  connection.publish(ConnectionStatus::connected);
  tray.setSpeeds("1.0 KB/s", "2.0 MB/s");
  EXPECT_EQ(titles(tray.menu()),
            (QStringList{"Vindle Proxy", QString::fromUtf8("\u25CF Connected"),
                         QString::fromUtf8("\u2191 1.0 KB/s   \u2193 2.0 MB/s"), "-", "Disconnect", "Servers", "-",
                         "Open Vindle Proxy", "Quit Vindle Proxy"}));
  EXPECT_EQ(tray.menu().back().kind, TrayEntry::Kind::quit);
  EXPECT_TRUE(tray.menu().back().enabled);
  auto servers = tray.serversMenu();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_TRUE(servers[0].checked);
  EXPECT_FALSE(servers[1].checked);
  EXPECT_EQ(servers[1].index, 1);
}

TEST(Tray, ChoosingAServerWhileConnectedReconnectsAfterThePause) {
  testing::FakeConnection connection;
  testing::FakeServerStore store;
  testing::FakeScheduler clock;
  TrayModel tray(connection, store, clock);
  for (const char* name : {"Tokyo", "Berlin"}) {
    ProxyServer s;
    s.id = Uuid::random();
    s.name = name;
    store.list.push_back(s);
  }
  tray.selectServer(1);  // disconnected: only the default changes
  EXPECT_EQ(store.defaultId, store.list[1].id);
  EXPECT_TRUE(connection.calls.empty());
  connection.publish(ConnectionStatus::connected);
  tray.selectServer(0);
  EXPECT_EQ(connection.calls, std::vector<QString>{"disconnect"});
  clock.advance(499);
  EXPECT_EQ(connection.calls.size(), 1u);
  clock.advance(1);
  EXPECT_EQ(connection.calls, (std::vector<QString>{"disconnect", "connect"}));
  tray.selectServer(7);  // gone meanwhile: ignored
  EXPECT_EQ(store.defaultId, store.list[0].id);
  connection.publish(ConnectionStatus::connecting);
  EXPECT_EQ(titles(tray.menu())[3], "Connect");
}

}  // namespace
}  // namespace vindle::app
