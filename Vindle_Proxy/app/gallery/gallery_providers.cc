// The gallery's pages of the provider screens: the directory (and a search),
// a provider's setup page and the sign-in screens signed out, signing in,
// failed and signed in (the Mullvad one at the device limit too). Sample
// numbers and passwords are made up and never a real account.

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <deque>
#include <functional>

#include "app/gallery/gallery_pictures.h"
#include "app/providers/provider_logo.h"
#include "app/providers/provider_directory_page.h"
#include "app/providers/provider_detail_page.h"
#include "app/providers/provider_sign_in_page.h"
#include "app/providers/mullvad_sign_in_page.h"
#include "app/providers/airvpn_sign_in_page.h"
#include "app/providers/ivpn_sign_in_page.h"
#include "app/providers/astrill_sign_in_page.h"
#include "app/providers/panel_sign_in_page.h"

namespace vindle::app {

namespace {

bool write(QWidget& page, const QDir& out, const QString& name, int* rendered) {
  return writePagePicture(page, QSize(560, 760), out, name, rendered);
}

// A fake service's answers: given at once, or with `hold` kept back until
// released.
class HeldAnswers {
 public:
  bool hold = false;
  std::deque<std::function<void()>> pending;

  // Gives the first answer kept back and drops the rest.
  void releaseFirst() {
    pending.front()();
    pending.clear();
  }

 protected:
  template <class F>
  void answer(F f) {
    if (hold) pending.push_back(f);
    else f();
  }
};

// Answers as soon as the test lets it; `hold` keeps the next answers back.
class GalleryMullvad final : public MullvadAccountService, public HeldAnswers {
 public:
  std::optional<std::string> stored;
  providers::MullvadOutcome<providers::MullvadSignInResult> signInResult = providers::MullvadError{};
  providers::MullvadRelayList relays;

  std::optional<std::string> storedAccountNumber() override { return stored; }
  void signIn(std::string, Reply<providers::MullvadSignInResult> reply) override {
    answer([this, reply] {
      if (signInResult && std::holds_alternative<providers::MullvadSignedIn>(signInResult.value()))
        stored = "1234567890123456";
      reply(signInResult);
    });
  }
  void account(Reply<providers::MullvadAccount> reply) override {
    answer([reply] {
      providers::MullvadAccount account;
      account.expiry = Date::fromUnixSeconds(1830000000);
      reply(account);
    });
  }
  void removeDevice(std::string, Reply<providers::Done> reply) override {
    answer([reply] { reply(providers::Done{}); });
  }
  void relayList(Reply<providers::MullvadRelayList> reply) override {
    answer([this, reply] { reply(relays); });
  }
  void makeServer(providers::MullvadRelay relay, providers::MullvadRelayList list, Reply<ProxyServer> reply) override {
    answer([relay, list, reply] {
      ProxyServer server;
      server.name = list.displayName(relay);
      reply(server);
    });
  }
  void signOut(std::function<void()> done) override {
    answer([this, done] {
      stored.reset();
      done();
    });
  }

};

providers::MullvadRelayList sampleRelays() {
  providers::MullvadRelayList list;
  list.locations["se-got"] = {"se-got", "Sweden", "Gothenburg"};
  list.locations["de-fra"] = {"de-fra", "Germany", "Frankfurt"};
  list.locations["nl-ams"] = {"nl-ams", "Netherlands", "Amsterdam"};
  const char* hosts[][2] = {{"se-got-wg-001", "se-got"}, {"se-got-wg-002", "se-got"}, {"de-fra-wg-101", "de-fra"},
                            {"de-fra-wg-102", "de-fra"}, {"nl-ams-wg-201", "nl-ams"}};
  for (const auto& h : hosts) {
    providers::MullvadRelay relay;
    relay.hostname = h[0];
    relay.location = h[1];
    list.relays.push_back(relay);
  }
  return list;
}

// AirVPN answers at once unless held.
class GalleryAirVPN final : public AirVPNAccountService, public HeldAnswers {
 public:
  std::optional<providers::AirVPNCredentials> stored;
  bool fail = false;

