#include "app_models/profiles/url_router_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "app_models/profiles/incoming_links.h"
#include "app_models/profiles/link_approval_model.h"
#include "app_models/servers/server_list_model.h"
#include "app_models/testing/fake_data_services.h"
#include "app_models/testing/fake_smart_dns.h"
#include "app_models/testing/sample_server.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

// "aes-128-gcm:pw" at 192.0.2.x.
QString ssLink(int last, const char* name = "A") {
  return QStringLiteral("ss://YWVzLTEyOC1nY206cHc@192.0.2.%1:8388#%2").arg(last).arg(QLatin1String(name));
}

TEST(IncomingLinks, RouteTableInItsOrder) {
  struct Case {
    const char* url;
    IncomingRoute route;
  } cases[] = {
      {"file:///home/a/Servers.txt", IncomingRoute::file},
      {"FILE:///tmp/x.conf", IncomingRoute::file},
      // A routing-profile link in the program's own scheme is a profile,
      // not a command (the profile test runs before the scheme test).
      {"vindleproxy://routing/off", IncomingRoute::routingProfile},
      {"vindle://routing/off/x?y", IncomingRoute::routingProfile},
      {"vindleproxy://open/servers", IncomingRoute::command},
      {"VindleProxy://Toggle", IncomingRoute::command},
      {"vindle://select?server=a", IncomingRoute::command},
      {"vazededazevo://connect", IncomingRoute::command},
      {"SUB://aHR0cHM6Ly94LmV4YW1wbGUvcw", IncomingRoute::subscription},
      {"sub://", IncomingRoute::subscription},
      {"Clash://install-config?url=https://x.example/c.yaml", IncomingRoute::clash},
      {"stash://install-config?url=x", IncomingRoute::clash},
      // A plain web address is a share link here, not a subscription.
      {"https://x.example/list", IncomingRoute::shareLink},
      {"ss://YWVzLTEyOC1nY206cHc@192.0.2.1:8388", IncomingRoute::shareLink},
      {"no scheme at all", IncomingRoute::shareLink},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyIncomingUrl(QString::fromLatin1(c.url)), c.route) << c.url;
  }
}

