// The local-DNS hint's model over the fake server store and connection.

#include <gtest/gtest.h>

#include "app_models/dns/local_dns_hint_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

ProxyServer server(const std::string& name, ProxyProtocol type = ProxyProtocol::shadowsocks) {
  ProxyServer s = testing::sampleServer(name, "hk.example.net", 8388, type);
  return s;
}

ProxyServer at(const std::string& host) {
  ProxyServer s = server("Edge");
  s.host = host;
  return s;
}

TEST(LocalDnsHint, WhenTheCardShows) {
  struct Case {
    const char* name;
    std::optional<ProxyServer> defaultServer;
    std::optional<QString> resolver;
    LocalDnsHintModel::State expected;
  };
  ProxyServer overridden = server("HK");
  overridden.dnsResolverOverride = "local";
  const Case cases[] = {
      {"no default server", std::nullopt, QStringLiteral("Cloudflare"), LocalDnsHintModel::State::hidden},
      {"no resolver name", server("HK"), std::nullopt, LocalDnsHintModel::State::hidden},
      {"an eligible server", server("HK"), QStringLiteral("Cloudflare"), LocalDnsHintModel::State::offer},
      {"Smart DNS off still offers", server("HK"), QStringLiteral("Off"), LocalDnsHintModel::State::offer},
      {"an override already", overridden, QStringLiteral("Cloudflare"), LocalDnsHintModel::State::hidden},
      {"a group", server("G", ProxyProtocol::haGroup), QStringLiteral("Cloudflare"), LocalDnsHintModel::State::hidden},
      {"a relay", server("R", ProxyProtocol::relay), QStringLiteral("Cloudflare"), LocalDnsHintModel::State::hidden},
      {"a Lua server", server("L", ProxyProtocol::lua), QStringLiteral("Cloudflare"), LocalDnsHintModel::State::hidden},
      {"a subscription placeholder", server("S", ProxyProtocol::subscribe), QStringLiteral("Cloudflare"),
       LocalDnsHintModel::State::hidden},
      {"a server given by IPv4 address: nothing to look up", at("203.0.113.10"), QStringLiteral("Cloudflare"),
       LocalDnsHintModel::State::hidden},
      {"by IPv6 address", at("2001:db8::1"), QStringLiteral("Cloudflare"), LocalDnsHintModel::State::hidden},
      {"by bracketed IPv6 address", at("[2001:db8::1]"), QStringLiteral("Cloudflare"),
       LocalDnsHintModel::State::hidden},
      {"a name that starts with digits is still a name", at("1.example.net"), QStringLiteral("Cloudflare"),
       LocalDnsHintModel::State::offer},
  };
  for (const auto& c : cases) {
    testing::FakeServerStore store;
    testing::FakeConnection connection;
    if (c.defaultServer) {
      store.list.push_back(*c.defaultServer);
      store.defaultId = c.defaultServer->id;
    }
    store.list.push_back(server("another"));
    LocalDnsHintModel model(store, connection);
    model.setResolverName(c.resolver);
    model.refresh();
    EXPECT_EQ(model.state(), c.expected) << c.name;
  }
}

TEST(LocalDnsHint, ABlankNameShowsTheHostInEveryText) {
  testing::FakeServerStore store;
  testing::FakeConnection connection;
  ProxyServer blank = server(" \t ");
  store.list = {blank};
  store.defaultId = blank.id;
  LocalDnsHintModel model(store, connection);
  model.setResolverName(QStringLiteral("Quad9"));
  model.refresh();
  EXPECT_EQ(model.serverLabel(), QStringLiteral("hk.example.net"));
  for (const QString& text : {model.offerTitle(), model.offerBody(), model.offerSteps()})
    EXPECT_TRUE(text.contains(QStringLiteral("hk.example.net"))) << text.toStdString();
  EXPECT_TRUE(model.offerTitle().contains(QStringLiteral("Quad9")));
}

TEST(LocalDnsHint, TheButtonStoresLocalResolutionAndConfirms) {
  for (bool connected : {true, false}) {
    testing::FakeServerStore store;
    testing::FakeConnection connection;
    if (connected) connection.publish(ConnectionStatus::connected);
    ProxyServer hk = server("HK");
    hk.dnsResolverOverrideServers = std::vector<std::string>{"1.1.1.1"};
    store.list = {hk};
    store.defaultId = hk.id;
    LocalDnsHintModel model(store, connection);
    model.setResolverName(QStringLiteral("Cloudflare"));
    model.refresh();
    ASSERT_EQ(model.state(), LocalDnsHintModel::State::offer);
    model.enableLocalResolution();
    ASSERT_EQ(store.list.size(), 1u);
    EXPECT_EQ(store.list[0].dnsResolverOverride, std::optional<std::string>("local"));
    ProxyServer expected = hk;
    expected.dnsResolverOverride = "local";
    EXPECT_EQ(store.list[0], expected) << "nothing else changes";
    EXPECT_EQ(model.state(), LocalDnsHintModel::State::confirmation);
    EXPECT_EQ(model.confirmationText().contains(QStringLiteral("Reconnect")), connected);
    EXPECT_EQ(model.confirmationText().contains(QStringLiteral("next connection")), !connected);

    // A new card (the screen left and came back) no longer shows.
    LocalDnsHintModel later(store, connection);
    later.setResolverName(QStringLiteral("Cloudflare"));
    later.refresh();
    EXPECT_EQ(later.state(), LocalDnsHintModel::State::hidden);
  }
}

}  // namespace
}  // namespace vindle::app
