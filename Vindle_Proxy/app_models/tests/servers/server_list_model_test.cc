#include "app_models/servers/server_list_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

using testing::FakeConnection;
using testing::FakeFlags;
using testing::FakeProber;
using testing::FakeScheduler;
using testing::FakeServerStore;
using testing::MemoryPreferences;

ProxyServer server(ProxyProtocol type, std::string name, std::string host, std::optional<std::string> remark = {}) {
  ProxyServer s = testing::sampleServer(std::move(name), std::move(host), 443, type);
  s.remark = std::move(remark);
  return s;
}

class ServerList : public ::testing::Test {
 protected:
  void SetUp() override { ServerListModel::didAutoTestThisLaunch() = false; }
  std::vector<std::string> names(const std::vector<ProxyServer>& servers) {
    std::vector<std::string> out;
    for (const auto& s : servers) out.push_back(s.name);
    return out;
  }
  // A and B stored in that order, A the default, and the list read.
  void storeAAsDefaultAndB() {
    store.list = {a, b};
    store.defaultId = a.id;
    list.reload();
  }
  FakeServerStore store;
  FakeProber prober;
  FakeConnection connection;
  FakeScheduler clock;
  ToastCenter toasts{clock};
  MemoryPreferences preferences;
  FakeFlags flags;
  ServerListModel list{store, prober, connection, toasts, clock, preferences, flags};
  ProxyServer a = server(ProxyProtocol::shadowsocks, "A", "a.example");
  ProxyServer b = server(ProxyProtocol::shadowsocks, "B", "b.example");
};

TEST_F(ServerList, SearchMatchesNameHostProtocolAndRemark) {
  store.list = {server(ProxyProtocol::vless, "Tokyo", "jp.example"),
                server(ProxyProtocol::anytls, "Osaka", "203.0.113.4", "office line"),
                server(ProxyProtocol::socks5OverTLS, "Home Gate", "gw.example"),
                server(ProxyProtocol::shadowsocks, "berlin", "de.example")};
  list.reload();
  struct Case {
    const char* search;
    std::vector<std::string> found;
  } cases[] = {
      {"", {"Tokyo", "Osaka", "Home Gate", "berlin"}},
      {"vless", {"Tokyo"}},
      {"tls", {"Osaka", "Home Gate"}},
      {"BERLIN", {"berlin"}},
      {"office", {"Osaka"}},
      {" ", {"Osaka", "Home Gate"}},  // not trimmed: a space in a name or remark matches
      {"nothing-like-this", {}},
  };
  for (const auto& c : cases) {
    list.setSearchText(QString::fromLatin1(c.search));
    EXPECT_EQ(names(list.filteredServers()), c.found) << c.search;
  }
  EXPECT_EQ(list.noResultsText(), QString::fromUtf8("No servers match \u201cnothing-like-this\u201d."));
  EXPECT_TRUE(list.testAllEnabled());  // the search does not matter
}

TEST_F(ServerList, SectionsFollowTheCodePointOrderOfProtocolNames) {
  store.list = {server(ProxyProtocol::vmess, "a", "h"), server(ProxyProtocol::shadowsocks, "b", "h"),
                server(ProxyProtocol::vless, "c", "h"), server(ProxyProtocol::ssh, "d", "h"),
                server(ProxyProtocol::socks5OverTLS, "e", "h"), server(ProxyProtocol::socks5, "f", "h"),
                server(ProxyProtocol::vmess, "g", "h")};
  list.reload();
  QStringList titles;
  std::vector<size_t> counts;
  for (const auto& section : list.sections()) {
    titles << section.title;
    counts.push_back(section.servers.size());
  }
  EXPECT_EQ(titles, (QStringList{"SSH", "Shadowsocks", "Socks5", "Socks5 Over TLS", "VLESS", "Vmess"}));
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 1, 1, 1, 2}));
}

