// The provider screens' models: the account number's display form, the
// directory search, the AirVPN country groups and the Mullvad screen's flow
// over a fake account service whose answers the test releases.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <deque>

#include "app_models/providers/provider_screens_model.h"
#include "providers/provider_configuration.h"

namespace vindle::app {
namespace {

using providers::MullvadOutcome;

const QString kBullet = QString(QChar(0x2022));

QString bullets(int n) { return kBullet.repeated(n); }

TEST(AccountNumberMask, Forms) {
  struct Case {
    const char* name;
    QString input;
    bool grouping;
    QString expected;
  };
  const QString b4 = bullets(4);
  const Case cases[] = {
      {"16 digits", QStringLiteral("1234567890123456"), true, b4 + " " + b4 + " " + b4 + " 3456"},
      {"16 digits with spaces and hyphens", QStringLiteral("1234 5678-9012 3456"), true,
       b4 + " " + b4 + " " + b4 + " 3456"},
      {"5 digits: the last four counted across blocks", QStringLiteral("12345"), true, bullets(1) + "234 5"},
      {"17 digits: five blocks, 13 bullets", QStringLiteral("12345678901234567"), true,
       b4 + " " + b4 + " " + b4 + " " + kBullet + "456 7"},
      {"IVPN id keeps its hyphens", QStringLiteral("i-abcd-efgh-jk12"), false,
       kBullet + "-" + b4 + "-" + b4 + "-jk12"},
      {"empty, grouped", QString(), true, QString()},
      {"empty, ungrouped", QString(), false, QString()},
      {"four or fewer shown, still reduced", QStringLiteral("a1-2b"), true, QStringLiteral("12")},
      {"letters only grouped is empty", QStringLiteral("abcdef"), true, QString()},
      {"separators ungrouped never counted", QStringLiteral("ab cd,ef"), false, bullets(2) + " cd,ef"},
      {"full-width digits", QStringLiteral("\uff11\uff12\uff13\uff14\uff15\uff16"), true,
       bullets(2) + QStringLiteral("\uff13\uff14 \uff15\uff16")},
      {"Arabic-Indic digits ungrouped", QStringLiteral("\u0661\u0662\u0663\u0664\u0665"), false,
       kBullet + QStringLiteral("\u0662\u0663\u0664\u0665")},
      {"a fraction counts as numeric", QStringLiteral("\u00bd2345"), true, kBullet + QStringLiteral("234 5")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskedAccountNumber(c.input, c.grouping), c.expected) << c.name;
  }
}

providers::Provider provider(std::string id, std::string name, providers::ProviderKind kind, std::string summary,
                             std::optional<std::string> connect = std::nullopt) {
  providers::Provider p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = kind;
  p.summary = std::move(summary);
  p.connectURL = std::move(connect);
  return p;
}

std::vector<providers::Provider> directory() {
  using K = providers::ProviderKind;
  return {
      provider("zpanel", "Zeta Panel", K::panel, "A subscription panel", "https://zeta.example/connect"),
      provider("mullvad", "Mullvad", K::wireguardVendor, "A VPN service with account numbers"),
      provider("apanel", "Alpha Panel", K::panel, "Another panel"),
      provider("paste", "Paste anything", K::manual, "Links or files"),
  };
}

std::vector<std::string> ids(const ProviderDirectorySection& section) {
  std::vector<std::string> out;
  for (const auto& p : section.providers) out.push_back(p.id);
  return out;
}

TEST(ProviderDirectory, Search) {
  struct Case {
    const char* name;
    QString query;
    std::vector<std::vector<std::string>> sections;
    std::optional<QString> empty;
  };
  const Case cases[] = {
      {"spaces show every kind in the given order", QStringLiteral("  \t"),
       {{"zpanel", "apanel"}, {"mullvad"}, {"paste"}}, std::nullopt},
      {"\"vpn\" matches a summary, ignoring case", QStringLiteral("vpn"), {{"mullvad"}}, std::nullopt},
      {"only one kind shows only its section", QStringLiteral(" panel "), {{"zpanel", "apanel"}}, std::nullopt},
      {"nothing matches quotes the query as typed", QStringLiteral(" nope "), {},
       QStringLiteral("No providers match \u201c nope \u201d")},
  };
  for (const auto& c : cases) {
    auto listing = providerDirectoryListing(directory(), c.query);
    std::vector<std::vector<std::string>> got;
    for (const auto& s : listing.sections) got.push_back(ids(s));
    EXPECT_EQ(got, c.sections) << c.name;
    EXPECT_EQ(listing.emptyText, c.empty) << c.name;
  }
  EXPECT_EQ(providerDirectoryListing({}, QString()).emptyText, QStringLiteral("No providers match \u201c\u201d"));
  EXPECT_EQ(providerDirectoryListing(directory(), QString()).sections.front().header,
            QStringLiteral("Subscription panels"));
  EXPECT_EQ(providerAccessibleLabel(directory()[0]), QStringLiteral("Zeta Panel. One tap setup. A subscription panel"));
  EXPECT_EQ(providerAccessibleLabel(directory()[2]), QStringLiteral("Alpha Panel. Another panel"));
}

providers::AirVPNServer airServer(std::string name, std::string country, std::string code, std::string health = "ok",
                                  std::string location = {}) {
  providers::AirVPNServer s;
  s.publicName = std::move(name);
  s.countryName = std::move(country);
  s.countryCode = std::move(code);
  s.health = std::move(health);
  s.location = std::move(location);
  return s;
}

TEST(AirVPNGroups, CodesDifferingInCaseMergeAndQueriesFilter) {
  providers::AirVPNStatus status;
  status.servers = {airServer("Zosma", "Netherlands", "NL", "ok", "Amsterdam"), airServer("Alhena", "Netherlands", "nl"),
                    airServer("Castor", "Germany", "de"), airServer("Sick", "Germany", "DE", "warning"),
                    airServer("Pollux", "Austria", "at")};
  status.countries = {{"Netherlands", "nl", "alhena", 12}, {"Germany", "DE", std::nullopt, 40}};

  struct Case {
    const char* name;
    QString query;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  };
  const Case cases[] = {
      {"all, by country name, servers by name",
       QString(),
       {{"Austria", {"Pollux"}}, {"Germany", {"Castor"}}, {"Netherlands", {"Alhena", "Zosma"}}}},
      {"a location", QStringLiteral(" amster "), {{"Netherlands", {"Zosma"}}}},
      {"a country name", QStringLiteral("germ"), {{"Germany", {"Castor"}}}},
      {"nothing", QStringLiteral("xyz"), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    for (const auto& g : airVPNServerGroups(status, c.query)) {
      std::vector<std::string> names;
      for (const auto& s : g.servers) names.push_back(s.publicName);
      got.emplace_back(g.country.name, names);
    }
    EXPECT_EQ(got, c.groups) << c.name;
  }
  // The status country (with its load) wins over one made from the servers.
  auto groups = airVPNServerGroups(status, QString());
  EXPECT_EQ(groups[1].country.load, 40);
  EXPECT_EQ(groups[0].country.code, "at");
}

TEST(AirVPNGroups, AStoredPortIsSelected) {
  using P = providers::AirVPNPort;
  struct Case {
    std::optional<std::int64_t> stored;
    P expected;
  };
  const Case cases[] = {{std::nullopt, P::defaultPort}, {47107, P::alternate}, {51820, P::standard},
                        {1637, P::defaultPort}, {443, P::defaultPort}};
  for (const auto& c : cases) {
    EXPECT_EQ(restoredAirVPNPort(P::defaultPort, c.stored), c.expected) << c.stored.value_or(-1);
  }
  EXPECT_EQ(restoredAirVPNPort(P::standard, 9), P::standard);
}

// Answers a fake holds until the test releases them: the oldest, the
// newest, or all of them in order.
struct HeldAnswers {
  std::deque<std::function<void()>> pending;
  void release() {
    auto next = std::move(pending.front());
    pending.pop_front();
    next();
  }
  void releaseLast() {
    auto last = std::move(pending.back());
    pending.pop_back();
    last();
  }
  void releaseAll() {
    while (!pending.empty()) release();
  }
};

class FakeAirVPN final : public AirVPNAccountService, public HeldAnswers {
 public:
  std::optional<providers::AirVPNCredentials> stored;
  std::vector<providers::AirVPNDevice> accountDevices = {{"d1", "Default"}, {"d2", "laptop"}};
  providers::AirVPNStatus airStatus;
  std::vector<std::pair<std::string, std::int64_t>> added;  // device name, port

  std::optional<providers::AirVPNCredentials> storedCredentials() override { return stored; }
  void signIn(std::string apiKey, Reply<std::vector<providers::AirVPNDevice>> reply) override {
    pending.push_back([this, apiKey, reply] {
      stored = providers::AirVPNCredentials{apiKey, "Default", 1637};
      reply(accountDevices);
    });
  }
  void devices(Reply<std::vector<providers::AirVPNDevice>> reply) override {
    pending.push_back([this, reply] { reply(accountDevices); });
  }
  void status(Reply<providers::AirVPNStatus> reply) override {
    pending.push_back([this, reply] { reply(airStatus); });
  }
  void addServer(providers::AirVPNServer server, std::string deviceName, providers::AirVPNPort port,
                 Reply<ProxyServer> reply) override {
    pending.push_back([this, server, deviceName, port, reply] {
      added.emplace_back(deviceName, static_cast<std::int64_t>(port));
      ProxyServer s;
      s.name = "AirVPN \u00b7 " + server.publicName;
      reply(s);
    });
  }
  void signOut(std::function<void()> done) override {
    stored.reset();
    done();
  }
};

TEST(AirVPNSignIn, RestoreSelectsTheStoredDeviceAndPort) {
  struct Case {
    const char* name;
    std::optional<std::string> deviceName;
    std::optional<std::int64_t> port;
    const char* device;
    providers::AirVPNPort selected;
  };
  using P = providers::AirVPNPort;
  const Case cases[] = {
      {"stored device and port", "laptop", 47107, "d2", P::alternate},
      {"unknown device: the first", "gone", 51820, "d1", P::standard},
      {"unknown port keeps the default", std::nullopt, 8080, "d1", P::defaultPort},
  };
  for (const auto& c : cases) {
    FakeAirVPN fake;
    fake.stored = providers::AirVPNCredentials{"key", c.deviceName, c.port};
    AirVPNSignInModel model(fake);
    model.restore();
    EXPECT_TRUE(model.signedIn()) << c.name;
    fake.releaseAll();
    ASSERT_TRUE(model.selectedDevice()) << c.name;
    EXPECT_EQ(model.selectedDevice()->id, c.device) << c.name;
    EXPECT_EQ(model.selectedPort(), c.selected) << c.name;
    EXPECT_FALSE(model.busy()) << c.name;
  }
}

TEST(AirVPNSignIn, SignOutDuringAnAddStaysSignedOut) {
  FakeAirVPN fake;
  fake.airStatus.servers = {airServer("Castor", "Germany", "de")};
  AirVPNSignInModel model(fake);
  model.setAPIKey(QStringLiteral("  "));
  EXPECT_FALSE(model.canSignIn());
  model.setAPIKey(QStringLiteral("k3y"));
  model.signIn();
  fake.releaseAll();
  ASSERT_TRUE(model.signedIn());
  ASSERT_EQ(model.serverGroups().size(), 1u);
  model.selectPort(providers::AirVPNPort::standard);
  model.addServer(model.serverGroups()[0].servers[0]);
  EXPECT_TRUE(model.busy());
  model.signOut();
  fake.releaseAll();  // the add's answer arrives after the sign-out
  EXPECT_FALSE(model.signedIn());
  EXPECT_FALSE(model.addedServerName());
  EXPECT_FALSE(model.busy());
  EXPECT_TRUE(model.apiKey().isEmpty());
  EXPECT_EQ(fake.added, (std::vector<std::pair<std::string, std::int64_t>>{{"Default", 51820}}));
}

// Answers sign-ins from a script, one result per request, and records them.
class FakeIVPN final : public IVPNAccountService {
 public:
  std::optional<std::string> stored;
  std::deque<providers::IVPNOutcome<providers::IVPNSignInResult>> script;
  std::vector<providers::IVPNSignInRequest> requests;
  providers::IVPNServerList servers;
  std::vector<std::optional<std::string>> resolvers;

  std::optional<std::string> storedAccountID() override { return stored; }
  void signIn(providers::IVPNSignInRequest request, Reply<providers::IVPNSignInResult> reply) override {
    requests.push_back(request);
    auto next = script.front();
    script.pop_front();
    if (next && std::holds_alternative<providers::IVPNSignedIn>(next.value())) {
      stored = std::get<providers::IVPNSignedIn>(next.value()).credentials.accountID;
    }
    reply(next);
  }
  void serverList(Reply<providers::IVPNServerList> reply) override { reply(servers); }
  void makeServer(providers::IVPNHost host, providers::IVPNGateway gateway, providers::IVPNServerList,
                  std::optional<std::string> resolver, Reply<ProxyServer> reply) override {
    resolvers.push_back(resolver);
    ProxyServer s;
    s.name = gateway.hostLabel(host);
    reply(s);
  }
  void signOut(std::function<void()> done) override {
    stored.reset();
    done();
  }
};

providers::IVPNServerList ivpnList() {
  providers::IVPNServerList list;
  providers::IVPNGateway se{"se.gw", "SE", "Sweden", "Stockholm", {}};
  se.hosts = {{"se1.wg.ivpn.net", "198.51.100.1", "pk", "10.0.0.1/24", 37.9, std::nullopt},
              {"se2.wg.ivpn.net", "198.51.100.2", "pk", "10.0.0.1/24", 12, std::nullopt}};
  providers::IVPNGateway nl{"nl.gw", "NL", "Netherlands", "Amsterdam", {}};
  nl.hosts = {{"nl1.wg.ivpn.net", "198.51.100.3", "pk", "10.0.0.1/24", 50, std::nullopt}};
  providers::IVPNGateway empty{"xx.gw", "XX", "Nowhere", "", {}};
  list.gateways = {se, nl, empty};
  list.antiTrackerDNS["default"] = "10.0.254.2";
  return list;
}

TEST(IVPNSignIn, CaptchaThenSecondFactorThenServers) {
  FakeIVPN fake;
  fake.servers = ivpnList();
  const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8);
  providers::IVPNCredentials credentials;
  credentials.accountID = "i-abcd-efgh-jk12";
  fake.script = {providers::IVPNSignInResult{providers::IVPNCaptcha{"cap-1", png.toBase64().toStdString()}},
                 providers::IVPNSignInResult{providers::IVPNTwoFactor{}},
                 providers::IVPNSignInResult{providers::IVPNSignedIn{credentials}}};
  IVPNSignInModel model(fake);
  model.setAccountID(QStringLiteral(" \n "));
  EXPECT_FALSE(model.canSignIn());
  model.setAccountID(QStringLiteral(" I-ABCD-EFGH-JK12 "));
  ASSERT_TRUE(model.canSignIn());
  model.signIn();
  ASSERT_EQ(model.step(), IVPNSignInModel::Step::captcha);
  EXPECT_EQ(model.captchaImage(), png);
  EXPECT_FALSE(model.canContinueCaptcha());
  model.setCaptchaAnswer(QStringLiteral(" "));  // sent as typed
  model.continueCaptcha();
  ASSERT_EQ(model.step(), IVPNSignInModel::Step::twoFactor);
  model.setCode(QStringLiteral("123456"));
  model.continueTwoFactor();
  ASSERT_EQ(model.step(), IVPNSignInModel::Step::servers);
  EXPECT_FALSE(model.busy());

  ASSERT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(fake.requests[1].captchaID, "cap-1");
  EXPECT_EQ(fake.requests[1].captcha, " ");
  EXPECT_FALSE(fake.requests[2].captcha) << "the second factor does not repeat the captcha";
  EXPECT_EQ(fake.requests[2].confirmation, "123456");
  const QString b = QString(QChar(0x2022));
  EXPECT_EQ(model.maskedID(), b + "-" + b.repeated(4) + "-" + b.repeated(4) + "-jk12");

  struct Case {
    QString query;
    std::vector<std::pair<std::string, std::size_t>> locations;
  };
  const Case cases[] = {
      {QString(), {{"se.gw", 2}, {"nl.gw", 1}}},
      {QStringLiteral(" sto "), {{"se.gw", 2}}},
      {QStringLiteral("se2"), {{"se.gw", 1}}},
      {QStringLiteral("zzz"), {}},
  };
  for (const auto& c : cases) {
    model.setQuery(c.query);
    std::vector<std::pair<std::string, std::size_t>> got;
    for (const auto& l : model.locations()) got.emplace_back(l.gateway.gateway, l.hosts.size());
    EXPECT_EQ(got, c.locations) << c.query.toStdString();
  }
  EXPECT_EQ(ivpnLoadText(37.9), QStringLiteral("Load 37%"));

  ASSERT_TRUE(model.canBlockTrackers());
  model.addServer(QStringLiteral("se.gw"), QStringLiteral("se1.wg.ivpn.net"));
  model.setBlockTrackers(true);
  model.addServer(QStringLiteral("se.gw"), QStringLiteral("se1.wg.ivpn.net"));
  EXPECT_EQ(fake.resolvers, (std::vector<std::optional<std::string>>{std::nullopt, "default"}));
  EXPECT_EQ(model.addedServerName(), QStringLiteral("Stockholm, Sweden (se1.wg.ivpn.net)"));

  model.signOut();
  EXPECT_EQ(model.step(), IVPNSignInModel::Step::account);
  EXPECT_TRUE(model.accountID().isEmpty());
  EXPECT_EQ(model.query(), QStringLiteral("zzz")) << "the search text stays";
}

TEST(IVPNSignIn, AFailureOnALaterStepReturnsToTheAccountStep) {
  FakeIVPN fake;
  fake.script = {providers::IVPNSignInResult{providers::IVPNCaptcha{"c", "not base64!"}},
                 providers::IVPNError{providers::IVPNError::Code::invalidAccount}};
  IVPNSignInModel model(fake);
  model.setAccountID(QStringLiteral("i-1234-5678-9abc"));
  model.signIn();
  ASSERT_EQ(model.step(), IVPNSignInModel::Step::captcha);
  EXPECT_TRUE(model.captchaImage().isEmpty()) << "an undecodable picture is reported, not shown";
  model.setCaptchaAnswer(QStringLiteral("x"));
  model.continueCaptcha();
  EXPECT_EQ(model.step(), IVPNSignInModel::Step::account);
  EXPECT_EQ(model.accountID(), QStringLiteral("i-1234-5678-9abc"));
  ASSERT_TRUE(model.error());
}

// Holds every answer until the test releases it.
class FakeMullvad final : public MullvadAccountService, public HeldAnswers {
 public:
  std::optional<std::string> stored;
  std::vector<std::string> removed;
  int serversMade = 0;
  MullvadOutcome<providers::MullvadSignInResult> signInResult = providers::MullvadError{};
  providers::MullvadRelayList relays;