TEST(IncomingLinks, LooksLikeServerLinkList) {
  struct Case {
    const char* name;
    QString text;
    bool expected;
  } cases[] = {
      {"one link", QStringLiteral("ss://a@b:1"), true},
      {"LF and blank lines", QStringLiteral("\n ss://a@b:1 \n\n  vmess://x\n"), true},
      {"CR LF", QStringLiteral("ss://a@b:1\r\nvmess://x\r\n"), true},
      {"vertical tab, form feed, NEL, LS, PS",
       QStringLiteral("ss://a\vss://b\fss://c") + QChar(0x85) + QStringLiteral("ss://d") + QChar(0x2028) +
           QStringLiteral("ss://e") + QChar(0x2029) + QStringLiteral("ss://f"),
       true},
      {"a line without ://", QStringLiteral("ss://a@b:1\nname only"), false},
      {"brackets anywhere", QStringLiteral("ss://a@b:1#[x\nss://c]"), false},
      {"section header", QStringLiteral("[Proxy]\nss://a@b:1"), false},
      {"only one bracket kind", QStringLiteral("ss://a@b:1#[x"), true},
      {"blank lines only", QStringLiteral("\n  \n\r\n"), false},
      {"empty", QString(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeServerLinkList(c.text), c.expected) << c.name;
}

TEST(IncomingLinks, FileTableByExtensionInAnyCase) {
  struct Case {
    const char* path;
    FileHandling handling;
  } cases[] = {
      {"/a/x.conf", FileHandling::document},      {"/a/X.SGMODULE", FileHandling::document},
      {"/a/x.module", FileHandling::document},    {"/a/x.Yaml", FileHandling::document},
      {"/a/x.yml", FileHandling::document},       {"/a/x.list", FileHandling::document},
      {"/a/My Servers.TXT", FileHandling::document}, {"/a/Country.MMDB", FileHandling::geoipDatabase},
      {"/a/asn-lite.mmdb", FileHandling::geoipDatabase}, {"/a/x.json", FileHandling::other},
      {"/a/noextension", FileHandling::other},    {"/a/.conf", FileHandling::other},
  };
  for (const auto& c : cases) EXPECT_EQ(fileHandlingFor(QString::fromUtf8(c.path)), c.handling) << c.path;
  EXPECT_EQ(fileBaseName(QStringLiteral("/a/My Servers.txt")), QStringLiteral("My Servers"));
}

TEST(IncomingLinks, CommandPartsAndPayloadDecoding) {
  struct Case {
    const char* url;
    const char* verb;
  } verbs[] = {
      {"vindleproxy://Toggle", "toggle"},
      {"vindle://select?server=x", "select"},
      {"vindle://open/servers", "open"},
      {"vindle://vmess://abc", "vmess:"},
      {"vindle://", ""},
  };
  for (const auto& c : verbs) {
    auto rest = commandRest(QString::fromLatin1(c.url));
    ASSERT_TRUE(rest) << c.url;
    EXPECT_EQ(commandVerb(*rest), QLatin1String(c.verb)) << c.url;
  }
  EXPECT_FALSE(commandRest(QStringLiteral("mailto:x@example")));

  struct Payload {
    const char* rest;
    const char* prefix;
    const char* payload;
  } payloads[] = {
      {"add/https%3A%2F%2Fx.example%2Fs", "add/", "https://x.example/s"},
      {"add/%20%20ss://a@b:1%20", "add/", "ss://a@b:1"},
      {"ADD/x", "add/", "x"},  // the prefix is dropped by count
      {"config/add/", "config/add/", ""},
      {"add", "add/", ""},
      {"add/100%", "add/", "100%"},  // a bad escape stays as it is
  };
  for (const auto& c : payloads) {
    EXPECT_EQ(commandPayload(QString::fromLatin1(c.rest), QString::fromLatin1(c.prefix)), QString::fromUtf8(c.payload))
        << c.rest;
  }

  struct Query {
    const char* url;
    const char* name;
    std::optional<QString> value;
  } queries[] = {
      {"vindle://select?server=Tokyo%201", "server", QStringLiteral("Tokyo 1")},
      {"vindle://select?server=%2525", "server", QStringLiteral("%")},  // decoded twice
      {"vindle://select?server=%20%20a%20b%20", "server", QStringLiteral("a b")},
      {"vindle://select?server=", "server", std::nullopt},
      {"vindle://select?server", "server", std::nullopt},
      {"vindle://set?smartdns_resolver=%20%20", "smartdns_resolver", std::nullopt},
      {"vindle://select?Server=a", "server", std::nullopt},  // names match exactly
      {"vindle://select?server=a&server=b", "server", QStringLiteral("a")},
      {"vindle://select?x=1&server=b#frag", "server", QStringLiteral("b")},
  };
  for (const auto& c : queries) {
    EXPECT_EQ(queryValue(QString::fromLatin1(c.url), QString::fromLatin1(c.name)), c.value) << c.url;
  }
  for (const char* yes : {"1", "on", "TRUE", "Yes"}) EXPECT_TRUE(isTruthy(QString::fromLatin1(yes))) << yes;
  for (const char* no : {"0", "off", "maybe", ""}) EXPECT_FALSE(isTruthy(QString::fromLatin1(no))) << no;
  EXPECT_FALSE(isTruthy(std::nullopt));
}

TEST(IncomingLinks, ScreensAndConfigNames) {
  EXPECT_EQ(openScreenName(QStringLiteral("//Servers?x=1")), QStringLiteral("servers"));
  EXPECT_EQ(openScreenName(QStringLiteral("/about/more")), QStringLiteral("about"));
  EXPECT_EQ(screenTabIndex(QStringLiteral("servers")), 1);
  EXPECT_EQ(screenTabIndex(QStringLiteral("data")), 7);
  EXPECT_EQ(screenTabIndex(QStringLiteral("Servers")), std::nullopt);

  struct Case {
    const char* text;
    const char* url;
    bool module;
    const char* name;
  } cases[] = {
      {"#!name=Ad Filter\n[Rule]", "https://x.example/a.sgmodule", true, "Ad Filter"},
      {"\n#!name = Ad Filter", "https://x.example/a.sgmodule", true, "Ad Filter"},
      {"#!namespace", "https://x.example/a", true, "space"},
      {"[Rule]", "https://x.example/rules/streaming.sgmodule", true, "streaming"},
      {"[Rule]", "https://x.example/", true, "x.example"},
      {"[Rule]", "", true, "Module"},
      {"[Rule]", "", false, "Config"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(configImportName(QString::fromUtf8(c.text), QString::fromUtf8(c.url), c.module), QString::fromUtf8(c.name))
        << c.text << " " << c.url;
  }
}

TEST(IncomingLinks, ArgumentsBecomeUrlsWithAbsolutePaths) {
  const QStringList arguments = {"vindleproxy-app", "--print-status", "--screenshot", "shot.png", "connect",
                                 "Servers.txt", "../up/x.mmdb", "/abs/My Servers.conf", "vindleproxy://open/servers",
                                 "sub://abc"};
  EXPECT_EQ(incomingArguments(arguments, QStringLiteral("/home/a/dl")),
            QStringList({"file:///home/a/dl/Servers.txt", "file:///home/a/up/x.mmdb", "file:///abs/My%20Servers.conf",
                         "vindleproxy://open/servers", "sub://abc"}));
}

// ---- the router model over fakes

class FakeLinkStores final : public LinkStores {
 public:
  std::optional<QByteArray> readFile(const QString& path) override {
    reads.push_back(path);
    if (auto it = files.find(path); it != files.end()) return it->second;
    return std::nullopt;
  }
  RoutingProfileResult applyRoutingProfile(const QString& link) override {
    calls.push_back(QStringLiteral("routing:") + link);
    return routingResult;
  }
  RoutingProfileResult routingResult{RoutingProfileResult::Kind::added, QStringLiteral("Home"), 2, true};
  std::optional<QString> installGeoIPDatabase(const QByteArray& bytes, bool asn) override {
    calls.push_back(QStringLiteral("geoip:%1:%2").arg(asn ? "ASN" : "Country").arg(bytes.size()));
    return std::nullopt;
  }
  ProfileOutcome importProfile(const QString&, const QString& name, const std::optional<QString>&) override {
    calls.push_back(QStringLiteral("profile:") + name);
    return ProfileResult{name, 1, 2, 3};
  }
  ConfigurationOutcome importConfiguration(const QString&, const QString& name,
                                           const std::optional<QString>& source) override {
    calls.push_back(QStringLiteral("config:") + name + QLatin1Char(':') + source.value_or(QStringLiteral("-")));
    if (configRefusal) return *configRefusal;
    return configItems;
  }
  bool setTunnelSetting(const QString& key, bool on) override {
    calls.push_back(QStringLiteral("set:%1=%2").arg(key).arg(on));
    return !refuseWrites;
  }
  std::vector<QString> subscriptionURLs() override { return {}; }
  bool isRulePackInstalled(const QString& id) override { return packs.count(id) != 0; }
  EntryWrite installRulePack(const QString& id) override {
    calls.push_back(QStringLiteral("pack+") + id);
    if (refuseWrites) return EntryWrite::notWritten;
    packs.insert(id);
    return EntryWrite::written;
  }
  EntryWrite removeRulePack(const QString& id) override {
    calls.push_back(QStringLiteral("pack-") + id);
    if (refuseWrites) return EntryWrite::notWritten;
    packs.erase(id);
    return EntryWrite::written;
  }
  // Addresses and the encrypted schemes, as the tunnel takes them.
  std::optional<QString> normalizedResolver(const QString& text) override {
    const QString t = text.trimmed();
    for (const char* prefix : {"https://", "tls://", "quic://"}) {
      if (t.startsWith(QLatin1String(prefix)) && t.size() > static_cast<qsizetype>(std::strlen(prefix))) return t;
    }
    if (!t.isEmpty() && t.count(QLatin1Char('.')) == 3 && !t.contains(QLatin1Char(' '))) return t;
    return std::nullopt;
  }
  std::set<QString> packs;
  std::map<QString, QByteArray> files;
  std::vector<QString> reads;
  std::vector<QString> calls;
  int configItems = 2;
  std::optional<QString> configRefusal;  // why an entry cannot be stored
  bool refuseWrites = false;             // rule-pack switches keep the entry as it was
};

// Answers when the test says so.
class FakeLinkActions final : public LinkActions {
 public:
  void runConnectivityTest(std::function<void(bool, QString)> done) override { tests.push_back(std::move(done)); }
  void uninstallHelper(std::function<void(std::optional<QString>)> done) override {
    uninstalls.push_back(std::move(done));
  }
  std::vector<std::function<void(bool, QString)>> tests;
  std::vector<std::function<void(std::optional<QString>)>> uninstalls;
};

class NullFeed final : public SubscriptionFeed {
 public:
  void fetch(const QString& url, Done) override { fetched.push_back(url); }
  FeedStored store(const QString&, const QString&, const std::vector<ProxyServer>&) override { return 0; }
  std::vector<QString> fetched;
};

struct Router {
  testing::FakeScheduler clock;
  testing::FakeConnection connection;
  testing::FakeServerStore servers;
  testing::FakeProber prober;
  testing::RecordingLog log;
  testing::MemoryPreferences preferences;
  testing::FakeFetcher fetcher;
  ToastCenter toasts{clock};
  ServerImportController imports{servers, prober, toasts, log};
  NullFeed feed;
  SubscriptionImportModel subscriptions{feed, toasts};
  FakeLinkStores stores;
  LinkApprovalModel approvals{toasts, log};
  MainInterfaceModel mainInterface{preferences};
  testing::FakeSmartDns smartDns;
  testing::MemoryVpnLog logFile;
  FakeLinkActions actions;
  UrlRouterModel model{UrlRouterServices{connection, servers, imports, subscriptions, fetcher, stores, approvals,
                                         mainInterface, toasts, log, smartDns, logFile, actions}};

  // Every toast shown so far, oldest first ("title | message").
  std::vector<QString> toastLines() {
    std::vector<QString> lines;
    while (toasts.current()) {
      lines.push_back(toasts.current()->title + QStringLiteral(" | ") + toasts.current()->message.value_or(QString()));
      toasts.dismiss();
      clock.advance(1000);
    }
    return lines;
  }
  QString lastToast() {
    auto lines = toastLines();
    return lines.empty() ? QString() : lines.back();
  }
  // Hands over a link that must be turned away without asking; the toast
  // that says why.
  QString refusal(const QString& url) {
    model.handle(url);
    EXPECT_FALSE(approvals.pending()) << url.toStdString();
    return lastToast();
  }
  ProxyServer stored(const char* name, const char* host) {
    ProxyServer server = testing::sampleServer(name, host, 443);
    servers.list.push_back(server);
    return server;
  }
};

TEST(UrlRouter, SelectTakesAnIdBeforeANameAndAsksFirst) {
  Router r;
  ProxyServer byName = r.stored("x", "198.51.100.1");
  ProxyServer byId = r.stored("other", "198.51.100.2");
  // The first server is named like the second one's identifier.
  r.servers.list[0].name = QString::fromStdString(byId.id.lowercaseString()).toUpper().toStdString();
  r.model.handle(QStringLiteral("vindle://select?server=") + QString::fromStdString(byId.id.lowercaseString()).toUpper());
  ASSERT_TRUE(r.approvals.pending());
  EXPECT_FALSE(r.servers.defaultId) << "nothing changes before the person agrees";
  EXPECT_TRUE(LinkApprovalModel::message(r.approvals.pending()->request).contains(QStringLiteral("other")));
  r.approvals.approve();
  EXPECT_EQ(r.servers.defaultId, byId.id);
  EXPECT_EQ(r.lastToast(), QStringLiteral("Selected other | "));
  (void)byName;

  struct Case {
    const char* url;
    const char* toast;
  } failures[] = {
      {"vindle://select?server=", "Nothing to select | Add ?server=<name>."},
      {"vindle://select?server=nosuch", "No such server | Nothing saved is named \u201Cnosuch\u201D."},
      {"vindle://connect?server=nosuch", "No such server | Nothing saved is named \u201Cnosuch\u201D."},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(r.refusal(QString::fromLatin1(c.url)), QString::fromUtf8(c.toast)) << c.url;
  }
  EXPECT_TRUE(r.connection.calls.empty()) << "a failed selection does not connect";
}

TEST(UrlRouter, DnsOverrideFindsTheServerAndDefaultsToOn) {
  struct Case {
    const char* query;
    std::optional<std::string> stored;
  } cases[] = {
      {"dns_override=Tokyo%201", "local"},
      {"dns_override=tokyo%201&value=on", "local"},
      {"dns_override=Tokyo%201&value=off", std::nullopt},
  };
  for (const auto& c : cases) {
    Router r;
    ProxyServer server = r.stored("Tokyo 1", "198.51.100.9");
    r.servers.list[0].dnsResolverOverride = c.stored ? std::nullopt : std::optional<std::string>("local");
    r.model.handle(QStringLiteral("vindle://set?") + QLatin1String(c.query));
    ASSERT_TRUE(r.approvals.pending()) << c.query;
    EXPECT_NE(r.servers.list[0].dnsResolverOverride, c.stored) << "unchanged before approval";
    r.approvals.approve();
    EXPECT_EQ(r.servers.list[0].dnsResolverOverride, c.stored) << c.query;
    EXPECT_TRUE(r.lastToast().endsWith(QStringLiteral("Tokyo 1 | Applies on next connect."))) << c.query;
    (void)server;
  }
  Router r;
  EXPECT_EQ(r.refusal(QStringLiteral("vindle://set?dns_override=nosuch")),
            QString::fromUtf8("No such server | Nothing saved is named \u201Cnosuch\u201D."));
}

TEST(UrlRouter, CommandVerbsAskThenAct) {
  struct Case {
    const char* url;
    const char* call;  // what the connection or the stores were asked after approval
  } cases[] = {
      {"VINDLEPROXY://Toggle", "toggle"},
      {"vindle://disconnect", "disconnect"},
      {"vindle://connect", "connect"},
      {"vindle://route/PROXY", "routing:1"},
      {"vindle://route/scene", "routing:0"},
      {"vindle://set?ipv6=ON", "set:tunnel_ipv6_enabled=1"},
      {"vindle://set?ipv6=maybe", "set:tunnel_ipv6_enabled=0"},
      {"vindle://set?ipv6=on&smartdns=off", "set:tunnel_ipv6_enabled=1"},
      {"vindle://set?smartdns=off", "set:smartdns_enabled=0"},
  };
  for (const auto& c : cases) {
    Router r;
    r.model.handle(QString::fromLatin1(c.url));
    ASSERT_TRUE(r.approvals.pending()) << c.url;
    EXPECT_TRUE(r.connection.calls.empty() && r.stores.calls.empty()) << c.url;
    r.approvals.approve();
    std::vector<QString> calls = r.connection.calls;
    calls.insert(calls.end(), r.stores.calls.begin(), r.stores.calls.end());
    ASSERT_EQ(calls.size(), 1u) << c.url;
    EXPECT_EQ(calls[0], QLatin1String(c.call)) << c.url;
  }
}

bool logged(const testing::RecordingLog& log, const QString& line) {
  return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
}

TEST(UrlRouter, SmartDnsResolverAsksThenStoresAndReachesTheTunnel) {
  struct Case {
    const char* name;
    const char* value;
    QStringList servers;  // stored after approval
    const char* id;       // the chosen resolver
    bool customEntry;     // the value joined the user's own resolvers
    const char* toast;
  } cases[] = {
      {"preset id in any case", "Google", {"8.8.8.8", "8.8.4.4"}, "google", false, "Smart DNS resolver set | 8.8.8.8"},
      {"stamp", "sdns://doh/9.9.9.9", {"9.9.9.9"}, "sdns://doh/9.9.9.9", true, "Smart DNS resolver set | 9.9.9.9"},
      {"server text", "tls://dns.example", {"tls://dns.example"}, "tls://dns.example", true,
       "Smart DNS resolver set | tls://dns.example"},
  };
  for (const auto& c : cases) {
    Router r;
    r.smartDns.custom = {{QString::fromLatin1(c.value), QStringLiteral("old"), QStringLiteral("x")},
                         {QStringLiteral("Mine"), QString(), QStringLiteral("1.2.3.4")}};
    const auto customBefore = r.smartDns.custom;
    const QStringList serversBefore = r.smartDns.servers;
    r.model.handle(QStringLiteral("vindleproxy://set?smartdns_resolver=") + QUrl::toPercentEncoding(c.value));
    ASSERT_TRUE(r.approvals.pending()) << c.name;
    EXPECT_EQ(r.smartDns.servers, serversBefore) << c.name << ": nothing changes before the person agrees";
    EXPECT_TRUE(r.smartDns.selectedId.isEmpty()) << c.name;
    EXPECT_EQ(r.smartDns.applies, 0) << c.name;
    r.approvals.approve();
    EXPECT_EQ(r.smartDns.servers, c.servers) << c.name;
    EXPECT_EQ(r.smartDns.selectedId, QLatin1String(c.id)) << c.name;
    EXPECT_EQ(r.smartDns.applies, 1) << c.name << ": a running tunnel takes it up";
    if (c.customEntry) {
      // Replaced in place of an older entry of that name, which moves last.
      ASSERT_EQ(r.smartDns.custom.size(), 2u) << c.name;
      EXPECT_EQ(r.smartDns.custom[0].name, QStringLiteral("Mine")) << c.name;
      EXPECT_EQ(r.smartDns.custom[1], (ResolverEntry{QString::fromLatin1(c.value), QString(), QString::fromLatin1(c.value)}))
          << c.name;
    } else {
      EXPECT_EQ(r.smartDns.custom, customBefore) << c.name;
    }
    EXPECT_EQ(r.lastToast(), QString::fromLatin1(c.toast)) << c.name;
  }

  // Refused before asking: no preset, a stamp that does not decode, a text
  // the tunnel could not use (it would fall back to another resolver).
  for (const char* value : {"no-such-preset", "sdns://bogus", "tls://"}) {
    Router r;
    const QStringList before = r.smartDns.servers;
    EXPECT_EQ(r.refusal(QStringLiteral("vindle://set?smartdns_resolver=") + QLatin1String(value)),
              QStringLiteral("Invalid resolver | '%1' isn't a recognised preset, stamp, or server string.")
                  .arg(QLatin1String(value)))
        << value;
    EXPECT_EQ(r.smartDns.servers, before) << value;
    EXPECT_EQ(r.smartDns.applies, 0) << value;
  }
}

TEST(UrlRouter, ARefusedResolverPromptChangesNothing) {
  Router r;
  const QStringList before = r.smartDns.servers;
  r.model.handle(QStringLiteral("vindleproxy://set?smartdns_resolver=quic://dns.example"));
  ASSERT_TRUE(r.approvals.pending());
  r.approvals.decline();
  EXPECT_EQ(r.smartDns.servers, before);
  EXPECT_TRUE(r.smartDns.selectedId.isEmpty());
  EXPECT_TRUE(r.smartDns.custom.empty());
  EXPECT_EQ(r.smartDns.applies, 0);
}

TEST(UrlRouter, DnsResolverPairsAServerWithAPresetATextOrTheDefault) {
  using Servers = std::optional<std::vector<std::string>>;
  struct Case {
    const char* query;
    Servers servers;
    std::optional<std::string> label;
    const char* toast;
  } cases[] = {
      {"dns_resolver=Tokyo%201&value=AdGuard", Servers({"94.140.14.14", "94.140.15.15"}), "AdGuard",
       "DNS resolver paired with Tokyo 1 | AdGuard"},
      {"dns_resolver=Tokyo%201&value=https://dns.example/dns-query", Servers({"https://dns.example/dns-query"}),
       "https://dns.example/dns-query", "DNS resolver paired with Tokyo 1 | https://dns.example/dns-query"},
      {"dns_resolver=tokyo%201&value=DEFAULT", std::nullopt, std::nullopt,
       "DNS resolver paired with Tokyo 1 | App Default"},
      {"dns_resolver=Tokyo%201", std::nullopt, std::nullopt, "DNS resolver paired with Tokyo 1 | App Default"},
  };
  for (const auto& c : cases) {
    Router r;
    r.stored("Tokyo 1", "198.51.100.9");
    r.servers.list[0].dnsResolverOverrideServers = std::vector<std::string>{"203.0.113.53"};
    r.servers.list[0].dnsResolverOverrideLabel = "before";
    r.model.handle(QStringLiteral("vindle://set?") + QLatin1String(c.query));
    ASSERT_TRUE(r.approvals.pending()) << c.query;
    EXPECT_EQ(r.servers.list[0].dnsResolverOverrideLabel, "before") << c.query;
    r.approvals.approve();
    EXPECT_EQ(r.servers.list[0].dnsResolverOverrideServers, c.servers) << c.query;
    EXPECT_EQ(r.servers.list[0].dnsResolverOverrideLabel, c.label) << c.query;
    EXPECT_EQ(r.lastToast(), QString::fromLatin1(c.toast)) << c.query;
  }
  struct Refusal {
    const char* query;
    const char* toast;
  } refusals[] = {
      {"dns_resolver=nosuch&value=google", "No such server | Nothing saved is named \u201Cnosuch\u201D."},
      {"dns_resolver=Tokyo%201&value=hello", "Invalid resolver | 'hello' isn't a recognised preset or server string."},
  };
  for (const auto& c : refusals) {
    Router r;
    r.stored("Tokyo 1", "198.51.100.9");
    EXPECT_EQ(r.refusal(QStringLiteral("vindle://set?") + QLatin1String(c.query)), QString::fromUtf8(c.toast))
        << c.query;
    EXPECT_FALSE(r.servers.list[0].dnsResolverOverrideServers) << c.query;
  }
}

TEST(UrlRouter, ConnectivityTestExportAndHelperRemovalRunOnlyAfterApproval) {
  {
    Router r;
    r.model.handle(QStringLiteral("vindleproxy://connectivity-test"));
    ASSERT_TRUE(r.approvals.pending());
    EXPECT_TRUE(r.actions.tests.empty());
    r.approvals.approve();
    ASSERT_EQ(r.actions.tests.size(), 1u);
    r.actions.tests[0](true, QStringLiteral("203.0.113.40"));
    EXPECT_EQ(r.lastToast(), QStringLiteral("Connectivity Test | 203.0.113.40"));
  }
  {
    Router r;
    r.model.handle(QStringLiteral("vindleproxy://connectivity-test"));
    r.approvals.approve();
    r.actions.tests[0](false, QStringLiteral("The request timed out."));
    ASSERT_TRUE(r.toasts.current());
    EXPECT_EQ(r.toasts.current()->style, Toast::Style::error);
  }
  struct Export {
    const char* log;
    const char* toast;
  } exports[] = {
      {"a line\n", "Diagnostics exported | /run/user/1000/vindleproxy/VindleProxy_Logs_test.txt"},
      {"", "Nothing to export | The log is empty."},
  };
  for (const auto& c : exports) {
    Router r;
    r.logFile.text = QString::fromLatin1(c.log);
    r.model.handle(QStringLiteral("vindleproxy://export-logs"));
    ASSERT_TRUE(r.approvals.pending());
    EXPECT_EQ(r.logFile.exports, 0);
    r.approvals.approve();
    EXPECT_EQ(r.logFile.exports, 1);
    EXPECT_EQ(r.lastToast(), QString::fromLatin1(c.toast));
  }
  struct Removal {
    std::optional<QString> failure;
    const char* line;
  } removals[] = {
      {std::nullopt, "Lifecycle uninstall-extension: deactivated"},
      {QStringLiteral("authentication was not given"),
       "Lifecycle uninstall-extension failed: authentication was not given"},
  };
  for (const auto& c : removals) {
    Router r;
    r.model.handle(QStringLiteral("vindleproxy://uninstall-extension"));
    ASSERT_TRUE(r.approvals.pending());
    EXPECT_TRUE(r.actions.uninstalls.empty());
    r.approvals.approve();
    ASSERT_EQ(r.actions.uninstalls.size(), 1u);
    r.actions.uninstalls[0](c.failure);
    EXPECT_TRUE(logged(r.log, QString::fromLatin1(c.line))) << c.line;
  }
  // Declined: nothing runs.
  for (const char* url : {"vindleproxy://connectivity-test", "vindleproxy://export-logs",
                          "vindleproxy://uninstall-extension"}) {
    Router r;
    r.logFile.text = QStringLiteral("x");
    r.model.handle(QString::fromLatin1(url));
    ASSERT_TRUE(r.approvals.pending()) << url;
    r.approvals.decline();
    EXPECT_TRUE(r.actions.tests.empty() && r.actions.uninstalls.empty() && r.logFile.exports == 0) << url;
  }
}

TEST(UrlRouter, UnknownRoutesScreensAndQuietVerbs) {
  struct Case {
    const char* url;
    const char* toast;  // empty: none
  } cases[] = {
      {"vindle://route/sideways", "Unknown route | sideways"},
      {"vindle://route", "Unknown route | "},
      {"vindle://open/nowhere", "Unknown screen | nowhere"},
      {"vindle://set", "Nothing to set | "},
      {"vindle://set?smartdns_resolver=%20", "Nothing to set | "},
      {"vindle://hello", ""},
      {"vindle://pair?name=x&pin=1", ""},
      {"vindle://qa-seed", ""},
      {"vindle://config/add/", ""},
      {"clash://install-config?url=&url=https://x.example/c", "Unsupported link | Clash link missing a config URL."},
      {"sub://%20%20", "Invalid subscription | The sub:// link couldn't be decoded."},
      {"sub://", "Invalid subscription | The sub:// link couldn't be decoded."},
  };
  for (const auto& c : cases) {
    Router r;
    QString toast = r.refusal(QString::fromLatin1(c.url));
    if (toast.startsWith(QLatin1String("Nothing to set"))) toast = QStringLiteral("Nothing to set | ");
    EXPECT_EQ(toast, QString::fromUtf8(c.toast)) << c.url;
    EXPECT_TRUE(r.connection.calls.empty()) << c.url;
  }
}

TEST(UrlRouter, RulePacksInstallAndRemoveAfterApproval) {
  struct Case {
    const char* url;
    bool installedBefore;
    const char* call;   // after approval; empty: no prompt
    const char* toast;  // the toast shown (before or after)
  } cases[] = {
      {"vindle://rules/block-ads", false, "pack+block-ads", ""},
      {"vindle://rules/block-ads?x=1&action=uninstall", true, "pack-block-ads", "Removed "},
      {"vindle://rules/block-ads?action=Uninstall", true, "", " is already installed"},
      {"vindle://rules/block-ads?action=uninstall", false, "", " isn't installed | Nothing to remove."},
      {"vindle://rules/no-such-pack", false, "",
       "Unknown rule pack | This app version doesn't have a pack called \"no-such-pack\"."},
      {"vindle://rules/", false, "", "Unknown rule pack | This app version doesn't have a pack called \"\"."},
  };
  for (const auto& c : cases) {
    Router r;
    if (c.installedBefore) r.stores.packs.insert(QStringLiteral("block-ads"));
    r.model.handle(QString::fromLatin1(c.url));
    if (*c.call) {
      ASSERT_TRUE(r.approvals.pending()) << c.url;
      EXPECT_TRUE(r.stores.calls.empty()) << c.url;
      r.approvals.approve();
      EXPECT_EQ(r.stores.calls, std::vector<QString>{QString::fromLatin1(c.call)}) << c.url;
    } else {
      EXPECT_FALSE(r.approvals.pending()) << c.url;
      EXPECT_TRUE(r.stores.calls.empty()) << c.url;
    }
    const QString toast = r.lastToast();
    if (*c.toast) EXPECT_TRUE(toast.contains(QString::fromLatin1(c.toast))) << c.url << " " << toast.toStdString();
    else EXPECT_TRUE(toast.isEmpty()) << c.url << " " << toast.toStdString();
  }
}

// A switch the store refuses (the entry could not be written): the toast
// says so, the pack is as it was, and no list reloads for a change that did
// not happen.
TEST(UrlRouter, ARulePackSwitchTheStoreRefusesIsToldAndChangesNothing) {
  const struct {
    const char* url;
    bool installedBefore;
    const char* call;
    const char* logLine;
  } cases[] = {
      {"vindle://rules/block-ads", false, "pack+block-ads", "rules install FAILED: not written"},
      {"vindle://rules/block-ads?action=uninstall", true, "pack-block-ads", "rules uninstall FAILED: not written"},
  };
  for (const auto& c : cases) {
    Router r;
    r.stores.refuseWrites = true;
    if (c.installedBefore) r.stores.packs.insert(QStringLiteral("block-ads"));
    int changes = 0;
    QObject::connect(&r.model, &UrlRouterModel::serversChanged, [&] { ++changes; });
    r.model.handle(QString::fromLatin1(c.url));
    ASSERT_TRUE(r.approvals.pending()) << c.url;
    r.approvals.approve();
    EXPECT_EQ(r.stores.calls, std::vector<QString>{QString::fromLatin1(c.call)}) << c.url;
    EXPECT_EQ(r.stores.packs.count(QStringLiteral("block-ads")) != 0, c.installedBefore) << c.url;
    EXPECT_EQ(changes, 0) << c.url;
    const auto toasts = r.toastLines();
    ASSERT_EQ(toasts.size(), 1u) << c.url;
    EXPECT_EQ(toasts[0].toStdString(),
              "Couldn't change the rule pack | Your active configuration could not be written; nothing was changed.")
        << c.url;
    EXPECT_TRUE(logged(r.log, QStringLiteral("Storage ") + QLatin1String(c.logLine))) << c.url;
  }
}

// A setting the settings file refuses: the toast says it was not changed,
// not that it applies on the next connection.
TEST(UrlRouter, ASettingTheStoreRefusesIsToldAsNotChanged) {
  const struct {
    const char* url;
    const char* toast;
    const char* logLine;
  } cases[] = {
      {"vindle://set?ipv6=on", "IPv6 not changed | The settings file could not be written.",
       "set ipv6 FAILED: the settings file could not be written"},
      {"vindle://set?smartdns_resolver=google",
       "Smart DNS resolver not set | The settings file could not be written.",
       "set smartdns_resolver FAILED: the settings file could not be written"},
  };
  for (const auto& c : cases) {
    Router r;
    r.stores.refuseWrites = true;
    r.smartDns.refuseWrites = true;
    const QString providerBefore = r.smartDns.providerValue;
    r.model.handle(QString::fromLatin1(c.url));
    ASSERT_TRUE(r.approvals.pending()) << c.url;
    r.approvals.approve();
    EXPECT_EQ(r.smartDns.providerValue, providerBefore) << c.url;
    const auto toasts = r.toastLines();
    ASSERT_EQ(toasts.size(), 1u) << c.url;
    EXPECT_EQ(toasts[0].toStdString(), c.toast) << c.url;
    EXPECT_TRUE(logged(r.log, QStringLiteral("Storage ") + QLatin1String(c.logLine))) << c.url;
  }
}

TEST(UrlRouter, OpenSwitchesTheTabWithoutAsking) {
  Router r;
  r.model.handle(QStringLiteral("vindleproxy://open//Servers"));
  EXPECT_FALSE(r.approvals.pending());
  EXPECT_EQ(r.mainInterface.selectedTab(), tab::kServers);
  QSignalSpy providers(&r.model, &UrlRouterModel::openProvidersRequested);
  ServerListModel::pendingOpenProviders() = false;
  r.mainInterface.openTab(tab::kAbout);
  r.model.handle(QStringLiteral("vindleproxy://open/Provider"));
  EXPECT_EQ(r.mainInterface.selectedTab(), tab::kServers);
  EXPECT_EQ(providers.count(), 1);
  EXPECT_TRUE(ServerListModel::pendingOpenProviders()) << "for a list that is not on screen yet";
  ServerListModel::pendingOpenProviders() = false;
  r.model.handle(QStringLiteral("vindleproxy://open/about"));
  EXPECT_EQ(r.mainInterface.selectedTab(), tab::kAbout);
}

TEST(UrlRouter, LinkTextImportCountsNewAndUpdatedAfterApproval) {
  Router r;
  const QString file = QStringLiteral("/tmp/in/My Servers.txt");
  r.stores.files[file] = (ssLink(1) + QStringLiteral("\r\nlabel ") + ssLink(2) + QStringLiteral(" ") + ssLink(1) +
                          QStringLiteral("\n\nnot-a-link://"))
                             .toUtf8();
  r.model.handle(QUrl::fromLocalFile(file).toString());
  ASSERT_TRUE(r.approvals.pending());
  EXPECT_EQ(r.approvals.pending()->request.count, 3);
  EXPECT_TRUE(r.approvals.pending()->request.fromFile);
  r.approvals.approve();
  EXPECT_EQ(r.servers.list.size(), 2u);
  EXPECT_EQ(r.lastToast(), QStringLiteral("Imported 3 servers | 2 new, 0 updated"));

  // Again with one server more: the known ones are unchanged.
  r.stores.files[file] = (ssLink(1) + QStringLiteral("\n") + ssLink(2) + QStringLiteral("\n") + ssLink(3)).toUtf8();
  r.model.handle(QUrl::fromLocalFile(file).toString());
  r.approvals.approve();
  EXPECT_EQ(r.lastToast(), QStringLiteral("Imported 3 servers | 1 new, 0 updated"));
}

// A store that cannot write keeps none of the links: the toast says so and
// why, never "Imported".
TEST(UrlRouter, LinkTextTheStoreCannotKeepSaysWhy) {
  Router r;
  r.servers.refusal = "the shared directory /var/lib/vindleproxy is not open to alice";
  int changes = 0;
  QObject::connect(&r.model, &UrlRouterModel::serversChanged, [&] { ++changes; });
  const QString file = QStringLiteral("/tmp/in/two.txt");
  r.stores.files[file] = (ssLink(1) + QStringLiteral("\n") + ssLink(2)).toUtf8();
  r.model.handle(QUrl::fromLocalFile(file).toString());
  r.approvals.approve();
  EXPECT_TRUE(r.servers.list.empty());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(r.lastToast(),
            QStringLiteral("Couldn't save the 2 servers | ") + QString::fromStdString(r.servers.refusal));
}

TEST(UrlRouter, DeclineChangesNothing) {
  Router r;
  const QString list = QStringLiteral("/tmp/in/a.list");
  r.stores.files[list] = ssLink(1).toUtf8();
  const char* links[] = {"vindle://toggle", "vindle://set?ipv6=on", "vindle://add/https%3A%2F%2Fsub.example%2Fs",
                         "vindle://import?url=http%3A%2F%2Fsub.example%2Fs", "ss://YWVzLTEyOC1nY206cHc@192.0.2.9:8388",
                         "vindleproxy://routing/off", "vindle://install?module=https%3A%2F%2Fm.example%2Fa.sgmodule"};
  for (const char* link : links) {
    r.model.handle(QString::fromLatin1(link));
    ASSERT_TRUE(r.approvals.pending()) << link;
    r.approvals.decline();
    EXPECT_EQ(r.lastToast(), QString::fromUtf8("Didn\u2019t import | Nothing was added.")) << link;
  }
  r.model.handle(QUrl::fromLocalFile(list).toString());
  r.approvals.decline();
  EXPECT_TRUE(r.servers.list.empty());
  EXPECT_TRUE(r.stores.calls.empty());
  EXPECT_TRUE(r.connection.calls.empty());
  EXPECT_TRUE(r.feed.fetched.empty());
  EXPECT_TRUE(r.fetcher.fetched.empty());
}

TEST(UrlRouter, FilesGoByExtension) {
  struct Case {
    const char* path;
    QByteArray content;
    const char* call;   // the store call after approval; empty: none
    const char* toast;  // the toast without approval; empty: a prompt
  } cases[] = {
      {"/f/Office.conf", "[Rule]\nDOMAIN,a.example,DIRECT\n", "config:Office:-", ""},
      {"/f/Ads.sgmodule", "#!name=Ads\n[Rule]\nDOMAIN,a.example,REJECT\n", "config:Ads:-", ""},
      {"/f/p.yaml", "proxies:\n  - {name: a, type: ss, server: 192.0.2.1, port: 1, cipher: aes-128-gcm, password: x}\n",
       "profile:p", ""},
      {"/f/GeoLite2-ASN.mmdb", "bytes", "geoip:ASN:5", ""},
      {"/f/city.MMDB", "bytes", "geoip:Country:5", ""},
      {"/f/bad.txt", QByteArray("\xff\xfe", 2), "", "Couldn't read file | bad.txt"},
      {"/f/missing.conf", QByteArray(), "", "Couldn't read file | missing.conf"},
      {"/f/doc.json", "{\"outbounds\": []}", "", "Unsupported file | doc.json"},
      // "vindleproxy://" inside a text file is never run as a command.
      {"/f/cmd.txt", "vindleproxy://toggle", "", "Nothing to import | No recognizable servers found."},
  };
  for (const auto& c : cases) {
    Router r;
    const QString path = QString::fromUtf8(c.path);
    if (!path.contains(QLatin1String("missing"))) r.stores.files[path] = c.content;
    r.model.handle(QUrl::fromLocalFile(path).toString());
    if (*c.toast) {
      EXPECT_FALSE(r.approvals.pending()) << c.path;
      EXPECT_EQ(r.lastToast(), QString::fromUtf8(c.toast)) << c.path;
      continue;
    }
    ASSERT_TRUE(r.approvals.pending()) << c.path;
    EXPECT_TRUE(r.stores.calls.empty()) << c.path;
    r.approvals.approve();
    ASSERT_EQ(r.stores.calls.size(), 1u) << c.path;
    EXPECT_EQ(r.stores.calls[0], QString::fromUtf8(c.call)) << c.path;
    EXPECT_TRUE(r.connection.calls.empty()) << c.path;
  }
}

// A file sent through the Wi-Fi upload is taken as a file from outside:
// nothing is stored before the person approves, and what it holds decides
// the road (a configuration, a profile, share links).
TEST(UrlRouter, WifiUploadsAskFirstLikeFiles) {
  struct Case {
    const char* content;
    const char* call;  // the store call after approval
  } cases[] = {
      {"[Rule]\nDOMAIN,a.example,DIRECT\n", "config:WiFi Uploaded:-"},
      {"proxies:\n  - {name: a, type: ss, server: 192.0.2.1, port: 1, cipher: aes-128-gcm, password: x}\n",
       "profile:WiFi Uploaded"},
  };
  for (const auto& c : cases) {
    Router r;
    r.model.handleUpload(QString::fromUtf8(c.content));
    ASSERT_TRUE(r.approvals.pending()) << c.content;
    EXPECT_TRUE(r.approvals.pending()->request.fromFile) << c.content;
    EXPECT_EQ(r.approvals.pending()->request.source, "Wi-Fi Upload") << c.content;
    EXPECT_TRUE(r.stores.calls.empty()) << c.content;
    r.approvals.approve();
    ASSERT_EQ(r.stores.calls.size(), 1u) << c.content;
    EXPECT_EQ(r.stores.calls[0], QString::fromUtf8(c.call)) << c.content;
  }
  Router declined;
  declined.model.handleUpload(QStringLiteral("[Rule]\nDOMAIN,a.example,DIRECT\n"));
  declined.approvals.decline();
  EXPECT_TRUE(declined.stores.calls.empty());
}

TEST(UrlRouter, SubscriptionLinksAreFetchedOnlyAfterApproval) {
  Router r;
  // sub:// + URL-safe base64 without padding of "http://sub.example/s?token=secret".
  const QString payload = QString::fromLatin1(QByteArray("http://sub.example/s?token=secret")
                                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  r.model.handle(QStringLiteral("sub://") + payload);
  ASSERT_TRUE(r.approvals.pending());
  const LinkApproval& request = r.approvals.pending()->request;
  EXPECT_EQ(request.kind, LinkApproval::Kind::subscription);
  EXPECT_TRUE(request.plainHttp);
  EXPECT_TRUE(LinkApprovalModel::message(request).contains(QStringLiteral("not encrypted (http://)")));
  EXPECT_TRUE(LinkApprovalModel::message(request).contains(QString::fromUtf8("\u201Csub.example\u201D")));
  EXPECT_TRUE(r.feed.fetched.empty());
  r.approvals.approve();
  EXPECT_EQ(r.feed.fetched, std::vector<QString>{QStringLiteral("http://sub.example/s?token=secret")});
  // The raw link never reaches the log.
  for (const QString& line : r.log.lines) {
    EXPECT_FALSE(line.contains(QLatin1String("secret"))) << line.toStdString();
    EXPECT_FALSE(line.contains(payload)) << line.toStdString();
  }

  // A payload of share links is imported as a text, after its own prompt.
  Router links;
  links.model.handle(QStringLiteral("sub://") + QString::fromLatin1((ssLink(1) + QStringLiteral("\n") + ssLink(2)).toUtf8().toBase64()));
  ASSERT_TRUE(links.approvals.pending());
  EXPECT_EQ(links.approvals.pending()->request.count, 2);
}

TEST(UrlRouter, ImportLinksAndEmbeddedLinks) {
  struct Case {
    const char* url;
    LinkApproval::Kind kind;
    const char* source;
    bool plainHttp;
  } cases[] = {
      {"vindle://import?url=https%3A%2F%2FSub.Example%2Fs&name=Work", LinkApproval::Kind::subscription, "sub.example",
       false},
      {"vindle://import?URL=http%3A%2F%2Fsub.example%2Fs", LinkApproval::Kind::subscription, "sub.example", true},
      {"vindle://import?url=ss%3A%2F%2FYWVzLTEyOC1nY206cHc%40192.0.2.4%3A8388", LinkApproval::Kind::shareLink,
       "192.0.2.4", false},
      {"vindle://add/https%3A%2F%2Fsub.example%2Fs", LinkApproval::Kind::subscription, "sub.example", false},
      {"vindle://ss%3A%2F%2FYWVzLTEyOC1nY206cHc%40192.0.2.5%3A8388", LinkApproval::Kind::shareLink, "192.0.2.5", false},
      {"clash://install-config?url=http%3A%2F%2Fc.example%2Fc.yaml", LinkApproval::Kind::configURL, "c.example", true},
  };
  for (const auto& c : cases) {
    Router r;
    r.model.handle(QString::fromLatin1(c.url));
    ASSERT_TRUE(r.approvals.pending()) << c.url;
    const LinkApproval& request = r.approvals.pending()->request;
    EXPECT_EQ(request.kind, c.kind) << c.url;
    EXPECT_EQ(request.source.toLower(), QLatin1String(c.source)) << c.url;
    EXPECT_EQ(request.plainHttp, c.plainHttp) << c.url;
  }
  Router r;
  EXPECT_EQ(r.refusal(QStringLiteral("vindle://import?url=vmess%3A%2F%2Fx&type=sub")),
            QString::fromUtf8("Can\u2019t import | A subscription must be an http:// or https:// address."));
}

TEST(UrlRouter, ApprovedShareLinkGoesToTheImportRoad) {
  Router r;
  r.model.handle(ssLink(7, "Seven"));
  ASSERT_TRUE(r.approvals.pending());
  EXPECT_TRUE(r.prober.waiting.empty());
  r.approvals.approve();
  ASSERT_EQ(r.prober.waiting.size(), 1u);
  r.prober.answer(12);
  ASSERT_EQ(r.servers.list.size(), 1u);
  EXPECT_EQ(r.servers.list[0].host, "192.0.2.7");
}

TEST(UrlRouter, DownloadedModuleBecomesAConfigurationEntry) {
  Router r;
  r.fetcher.bodies[QStringLiteral("https://m.example/rules/streaming.sgmodule")] = "[Rule]\nDOMAIN,a.example,DIRECT\n";
  r.model.handle(QStringLiteral("vindle://install?module=https%3A%2F%2Fm.example%2Frules%2Fstreaming.sgmodule"));
  ASSERT_TRUE(r.approvals.pending());
  EXPECT_EQ(r.approvals.pending()->request.kind, LinkApproval::Kind::module);
  r.approvals.approve();
  ASSERT_EQ(r.stores.calls.size(), 1u);
  EXPECT_EQ(r.stores.calls[0], QStringLiteral("config:streaming:https://m.example/rules/streaming.sgmodule"));
  EXPECT_EQ(r.lastToast(), QStringLiteral("Config imported | streaming: 2 items"));

  r.stores.configItems = 0;
  r.model.handle(QStringLiteral("vindle://install?module=https%3A%2F%2Fm.example%2Frules%2Fstreaming.sgmodule"));
  r.approvals.approve();
  EXPECT_EQ(r.lastToast(),
            QStringLiteral("Nothing to import | streaming contained no rules, rewrites or scripts we can use."));

  // An entry the store cannot write is a failure, never a success.
  r.stores.configRefusal = QStringLiteral("The configuration entry could not be written to the shared folder.");
  r.model.handle(QStringLiteral("vindle://install?module=https%3A%2F%2Fm.example%2Frules%2Fstreaming.sgmodule"));
  r.approvals.approve();
  EXPECT_EQ(r.lastToast(),
            QStringLiteral("Import failed | The configuration entry could not be written to the shared folder."));
}

// A routing profile link the store could not write says so, never that the
// profile is in force.
TEST(UrlRouter, ARoutingProfileThatIsNotWrittenSaysSo) {
  using Kind = LinkStores::RoutingProfileResult::Kind;
  struct Case {
    const char* name;
    LinkStores::RoutingProfileResult result;
    const char* toast;
  };
  const Case cases[] = {
      {"written", {Kind::disabled, {}, 0, false}, "Routing profile turned off | Reconnect for changes to take effect."},
      {"not written", {Kind::notWritten, {}, 0, false},
       "Routing profile not saved | The configuration could not be written to the shared folder; nothing was "
       "changed."},
  };
  for (const auto& c : cases) {
    Router r;
    r.stores.routingResult = c.result;
    r.model.handle(QStringLiteral("vindle://routing/off"));
    ASSERT_TRUE(r.approvals.pending()) << c.name;
    r.approvals.approve();
    EXPECT_EQ(r.stores.calls, std::vector<QString>{QStringLiteral("routing:vindle://routing/off")}) << c.name;
    EXPECT_EQ(r.lastToast(), QString::fromUtf8(c.toast)) << c.name;
  }
}

TEST(LinkApproval, MessagesNameTheChangeAndTheSource) {
  struct Case {
    const char* name;
    LinkApproval request;
    const char* expected;
  };
  auto make = [](LinkApproval::Kind kind, const char* source, std::optional<QString> subject = std::nullopt,
                 bool plainHttp = false) {
    LinkApproval request;
    request.kind = kind;
    request.source = QString::fromUtf8(source);
    request.subject = std::move(subject);
    request.plainHttp = plainHttp;
    return request;
  };
  const Case cases[] = {
      {"share link", make(LinkApproval::Kind::shareLink, "192.0.2.1"),
       "A link is asking to add a server hosted at \u201C192.0.2.1\u201D.\n\nOnly continue if you trust the provider "
       "\u2014 your traffic would be routed through their servers."},
      {"named https subscription", make(LinkApproval::Kind::subscription, "sub.example", QStringLiteral("Work")),
       "\u201CWork\u201D \u2014 A link is asking to add a subscription from \u201Csub.example\u201D. Vindle Proxy will "
       "download its server list and keep it updated.\n\nOnly continue if you trust the provider \u2014 your traffic "
       "would be routed through their servers."},
      {"http subscription without host", make(LinkApproval::Kind::subscription, "", std::nullopt, true),
       "A link is asking to add a subscription from \u201Can unknown server\u201D. Vindle Proxy will download its "
       "server list and keep it updated.\n\nOnly continue if you trust the provider \u2014 your traffic would be "
       "routed through their servers.\n\n\u26A0\uFE0F This address is not encrypted (http://), so your subscription "
       "token could be read in transit."},
      {"command", make(LinkApproval::Kind::command, "", QStringLiteral("disconnect Vindle Proxy")),
       "A vindleproxy:// link is asking to disconnect Vindle Proxy.\n\nOnly continue if you opened this link "
       "yourself."},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkApprovalModel::message(c.request), QString::fromUtf8(c.expected)) << c.name;

  LinkApproval file = make(LinkApproval::Kind::configuration, "Office.conf", QStringLiteral("Office"));
  file.fromFile = true;
  EXPECT_EQ(LinkApprovalModel::title(file), QStringLiteral("Import File?"));
  EXPECT_TRUE(LinkApprovalModel::message(file).startsWith(QString::fromUtf8("The file \u201COffice.conf\u201D")));
}

TEST(LinkApproval, ANewerRequestReplacesTheOpenOneAndDoneTwiceDoesNothing) {
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  testing::RecordingLog log;
  LinkApprovalModel model(toasts, log);
  int first = 0, second = 0;
  LinkApproval a;
  a.redacted = QStringLiteral("vindle://<redacted>");
  a.perform = [&] { ++first; };
  LinkApproval b = a;
  b.perform = [&] { ++second; };
  model.present(a);
  model.present(b);
  model.approve();
  model.approve();
  model.decline();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(toasts.current()) << "a decline with nothing pending shows nothing";
}

}  // namespace
}  // namespace vindle::app