TEST_F(ServerList, LatencyTextsBandsAndSpokenSummary) {
  struct Case {
    std::int64_t ms;
    const char* text;
    LatencyBand band;
  } cases[] = {{1, "1 ms", LatencyBand::good},      {99, "99 ms", LatencyBand::good},
               {100, "100 ms", LatencyBand::fair},  {299, "299 ms", LatencyBand::fair},
               {300, "300 ms", LatencyBand::poor},  {999, "999 ms", LatencyBand::poor},
               {1000, "1.0s", LatencyBand::poor},   {9999, "10.0s", LatencyBand::poor},
               {10000, ">9.9s", LatencyBand::poor}};
  for (const auto& c : cases) {
    EXPECT_EQ(ServerListModel::latencyText(c.ms), QString::fromLatin1(c.text)) << c.ms;
    EXPECT_EQ(ServerListModel::latencyBand(c.ms), c.band) << c.ms;
  }
  EXPECT_EQ(ServerListModel::latencyBand(-1), LatencyBand::offline);
  EXPECT_EQ(ServerListModel::latencyBand(0), LatencyBand::none);
  EXPECT_EQ(ServerListModel::latencyBand(-5), LatencyBand::none);
  EXPECT_EQ(ServerListModel::latencyBand(std::nullopt), LatencyBand::none);

  auto tokyo = server(ProxyProtocol::trojan, "Tokyo 1", "203.0.113.7");
  tokyo.latency = 85;
  store.list = {tokyo};
  store.defaultId = tokyo.id;
  list.reload();
  connection.publish(ConnectionStatus::connected);
  EXPECT_EQ(list.accessibilitySummary(tokyo),
            "Tokyo 1, Trojan server at 203.0.113.7 port 443, 85 milliseconds latency, default, connected");
  EXPECT_EQ(ServerListModel::detailLine(tokyo), QString::fromUtf8("Trojan \u00b7 203.0.113.7:443"));
  auto flagOnly = server(ProxyProtocol::trojan, "\U0001F1EF\U0001F1F5", "jp.example");
  EXPECT_EQ(ServerListModel::rowDisplayName(flagOnly), "jp.example");
  EXPECT_EQ(list.rowFlag(flagOnly), QString::fromUtf8("\U0001F1EF\U0001F1F5"));
  EXPECT_EQ(list.rowFlag(server(ProxyProtocol::trojan, "x", "nowhere.example")), QString::fromUtf8("\U0001F310"));
}

TEST_F(ServerList, TestAllKeepsAtMostEightInFlightInListOrder) {
  for (int i = 0; i < 20; ++i) store.list.push_back(server(ProxyProtocol::shadowsocks, std::to_string(i), "h"));
  list.reload();
  list.runLatencyTests(list.servers());
  EXPECT_EQ(prober.waiting.size(), 8u);
  EXPECT_EQ(prober.waiting.back().first.name, "7");
  prober.answer(120);
  EXPECT_EQ(prober.waiting.size(), 8u);
  EXPECT_EQ(prober.waiting.back().first.name, "8");
  while (!prober.waiting.empty()) prober.answer(-1);
  EXPECT_EQ(prober.maxInFlight, 8u);
  EXPECT_EQ(list.rowLatency(list.servers()[0]), 120);
  EXPECT_EQ(store.list[0].latency, 120);           // a positive result is saved
  EXPECT_EQ(list.rowLatency(list.servers()[5]), -1);  // a failure is shown, not saved
  EXPECT_FALSE(store.list[5].latency);
  EXPECT_FALSE(list.isTesting(list.servers()[19].id));
  list.runLatencyTests({});
  EXPECT_TRUE(prober.waiting.empty());
}

TEST_F(ServerList, ALateResultNeverBringsBackADeletedServerOrUndoesAnEdit) {
  store.list = {a, b};
  list.reload();
  list.testLatency(a);
  list.testLatency(b);
  store.deleteServer(a.id);
  auto edited = b;
  edited.host = "b2.example";
  store.saveServer(edited);
  prober.answer(50);
  prober.answer(60);
  ASSERT_EQ(store.list.size(), 1u);
  EXPECT_EQ(store.list[0].host, "b2.example");
  EXPECT_EQ(store.list[0].latency, 60);
}

// Results the store cannot write: shown on this screen, the stored records
// and the list's own copies unchanged, and said once for the run.
TEST_F(ServerList, LatenciesTheStoreRefusesAreShownHereOnlyAndToldOnce) {
  store.list = {a, b};
  list.reload();
  store.refusal = "full";
  list.runLatencyTests(list.servers());
  prober.answer(50);
  prober.answer(60);
  EXPECT_EQ(list.rowLatency(list.servers()[0]), 50);
  EXPECT_EQ(list.rowLatency(list.servers()[1]), 60);
  EXPECT_FALSE(store.list[0].latency);
  EXPECT_FALSE(store.list[1].latency);
  EXPECT_FALSE(list.servers()[0].latency);
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->style, Toast::Style::error);
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Couldn't save the latency"));
  toasts.dismiss();
  list.testLatency(a);
  prober.answer(70);
  EXPECT_FALSE(toasts.current()) << "told once";
  store.refusal.clear();
  list.testLatency(a);
  prober.answer(80);
  EXPECT_EQ(store.list[0].latency, 80);
}

TEST_F(ServerList, ReloadKeepsThisScreensResultsOverStoredOnes) {
  a.latency = 120;
  store.list = {a};
  list.reload();
  EXPECT_EQ(list.rowLatency(list.servers()[0]), 120);
  list.testLatency(a);
  prober.answer(std::nullopt);  // no probe could start: an entry without a value
  list.reload();
  EXPECT_EQ(list.rowLatency(list.servers()[0]), std::nullopt);
  store.list.clear();
  list.reload();
  store.list = {a};
  list.reload();  // back with the same id: seeded from the stored value again
  EXPECT_EQ(list.rowLatency(list.servers()[0]), 120);
}