  std::optional<providers::AirVPNCredentials> storedCredentials() override { return stored; }
  void signIn(std::string, Reply<std::vector<providers::AirVPNDevice>> reply) override {
    answer([this, reply] {
      if (fail) return reply(providers::AirVPNError{providers::AirVPNError::Code::invalidAPIKey});
      reply(std::vector<providers::AirVPNDevice>{{"1", "Default"}, {"2", "Laptop"}});
    });
  }
  void devices(Reply<std::vector<providers::AirVPNDevice>> reply) override {
    answer([reply] { reply(std::vector<providers::AirVPNDevice>{{"1", "Default"}, {"2", "Laptop"}}); });
  }
  void status(Reply<providers::AirVPNStatus> reply) override {
    answer([reply] {
      providers::AirVPNStatus status;
      auto server = [](const char* name, const char* country, const char* code, const char* city, int load) {
        providers::AirVPNServer s;
        s.publicName = name;
        s.countryName = country;
        s.countryCode = code;
        s.location = city;
        s.load = load;
        s.users = load * 3;
        s.health = "ok";
        return s;
      };
      status.servers = {server("Alchiba", "Netherlands", "nl", "Amsterdam", 21),
                        server("Castor", "Germany", "DE", "Frankfurt", 44),
                        server("Pollux", "Germany", "de", "Berlin", 12)};
      status.countries = {{"Germany", "de", "pollux", 28}, {"Netherlands", "nl", std::nullopt, 21}};
      reply(status);
    });
  }
  void addServer(providers::AirVPNServer server, std::string, providers::AirVPNPort, Reply<ProxyServer> reply) override {
    answer([server, reply] {
      ProxyServer s;
      s.name = "AirVPN \u00b7 " + server.publicName + " (" + server.countryName + ")";
      reply(s);
    });
  }
  void signOut(std::function<void()> done) override { done(); }

};

// IVPN answers sign-ins from a script.
class GalleryIVPN final : public IVPNAccountService {
 public:
  std::optional<std::string> stored;
  std::deque<providers::IVPNOutcome<providers::IVPNSignInResult>> script;

  std::optional<std::string> storedAccountID() override { return stored; }
  void signIn(providers::IVPNSignInRequest, Reply<providers::IVPNSignInResult> reply) override {
    auto next = script.front();
    script.pop_front();
    reply(next);
  }
  void serverList(Reply<providers::IVPNServerList> reply) override {
    providers::IVPNServerList list;
    providers::IVPNGateway se{"se.gw", "SE", "Sweden", "Stockholm", {}};
    se.hosts = {{"se-st1.wg.example", "198.51.100.1", "", "", 37.9, std::nullopt},
                {"se-st2.wg.example", "198.51.100.2", "", "", 12, std::nullopt}};
    providers::IVPNGateway ch{"ch.gw", "CH", "Switzerland", "Zurich", {}};
    ch.hosts = {{"ch-zh1.wg.example", "198.51.100.3", "", "", 54, std::nullopt}};
    list.gateways = {se, ch};
    list.antiTrackerDNS["default"] = "10.0.254.2";
    reply(list);
  }
  void makeServer(providers::IVPNHost host, providers::IVPNGateway gateway, providers::IVPNServerList,
                  std::optional<std::string>, Reply<ProxyServer> reply) override {
    ProxyServer s;
    s.name = gateway.hostLabel(host);
    reply(s);
  }
  void signOut(std::function<void()> done) override { done(); }
};

// Astrill answers at once unless held; `fail` makes the next answer a failure.
class GalleryAstrill final : public AstrillAccountService, public HeldAnswers {
 public:
  bool fail = false;
  std::optional<std::string> stored;
  QString transport = QStringLiteral("udp");