  std::optional<std::string> storedAccountNumber() override { return stored; }
  void signIn(std::string typed, Reply<providers::MullvadSignInResult> reply) override {
    pending.push_back([this, typed, reply] {
      if (signInResult && std::holds_alternative<providers::MullvadSignedIn>(signInResult.value())) {
        stored = providers::normalizedMullvadAccountNumber(typed);
      }
      reply(signInResult);
    });
  }
  void account(Reply<providers::MullvadAccount> reply) override {
    pending.push_back([reply] { reply(providers::MullvadAccount{}); });
  }
  void removeDevice(std::string id, Reply<providers::Done> reply) override {
    pending.push_back([this, id, reply] {
      removed.push_back(id);
      reply(providers::Done{});
    });
  }
  void relayList(Reply<providers::MullvadRelayList> reply) override {
    pending.push_back([this, reply] { reply(relays); });
  }
  void makeServer(providers::MullvadRelay relay, providers::MullvadRelayList, Reply<ProxyServer> reply) override {
    pending.push_back([this, relay, reply] {
      ++serversMade;
      ProxyServer s;
      s.name = "Mullvad " + relay.hostname;
      reply(s);
    });
  }
  void signOut(std::function<void()> done) override {
    pending.push_back([this, done] {
      stored.reset();
      done();
    });
  }
};

providers::MullvadRelayList twelveRelays() {
  providers::MullvadRelayList list;
  list.locations["se-got"] = {"se-got", "Sweden", "Gothenburg"};
  list.locations["de-ber"] = {"de-ber", "Germany", "Berlin"};
  for (int i = 1; i <= 13; ++i) {
    providers::MullvadRelay r;
    r.hostname = (i <= 3 ? "se-got-wg-00" : "de-ber-wg-0") + std::to_string(i);
    r.location = i <= 3 ? "se-got" : "de-ber";
    r.active = i != 13;  // one inactive relay is never counted
    list.relays.push_back(r);
  }
  return list;
}

TEST(MullvadSignIn, SignInSearchAndHeader) {
  FakeMullvad fake;
  fake.relays = twelveRelays();
  providers::MullvadAccount account;
  account.maxDevices = 5;
  fake.signInResult = providers::MullvadSignInResult{providers::MullvadSignedIn{account}};
  MullvadSignInModel model(fake);
  model.setAccountNumber(QStringLiteral("abc - ."));
  EXPECT_FALSE(model.canSignIn());
  model.setAccountNumber(QStringLiteral("1234 5678 9012 3456"));
  EXPECT_TRUE(model.canSignIn());
  model.signIn();
  EXPECT_TRUE(model.busy());
  fake.releaseAll();
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(model.content(), MullvadSignInModel::Content::signedIn);
  const QString b4 = bullets(4);
  EXPECT_EQ(model.maskedNumber(), b4 + " " + b4 + " " + b4 + " 3456");

  struct Case {
    QString query;
    QString header;
  };
  const Case cases[] = {
      {QString(), QStringLiteral("Servers (12)")},
      {QStringLiteral("  "), QStringLiteral("Servers (12)")},
      {QStringLiteral(" gothenburg "), QStringLiteral("Servers (3 of 12)")},
      {QStringLiteral("SE-GOT"), QStringLiteral("Servers (3 of 12)")},
      {QStringLiteral("wg-0013"), QStringLiteral("Servers (0 of 12)")},
  };
  for (const auto& c : cases) {
    model.setQuery(c.query);
    EXPECT_EQ(model.serversHeader(), c.header) << c.query.toStdString();
  }
  model.setQuery(QStringLiteral(" x "));
  EXPECT_EQ(model.noMatchText(), QStringLiteral("No servers match \u201c x \u201d"));
}

TEST(MullvadSignIn, DeviceLimitReturnsToTheFormBelowMaxDevices) {
  struct Case {
    const char* name;
    std::int64_t maxDevices;
    int devices;
    int removals;
    MullvadSignInModel::Content expected;
  };
  const Case cases[] = {
      {"at five, one removal", 5, 5, 1, MullvadSignInModel::Content::signInForm},
      {"over the limit, one removal", 3, 5, 1, MullvadSignInModel::Content::deviceLimit},
      {"over the limit, three removals", 3, 5, 3, MullvadSignInModel::Content::signInForm},
  };
  for (const auto& c : cases) {
    FakeMullvad fake;
    providers::MullvadDeviceLimit limit;
    limit.account.maxDevices = c.maxDevices;
    for (int i = 0; i < c.devices; ++i) {
      limit.devices.push_back({"id" + std::to_string(i), i == 0 ? "" : "dev" + std::to_string(i), "", "10.0.0.1"});
    }
    fake.signInResult = providers::MullvadSignInResult{limit};
    MullvadSignInModel model(fake);
    model.setAccountNumber(QStringLiteral("1234"));
    model.signIn();
    fake.releaseAll();
    ASSERT_EQ(model.content(), MullvadSignInModel::Content::deviceLimit) << c.name;
    EXPECT_EQ(model.deviceLimitText(),
              QStringLiteral("This account already has %1 devices. Remove one to make room, then sign in again.")
                  .arg(c.devices));
    EXPECT_EQ(MullvadSignInModel::deviceTitle(model.devices()[0]), QStringLiteral("id0")) << "empty name shows id";
    for (int i = 0; i < c.removals; ++i) {
      model.removeDevice(QString::fromStdString("id" + std::to_string(i)));
      fake.releaseAll();
    }
    EXPECT_EQ(model.content(), c.expected) << c.name;
    EXPECT_EQ(model.devices().size(), static_cast<std::size_t>(c.devices - c.removals)) << c.name;
    if (c.expected == MullvadSignInModel::Content::signInForm) {
      EXPECT_EQ(model.accountNumber(), QStringLiteral("1234")) << c.name;
    }
  }
}

TEST(MullvadSignIn, SignOutDuringAnAddStaysSignedOut) {
  FakeMullvad fake;
  fake.stored = "1234567890123456";
  fake.relays = twelveRelays();
  MullvadSignInModel model(fake);
  model.restore();
  EXPECT_EQ(model.content(), MullvadSignInModel::Content::signedIn) << "before any answer";
  fake.releaseAll();
  model.addServer(QStringLiteral("se-got-wg-001"));
  ASSERT_EQ(fake.pending.size(), 1u);
  model.signOut();
  fake.releaseLast();  // the sign-out finishes first
  fake.release();      // then the add
  EXPECT_EQ(model.content(), MullvadSignInModel::Content::signInForm);
  EXPECT_FALSE(model.addedServerName());
  EXPECT_FALSE(model.busy());
  EXPECT_FALSE(fake.stored);

  // A sign-in answer arriving after a sign-out does not sign the screen in.
  fake.signInResult = providers::MullvadSignInResult{providers::MullvadSignedIn{}};
  model.setAccountNumber(QStringLiteral("1111"));
  model.signIn();
  model.signOut();
  fake.releaseAll();
  EXPECT_EQ(model.content(), MullvadSignInModel::Content::signInForm);
  EXPECT_FALSE(model.relayList());
}

TEST(MullvadSignIn, AddTwiceMakesTwoServersAndFailuresShowTheirText) {
  FakeMullvad fake;
  fake.stored = "1234567890123456";
  fake.relays = twelveRelays();
  MullvadSignInModel model(fake);
  model.restore();
  fake.releaseAll();
  model.addServer(QStringLiteral("de-ber-wg-04"));
  fake.releaseAll();
  model.addServer(QStringLiteral("de-ber-wg-04"));
  fake.releaseAll();
  EXPECT_EQ(fake.serversMade, 2);
  EXPECT_EQ(model.addedServerName(), QStringLiteral("Mullvad de-ber-wg-04"));

  FakeMullvad failing;
  failing.signInResult = providers::MullvadError{providers::MullvadError::Code::notConfigured};
  MullvadSignInModel signIn(failing);
  signIn.setAccountNumber(QStringLiteral("1"));
  signIn.signIn();
  failing.releaseAll();
  EXPECT_EQ(signIn.content(), MullvadSignInModel::Content::signInForm);
  ASSERT_TRUE(signIn.error());
  EXPECT_EQ(*signIn.error(),
            QString::fromStdString(providers::MullvadError{providers::MullvadError::Code::notConfigured}.description()));
}

// ---- Astrill ---------------------------------------------------------------

astrill::ProvisioningServer astrillEntry(std::int64_t sid, std::string name, std::optional<std::string> country) {
  astrill::ProvisioningServer s;
  s.sid = sid;
  s.id = sid;
  s.name = std::move(name);
  s.country = std::move(country);
  return s;
}

// Holds every answer until the test releases it; lists come from `udp`/`tcp`.
class FakeAstrill final : public AstrillAccountService, public HeldAnswers {
 public:
  std::optional<std::string> stored;
  std::optional<AstrillFailure> failure;
  std::vector<astrill::ProvisioningServer> udp, tcp;
  QString transport = QStringLiteral("udp");
  std::vector<std::pair<std::string, std::string>> signIns;
  std::vector<std::int64_t> added;
  int listings = 0;