TEST_F(ServerList, DeleteOffersUndoThatRestoresAtTheEndAndNotAsDefault) {
  storeAAsDefaultAndB();
  list.deleteServer(a);
  EXPECT_EQ(names(list.servers()), std::vector<std::string>{"B"});
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, "Removed A");
  ASSERT_TRUE(toasts.current()->hasButton());
  toasts.current()->action();
  EXPECT_EQ(names(list.servers()), (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(list.defaultServerId());
}

// Each action whose write the store refuses: an error toast names it, the
// list, the default and the connection stay as they were, and no undo is
// offered for a removal that did not happen.
TEST_F(ServerList, AnActionTheStoreRefusesChangesNothingAndIsTold) {
  struct Case {
    const char* name;
    std::function<void(ServerListModel&, const ProxyServer&)> act;
    QString title;
  };
  const Case cases[] = {
      {"use", [](ServerListModel& l, const ProxyServer& s) { l.useServer(s); }, "Couldn't save the server to use"},
      {"connect", [](ServerListModel& l, const ProxyServer& s) { l.connectServer(s); }, "Couldn't save the server to use"},
      {"local only", [](ServerListModel& l, const ProxyServer&) { l.selectLocalOnly(); }, "Couldn't save Local Only"},
      {"delete", [](ServerListModel& l, const ProxyServer& s) { l.deleteServer(s); }, "Couldn't remove B"},
      {"restore", [](ServerListModel& l, const ProxyServer&) {
         l.restoreServer(server(ProxyProtocol::trojan, "C", "c.example"));
       }, "Couldn't restore C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storeAAsDefaultAndB();
    connection.calls.clear();
    store.refusal = "full";
    QSignalSpy changed(&list, &ServerListModel::changed);
    c.act(list, b);
    clock.advance(1000);
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->style, Toast::Style::error);
    EXPECT_EQ(toasts.current()->title, c.title);
    EXPECT_FALSE(toasts.current()->hasButton());
    EXPECT_EQ(names(list.servers()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(store.list), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list.defaultServerId(), a.id);
    EXPECT_EQ(store.defaultId, a.id);
    EXPECT_TRUE(connection.calls.empty());
    EXPECT_EQ(changed.count(), 0);
    store.refusal.clear();
    toasts.dismiss();
  }
}

TEST_F(ServerList, ConnectingWhileConnectedReconnectsAfterThePause) {
  storeAAsDefaultAndB();
  connection.publish(ConnectionStatus::connected);
  EXPECT_EQ(list.serverMenu(a).front().kind, ServerMenuItem::Kind::disconnect);
  EXPECT_EQ(list.serverMenu(b).front().kind, ServerMenuItem::Kind::connect);
  list.connectServer(b);
  EXPECT_EQ(store.defaultId, b.id);
  EXPECT_EQ(connection.calls, std::vector<QString>{"disconnect"});
  clock.advance(399);
  EXPECT_EQ(connection.calls.size(), 1u);
  clock.advance(1);
  EXPECT_EQ(connection.calls, (std::vector<QString>{"disconnect", "connect"}));
  list.useServer(a);
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Reconnect to apply."));
}

TEST_F(ServerList, AddedServersAreTestedOneAfterAnotherAndAutoTestRunsOncePerLaunch) {
  store.list = {server(ProxyProtocol::shadowsocks, "old", "o.example")};
  list.reload();
  store.list.push_back(server(ProxyProtocol::shadowsocks, "new1", "n1.example"));
  store.list.push_back(server(ProxyProtocol::shadowsocks, "new2", "n2.example"));
  list.handleServersAdded();
  ASSERT_EQ(prober.waiting.size(), 1u);
  EXPECT_EQ(prober.waiting.front().first.name, "new1");
  prober.answer(10);
  ASSERT_EQ(prober.waiting.size(), 1u);
  EXPECT_EQ(prober.waiting.front().first.name, "new2");
  prober.answer(10);

  preferences.setBoolean("ping.autoOnLaunch", true);
  ServerListModel fresh{store, prober, connection, toasts, clock, preferences, flags};
  fresh.autoTestOnLaunchIfNeeded();  // loads the list first
  EXPECT_EQ(prober.waiting.size(), 3u);
  while (!prober.waiting.empty()) prober.answer(5);
  ServerListModel again{store, prober, connection, toasts, clock, preferences, flags};
  again.autoTestOnLaunchIfNeeded();
  EXPECT_TRUE(prober.waiting.empty());
}

TEST_F(ServerList, AddSheetRequestsWaitForTheList) {
  ServerListModel::pendingOpenProviders() = true;
  ServerListModel::pendingAddServer() = true;
  list.handleAppear();
  EXPECT_TRUE(list.showingAddSheet());
  EXPECT_TRUE(list.addSheetAtProviders());
  list.setShowingAddSheet(false);
  EXPECT_FALSE(list.addSheetAtProviders());
  list.handleAppear();  // the add request is still pending
  EXPECT_TRUE(list.showingAddSheet());
  EXPECT_FALSE(list.addSheetAtProviders());
  list.setShowingAddSheet(false);
  list.handleAppear();
  EXPECT_FALSE(list.showingAddSheet());
}

}  // namespace
}  // namespace vindle::app