  std::optional<std::string> storedUsername() override { return stored; }
  void restoreSession(Reply<bool> reply) override {
    answer([reply] { reply(true); });
  }
  void signIn(std::string username, std::string, Reply<providers::Done> reply) override {
    answer([this, username, reply] {
      if (fail) return reply(AstrillFailure{"Wrong password"});
      stored = username;
      reply(providers::Done{});
    });
  }
  std::vector<astrill::ProvisioningServer> servers(astrill::Transport chosen) override {
    auto entry = [](std::int64_t sid, const char* name, const char* country) {
      astrill::ProvisioningServer s;
      s.sid = sid;
      s.name = name;
      s.country = country;
      return s;
    };
    if (chosen == astrill::Transport::tcp) return {entry(21, "Web Tokyo", "Japan"), entry(22, "Web London", "United Kingdom")};
    return {entry(7, "Tokyo 10", "Japan"), entry(8, "Tokyo 2", "Japan"), entry(9, "Frankfurt 3", "Germany"),
            entry(10, "Los Angeles 1", "United States")};
  }
  void addServer(astrill::ProvisioningServer entry, Reply<ProxyServer> reply) override {
    answer([entry, reply] {
      ProxyServer s;
      s.name = entry.name;
      reply(s);
    });
  }
  void signOut(std::function<void()> done) override { done(); }
  QString storedTransport() override { return transport; }
  void storeTransport(const QString& raw) override { transport = raw; }

};

// A panel that holds its answer.
class GalleryPanel final : public PanelAccountService {
 public:
  std::deque<Reply> pending;
  void signInAndImport(std::string, std::string, std::string, QString, Reply reply) override {
    pending.push_back(reply);
  }
};

// A made-up captcha picture.
std::string captchaPicture() {
  QImage image(180, 56, QImage::Format_ARGB32);
  image.fill(QColor(236, 236, 240));
  QPainter painter(&image);
  painter.setPen(QPen(QColor(120, 120, 140), 2));
  painter.drawLine(0, 40, 180, 12);
  QFont font = painter.font();
  font.setPixelSize(30);
  font.setItalic(true);
  painter.setFont(font);
  painter.setPen(QColor(40, 40, 70));
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("x7Kq2"));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}


// A sign-in page that says its provider is not set up in this build.
template <class Service, class Model, class Page>
bool writeNotConfigured(const QString& provider, const QDir& out, const QString& suffix, int* rendered) {
  Service service;
  Model model(service);
  Page page(model, false);
  return write(page, out, provider + QStringLiteral("-not-configured") + suffix, rendered);
}

// A sign-in page signed out, signing in (the answer held back) and failed:
// `fill` types the credentials, `failAnswer` makes the held answer a failure.
template <class Model>
bool writeFailedSignIn(QWidget& page, Model& model, HeldAnswers& service, const QString& provider,
                       const std::function<void()>& fill, const std::function<void()>& failAnswer, const QDir& out,
                       const QString& suffix, int* rendered) {
  bool ok = write(page, out, provider + QStringLiteral("-signed-out") + suffix, rendered);
  fill();
  service.hold = true;
  model.signIn();
  ok &= write(page, out, provider + QStringLiteral("-signing-in") + suffix, rendered);
  service.hold = false;
  failAnswer();
  service.releaseFirst();
  ok &= write(page, out, provider + QStringLiteral("-error") + suffix, rendered);
  return ok;
}

}  // namespace