  std::optional<std::string> storedUsername() override { return stored; }
  void restoreSession(Reply<bool> reply) override {
    pending.push_back([this, reply] {
      if (failure) return reply(*failure);
      reply(true);
    });
  }
  void signIn(std::string username, std::string password, Reply<providers::Done> reply) override {
    signIns.emplace_back(username, password);
    pending.push_back([this, username, reply] {
      if (failure) return reply(*failure);
      stored = username;
      reply(providers::Done{});
    });
  }
  std::vector<astrill::ProvisioningServer> servers(astrill::Transport t) override {
    ++listings;
    return t == astrill::Transport::tcp ? tcp : udp;
  }
  void addServer(astrill::ProvisioningServer entry, Reply<ProxyServer> reply) override {
    pending.push_back([this, entry, reply] {
      if (failure) return reply(*failure);
      added.push_back(entry.sid);
      ProxyServer s;
      s.name = entry.name;
      reply(s);
    });
  }
  void signOut(std::function<void()> done) override {
    stored.reset();
    done();
  }
  QString storedTransport() override { return transport; }
  void storeTransport(const QString& raw) override { transport = raw; }
};

TEST(AstrillServers, SearchByNameOrCountry) {
  const std::vector<astrill::ProvisioningServer> all = {astrillEntry(1, "Tokyo 1", "Japan"),
                                                        astrillEntry(2, "Osaka", std::nullopt),
                                                        astrillEntry(3, "Berlin 2", "Germany")};
  struct Case {
    const char* name;
    QString query;
    std::vector<std::int64_t> sids;
  };
  const Case cases[] = {
      {"empty lists all", QString(), {1, 2, 3}},
      {"spaces and tabs only list all", QStringLiteral(" \t "), {1, 2, 3}},
      {"a name, without regard to case", QStringLiteral("tokyo"), {1}},
      {"only the country matches", QStringLiteral(" germ "), {3}},
      {"a line break is not trimmed", QStringLiteral("osaka\n"), {}},
      {"nothing", QStringLiteral("zz"), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> sids;
    for (const auto& s : astrillFilteredServers(all, c.query)) sids.push_back(s.sid);
    EXPECT_EQ(sids, c.sids) << c.name;
  }
}

TEST(AstrillSignIn, ButtonNeedsAUserAndAPassword) {
  struct Case {
    const char* name;
    QString user, password;
    bool enabled;
  };
  const Case cases[] = {
      {"both", QStringLiteral("alice"), QStringLiteral("pw"), true},
      {"user of spaces only", QStringLiteral(" \t "), QStringLiteral("pw"), false},
      {"user ending in a line break", QStringLiteral("alice\n"), QStringLiteral("pw"), true},
      {"no password", QStringLiteral("alice"), QString(), false},
      {"password of spaces counts", QStringLiteral("alice"), QStringLiteral("  "), true},
  };
  for (const auto& c : cases) {
    FakeAstrill fake;
    AstrillSignInModel model(fake);
    model.setUsername(c.user);
    model.setPassword(c.password);
    EXPECT_EQ(model.canSignIn(), c.enabled) << c.name;
  }
}

TEST(AstrillSignIn, SignInListsTheChosenTransportAndSwitchesWithoutACall) {
  FakeAstrill fake;
  fake.udp = {astrillEntry(7, "Tokyo 10", "Japan"), astrillEntry(8, "Tokyo 2", "Japan")};
  fake.tcp = {};
  AstrillSignInModel model(fake);
  model.setUsername(QStringLiteral("alice\n"));
  model.setPassword(QStringLiteral("pa ss"));
  model.signIn();
  EXPECT_TRUE(model.busy());
  EXPECT_FALSE(model.signedIn());
  fake.releaseAll();
  ASSERT_TRUE(model.signedIn());
  EXPECT_EQ(*model.signedInUser(), QStringLiteral("alice"));
  EXPECT_TRUE(model.password().isEmpty());
  EXPECT_EQ(fake.signIns, (std::vector<std::pair<std::string, std::string>>{{"alice\n", "pa ss"}}));
  EXPECT_EQ(model.serversHeader(), QStringLiteral("WireGuard servers (2)"));
  model.setQuery(QStringLiteral("10"));
  EXPECT_EQ(model.serversHeader(), QStringLiteral("WireGuard servers (1 of 2)"));
  model.setQuery(QStringLiteral("x "));
  EXPECT_EQ(model.emptyText(), QStringLiteral("No servers match \u201cx \u201d"));

  model.setTransport(QStringLiteral("tcp"));
  EXPECT_TRUE(fake.pending.empty()) << "no network call";
  EXPECT_EQ(fake.transport, QStringLiteral("tcp")) << "the choice is kept";
  EXPECT_EQ(model.protocolName(), QStringLiteral("OpenWeb"));
  EXPECT_EQ(model.emptyText(), QStringLiteral("This account has no OpenWeb servers"));
  EXPECT_TRUE(model.serversFooter().startsWith(QStringLiteral("Adding a server saves an OpenWeb")));

  // A later screen starts with the kept choice; anything else reads as UDP.
  AstrillSignInModel again(fake);
  EXPECT_EQ(again.transport(), astrill::Transport::tcp);
  fake.transport = QStringLiteral("carrier pigeon");
  AstrillSignInModel odd(fake);
  EXPECT_EQ(odd.protocolName(), QStringLiteral("WireGuard"));
}

TEST(AstrillSignIn, RestoreShowsTheSignedInListAtOnceAndAFailureKeepsIt) {
  for (bool fails : {false, true}) {
    FakeAstrill fake;
    fake.stored = "alice";
    fake.udp = {astrillEntry(7, "Tokyo 10", "Japan")};
    if (fails) fake.failure = AstrillFailure{"Wrong password"};
    AstrillSignInModel model(fake);
    model.restore();
    EXPECT_TRUE(model.signedIn());
    EXPECT_TRUE(model.busy()) << "the loading row shows";
    EXPECT_FALSE(model.servers());
    fake.releaseAll();
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(model.signedIn());
    EXPECT_EQ(model.servers().has_value(), !fails);
    EXPECT_EQ(model.error().value_or(QString()), fails ? QStringLiteral("Wrong password") : QString());
  }
}

TEST(AstrillSignIn, AddMarksItsRowAndAFailureClearsTheConfirmation) {
  FakeAstrill fake;
  fake.stored = "alice";
  fake.udp = {astrillEntry(7, "Tokyo 10", "Japan"), astrillEntry(8, "Tokyo 2", "Japan")};
  AstrillSignInModel model(fake);
  model.restore();
  fake.releaseAll();
  model.addServer(8);
  EXPECT_EQ(model.addingSID(), 8);
  EXPECT_TRUE(model.busy());
  fake.releaseAll();
  EXPECT_EQ(model.addedServerName(), QStringLiteral("Tokyo 2"));
  EXPECT_FALSE(model.addingSID());
  fake.failure = AstrillFailure{"The server refused the sign-in"};
  model.addServer(7);
  EXPECT_FALSE(model.addedServerName());
  fake.releaseAll();
  EXPECT_EQ(model.error(), QStringLiteral("The server refused the sign-in"));
  EXPECT_TRUE(model.servers());
  EXPECT_EQ(fake.added, std::vector<std::int64_t>{8});
}

TEST(AstrillSignIn, SignOutDuringAnAddStaysSignedOut) {
  FakeAstrill fake;
  fake.stored = "alice";
  fake.udp = {astrillEntry(7, "Tokyo 10", "Japan")};
  AstrillSignInModel model(fake);
  model.setUsername(QStringLiteral("alice"));
  model.restore();
  fake.releaseAll();
  model.addServer(7);
  model.signOut();
  fake.releaseAll();  // the add's answer arrives after the sign-out
  EXPECT_FALSE(model.signedIn());
  EXPECT_FALSE(model.busy());
  EXPECT_FALSE(model.servers());
  EXPECT_FALSE(model.addedServerName());
  EXPECT_EQ(model.username(), QStringLiteral("alice")) << "the user name keeps its text";
}

// ---- Subscription panels ---------------------------------------------------

class FakePanel final : public PanelAccountService, public HeldAnswers {
 public:
  struct Call {
    std::string panel, email, password;
    QString name;
  };
  std::vector<Call> calls;
  std::optional<providers::PanelError> failure;

  void signInAndImport(std::string panelURL, std::string email, std::string password, QString name,
                       Reply reply) override {
    calls.push_back({panelURL, email, password, name});
    pending.push_back([this, reply] {
      if (failure) return reply(*failure);
      reply(providers::Done{});
    });
  }
};

providers::Provider panelProvider(std::string id = "v2board") {
  providers::Provider p;
  p.id = std::move(id);
  p.name = "V2Board / Xboard";
  return p;
}

void fill(PanelSignInModel& model, const QString& address, const QString& email, const QString& password) {
  model.setPanelAddress(address);
  model.setEmail(email);
  model.setPassword(password);
}

class PanelSignIn : public ::testing::Test {
 protected:
  FakePanel fake;
  PanelSignInModel model{panelProvider(), fake};
  QSignalSpy dismissed{&model, &PanelSignInModel::dismissRequested};
};

TEST_F(PanelSignIn, CanSubmit) {
  struct Case {
    const char* name;
    QString address, email, password;
    bool enabled;
  };
  const QString pw = QStringLiteral("secret12");
  const Case cases[] = {
      {"bare host", QStringLiteral("panel.example.com"), QStringLiteral("a@example.com"), pw, true},
      {"capital scheme, spaces, path and query", QStringLiteral("  HTTPS://panel.example.com:8443/x?y=1 "),
       QStringLiteral("a@example.com"), pw, true},
      {"http refused", QStringLiteral("http://panel.example.com"), QStringLiteral("a@example.com"), pw, false},
      {"spaces only", QStringLiteral("   "), QStringLiteral("a@example.com"), pw, false},
      {"scheme without host", QStringLiteral("https://"), QStringLiteral("a@example.com"), pw, false},
      {"e-mail of spaces", QStringLiteral("panel.example.com"), QStringLiteral(" \t"), pw, false},
      {"password of spaces counts", QStringLiteral("panel.example.com"), QStringLiteral("a@example.com"),
       QStringLiteral("  "), true},
      {"no password", QStringLiteral("panel.example.com"), QStringLiteral("a@example.com"), QString(), false},
  };
  for (const auto& c : cases) {
    FakePanel panel;
    PanelSignInModel form(panelProvider(), panel);
    fill(form, c.address, c.email, c.password);
    EXPECT_EQ(form.canSubmit(), c.enabled) << c.name;
  }
}

TEST_F(PanelSignIn, SendsTrimmedEmailExactPasswordAndImportsUnderTheHost) {
  fill(model, QStringLiteral(" HTTPS://Panel.Example.com:8443/login?x=1 "), QStringLiteral("  a@example.com\t"),
       QStringLiteral(" pass word "));
  model.signIn();
  EXPECT_TRUE(model.busy());
  ASSERT_EQ(fake.calls.size(), 1u);
  // Only the scheme, host and port are kept (as typed: their case does not matter).
  EXPECT_EQ(QString::fromStdString(fake.calls[0].panel).toLower(), QStringLiteral("https://panel.example.com:8443"));
  EXPECT_EQ(fake.calls[0].email, "a@example.com");
  EXPECT_EQ(fake.calls[0].password, " pass word ");
  EXPECT_EQ(fake.calls[0].name, QStringLiteral("panel.example.com"));
  fake.release();
  EXPECT_FALSE(model.busy());
  EXPECT_TRUE(model.password().isEmpty());
  EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(PanelSignIn, FailuresKeepTheFields) {
  fill(model, QStringLiteral("panel.example.com"), QStringLiteral("a@example.com"), QStringLiteral("secret12"));
  fake.failure = providers::PanelError{providers::PanelError::Code::invalidCredentials};
  model.signIn();
  fake.release();
  EXPECT_EQ(model.error(), QStringLiteral("That email and password didn't match an account on this panel."));
  EXPECT_EQ(model.password(), QStringLiteral("secret12"));
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(dismissed.count(), 0);
  fake.failure.reset();
  model.signIn();
  EXPECT_FALSE(model.error()) << "cleared when the next attempt starts";
  fake.release();

  // Nothing is sent for another panel kind or an address that does not normalise.
  PanelSignInModel other(panelProvider("sspanel"), fake);
  other.setPanelAddress(QStringLiteral("panel.example.com"));
  other.signIn();
  EXPECT_EQ(other.error(), QStringLiteral("This panel type isn't supported yet."));
  PanelSignInModel insecure(panelProvider(), fake);
  insecure.setPanelAddress(QStringLiteral("http://panel.example.com"));
  insecure.signIn();
  EXPECT_EQ(insecure.error(), QStringLiteral("That doesn't look like a panel address. It should start with https://"));
  EXPECT_EQ(fake.calls.size(), 2u);
}

// The shipped file configures every vendor with an https base and no keys.
TEST(PackagedProviders, EveryVendorIsConfigured) {
  auto config = providers::ProviderConfiguration::fromFile(VINDLE_PACKAGED_PROVIDERS_CONFIG);
  for (const auto& base : {config.mullvadBaseURL, config.ivpnBaseURL, config.airvpnBaseURL}) {
    ASSERT_TRUE(base);
    EXPECT_EQ(base->rfind("https://", 0), 0u) << *base;
  }
  EXPECT_TRUE(config.trustedKeys.empty());
  EXPECT_FALSE(config.directoryURL);
}

}  // namespace
}  // namespace vindle::app