bool renderProviderScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  const auto& builtIn = providers::ProviderDirectory::builtIn().providers;
  {
    ProviderDirectoryPage page(builtIn, [](const providers::Provider&) {});
    ok &= write(page, out, QStringLiteral("providers-directory") + suffix, rendered);
    page.setQuery(QStringLiteral("vpn"));
    ok &= write(page, out, QStringLiteral("providers-directory-search") + suffix, rendered);
  }
  for (const auto& provider : builtIn) {
    if (provider.id != "mullvad") continue;
    ProviderDetailPage page(provider, [](const QString&) { return true; }, [](const QString&) {});
    ok &= write(page, out, QStringLiteral("providers-detail-mullvad") + suffix, rendered);
  }
  ok &= writeNotConfigured<GalleryMullvad, MullvadSignInModel, MullvadSignInPage>(QStringLiteral("mullvad"), out,
                                                                                 suffix, rendered);
  {
    GalleryMullvad service;
    service.relays = sampleRelays();
    MullvadSignInModel model(service);
    MullvadSignInPage page(model, true);
    ok &= writeFailedSignIn(
        page, model, service, QStringLiteral("mullvad"),
        [&] { model.setAccountNumber(QStringLiteral("0000 0000 0000 0000")); },
        [&] { service.signInResult = providers::MullvadError{providers::MullvadError::Code::invalidAccount}; }, out,
        suffix, rendered);

    providers::MullvadDeviceLimit limit;
    for (int i = 1; i <= 5; ++i) {
      limit.devices.push_back({"d" + std::to_string(i), i == 3 ? "" : "Device " + std::to_string(i), "",
                               "10.64.0." + std::to_string(i)});
    }
    service.signInResult = providers::MullvadSignInResult{limit};
    model.signIn();
    ok &= write(page, out, QStringLiteral("mullvad-device-limit") + suffix, rendered);
  }
  {
    GalleryMullvad service;
    service.relays = sampleRelays();
    service.stored = "1234567890123456";
    MullvadSignInModel model(service);
    MullvadSignInPage page(model, true);
    model.restore();
    model.addServer(QStringLiteral("de-fra-wg-101"));
    ok &= write(page, out, QStringLiteral("mullvad-signed-in") + suffix, rendered);
    model.setQuery(QStringLiteral("got"));
    ok &= write(page, out, QStringLiteral("mullvad-signed-in-search") + suffix, rendered);
  }
  ok &= writeNotConfigured<GalleryAirVPN, AirVPNSignInModel, AirVPNSignInPage>(QStringLiteral("airvpn"), out, suffix,
                                                                              rendered);
  {
    GalleryAirVPN service;
    AirVPNSignInModel model(service);
    AirVPNSignInPage page(model, true);
    ok &= writeFailedSignIn(
        page, model, service, QStringLiteral("airvpn"), [&] { model.setAPIKey(QStringLiteral("not-a-real-key")); },
        [&] { service.fail = true; }, out, suffix, rendered);
  }
  {
    GalleryAirVPN service;
    service.stored = providers::AirVPNCredentials{"not-a-real-key", "Laptop", 47107};
    AirVPNSignInModel model(service);
    AirVPNSignInPage page(model, true);
    model.restore();
    ok &= write(page, out, QStringLiteral("airvpn-signed-in") + suffix, rendered);
  }
  {
    GalleryIVPN service;
    providers::IVPNCredentials credentials;
    credentials.accountID = "i-0000-0000-0000";
    service.script = {providers::IVPNSignInResult{providers::IVPNCaptcha{"c1", captchaPicture()}},
                      providers::IVPNSignInResult{providers::IVPNTwoFactor{}},
                      providers::IVPNError{providers::IVPNError::Code::accountExpired},
                      providers::IVPNSignInResult{providers::IVPNSignedIn{credentials}}};
    IVPNSignInModel model(service);
    IVPNSignInPage page(model, true);
    ok &= write(page, out, QStringLiteral("ivpn-signed-out") + suffix, rendered);
    model.setAccountID(QStringLiteral("i-0000-0000-0000"));
    model.signIn();
    model.setCaptchaAnswer(QStringLiteral("x7Kq2"));
    ok &= write(page, out, QStringLiteral("ivpn-captcha") + suffix, rendered);
    model.continueCaptcha();
    model.setCode(QStringLiteral("000000"));
    ok &= write(page, out, QStringLiteral("ivpn-two-factor") + suffix, rendered);
    model.continueTwoFactor();
    ok &= write(page, out, QStringLiteral("ivpn-error") + suffix, rendered);
    model.signIn();
    model.addServer(QStringLiteral("se.gw"), QStringLiteral("se-st1.wg.example"));
    ok &= write(page, out, QStringLiteral("ivpn-signed-in") + suffix, rendered);
  }
  ok &= writeNotConfigured<GalleryIVPN, IVPNSignInModel, IVPNSignInPage>(QStringLiteral("ivpn"), out, suffix, rendered);
  for (const auto& provider : builtIn) {
    if (provider.id != "astrill" && provider.id != "v2board") continue;
    ProviderDetailPage page(provider, [](const QString&) { return true; }, [](const QString&) {});
    ok &= write(page, out, QStringLiteral("providers-detail-") + QString::fromStdString(provider.id) + suffix, rendered);
  }
  ok &= writeNotConfigured<GalleryAstrill, AstrillSignInModel, AstrillSignInPage>(QStringLiteral("astrill"), out,
                                                                                 suffix, rendered);
  {
    GalleryAstrill service;
    AstrillSignInModel model(service);
    AstrillSignInPage page(model, true);
    ok &= writeFailedSignIn(
        page, model, service, QStringLiteral("astrill"),
        [&] {
          model.setUsername(QStringLiteral("someone@example.com"));
          model.setPassword(QStringLiteral("not-a-password"));
        },
        [&] { service.fail = true; }, out, suffix, rendered);
  }
  {
    GalleryAstrill service;
    service.stored = "someone@example.com";
    AstrillSignInModel model(service);
    AstrillSignInPage page(model, true);
    model.restore();
    model.addServer(8);
    service.hold = true;
    model.addServer(9);
    ok &= write(page, out, QStringLiteral("astrill-signed-in") + suffix, rendered);
    service.releaseFirst();
    service.hold = false;
    model.setTransport(QStringLiteral("tcp"));
    model.setQuery(QStringLiteral("tokyo"));
    ok &= write(page, out, QStringLiteral("astrill-signed-in-tcp-search") + suffix, rendered);
  }
  for (const auto& provider : builtIn) {
    if (provider.id != "v2board") continue;
    GalleryPanel service;
    PanelSignInModel model(provider, service);
    PanelSignInPage page(model, [] {});
    ok &= write(page, out, QStringLiteral("panel-signed-out") + suffix, rendered);
    model.setPanelAddress(QStringLiteral("panel.example.com"));
    model.setEmail(QStringLiteral("someone@example.com"));
    model.setPassword(QStringLiteral("not-a-password"));
    ok &= write(page, out, QStringLiteral("panel-filled") + suffix, rendered);
    model.signIn();
    ok &= write(page, out, QStringLiteral("panel-signing-in") + suffix, rendered);
    service.pending.front()(providers::PanelError{providers::PanelError::Code::invalidCredentials});
    ok &= write(page, out, QStringLiteral("panel-error") + suffix, rendered);
  }
  return ok;
}

}  // namespace vindle::app
