#include "app_models/providers/provider_screens_model.h"

#include "app_models/providers/provider_texts.h"
#include "app_models/providers/provider_words.h"

#include "app_models/shell/assign_changed.h"
#include "app_models/shell/current_reply.h"

#include <QCollator>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "providers/connect_link.h"

namespace vindle::app {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

bool contains(const std::string& haystack, const QString& needle) {
  return q(haystack).contains(needle, Qt::CaseInsensitive);
}

// The user-perceived characters of a text.
std::vector<QString> graphemes(const QString& text) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end > start) out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

char32_t firstScalar(const QString& character) {
  const auto scalars = character.toUcs4();
  return scalars.isEmpty() ? 0 : scalars.front();
}

// Numeric_Type Decimal, Digit or Numeric: the characters of the Unicode
// number categories.
bool isNumeric(const QString& character) {
  switch (QChar::category(firstScalar(character))) {
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return false;
  }
}

bool isLetterOrNumeric(const QString& character) {
  return isNumeric(character) || QChar::isLetter(firstScalar(character));
}

bool lessByName(const QCollator& collator, const std::string& a, const std::string& b) {
  return collator.compare(q(a), q(b)) < 0;
}

QString lower(const std::string& text) { return q(text).toLower(); }

// Whether a vendor's answer succeeded; a failure leaves its text in `error`.
template <class Outcome>
bool succeeded(const Outcome& result, std::optional<QString>& error) {
  if (!result) error = outcomeText(result);
  return static_cast<bool>(result);
}

// The answer to a request for one of the vendor's lists: kept in `into` when
// it succeeded (else its text in `error`), then `then`. Dropped like any
// answer once the screen closed or signed out.
template <class Model, class Value>
auto keptReply(Model* model, const std::uint64_t& generation, std::optional<Value>& into,
               std::optional<QString>& error, std::function<void()> then) {
  return currentReply(model, generation, [&into, &error, then = std::move(then)](auto result) {
    if (succeeded(result, error)) into = result.value();
    then();
  });
}

}  // namespace

QString maskedAccountNumber(const QString& text, bool grouping) {
  std::vector<QString> characters = graphemes(text);
  if (grouping) {
    std::vector<QString> grouped;
    int kept = 0;
    for (const QString& c : characters) {
      if (!isNumeric(c)) continue;
      if (kept > 0 && kept % 4 == 0) grouped.push_back(QStringLiteral(" "));
      grouped.push_back(c);
      ++kept;
    }
    characters = std::move(grouped);
  }
  const auto counted = std::count_if(characters.begin(), characters.end(), isLetterOrNumeric);
  QString out;
  qsizetype number = 0;
  for (const QString& c : characters) {
    if (isLetterOrNumeric(c) && ++number <= counted - 4) {
      out += QChar(0x2022);
    } else {
      out += c;
    }
  }
  return out;
}

QString trimmedHorizontally(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// ---- Provider directory ----------------------------------------------------

std::vector<providers::Provider> matchingProviders(const std::vector<providers::Provider>& all, const QString& query) {
  const QString needle = trimmedHorizontally(query);
  if (needle.isEmpty()) return all;
  std::vector<providers::Provider> out;
  for (const auto& p : all) {
    if (contains(p.name, needle) || providerWords(p).summary.contains(needle, Qt::CaseInsensitive)) out.push_back(p);
  }
  return out;
}

ProviderDirectoryListing providerDirectoryListing(const std::vector<providers::Provider>& all, const QString& query) {
  struct Kind {
    providers::ProviderKind kind;
    const char* header;
    const char* footer;
  };
  static const Kind kinds[] = {
      {providers::ProviderKind::panel, "Subscription panels",
       "Your provider gives you a link. Vindle Proxy fetches the server list from it and keeps it up to date."},
      {providers::ProviderKind::wireguardVendor, "VPN services",
       "These issue a WireGuard configuration file from their website. Download it, then open it with Vindle Proxy."},
      {providers::ProviderKind::manual, "Anything else", ""},
  };
  ProviderDirectoryListing listing;
  const auto matching = matchingProviders(all, query);
  if (matching.empty()) {
    listing.emptyText = QObject::tr("No providers match \u201c%1\u201d").arg(query);
    return listing;
  }
  for (const auto& k : kinds) {
    ProviderDirectorySection section{k.kind, QString::fromUtf8(k.header), QString::fromUtf8(k.footer), {}};
    for (const auto& p : matching) {
      if (p.kind == k.kind) section.providers.push_back(p);
    }
    if (!section.providers.empty()) listing.sections.push_back(std::move(section));
  }
  return listing;
}

QString providerAccessibleLabel(const providers::Provider& provider) {
  const QString summary = providerWords(provider).summary;
  return providers::supportsOneTap(provider) ? QObject::tr("%1. One tap setup. %2").arg(q(provider.name), summary)
                                             : QObject::tr("%1. %2").arg(q(provider.name), summary);
}

QString providerSignInDestination(const providers::Provider& provider) {
  static const std::map<std::string, QString> screens = {
      {"mullvad", QStringLiteral("mullvadSignIn")}, {"ivpn", QStringLiteral("ivpnSignIn")},
      {"airvpn", QStringLiteral("airvpnSignIn")},   {"astrill", QStringLiteral("astrillSignIn")},
      {"v2board", QStringLiteral("panelSignIn")},
  };
  auto it = screens.find(provider.id);
  return it == screens.end() ? QString() : it->second;
}

// ---- Provider detail -------------------------------------------------------

ProviderDetail providerDetail(const providers::Provider& provider, const std::function<bool(const QString&)>& has) {
  ProviderDetail detail;
  const QString name = q(provider.name);
  detail.oneTap = providers::supportsOneTap(provider);
  if (auto url = providers::connectLinkURL(provider)) detail.link = q(*url);
  if (detail.oneTap) {
    detail.linkTitle = QObject::tr("Connect with %1").arg(name);
    detail.linkSubtitle = QObject::tr("Sign in there and they send the setup straight back");
    detail.linkFooter = QObject::tr(
        "You will come back to Vindle Proxy automatically. Nothing is imported until you confirm it.");
  } else {
    QString host = detail.link ? QUrl(*detail.link).host() : QString();
    detail.linkTitle = QObject::tr("Open %1").arg(host.isEmpty() ? name : host);
    detail.linkSubtitle = QObject::tr("Opens in your browser");
  }
  int n = 0;
  for (const QString& line : providerWords(provider).steps) {
    detail.steps.push_back(QObject::tr("Step %1. %2").arg(++n).arg(line));
  }
  const QString signIn = providerSignInDestination(provider);
  if (!signIn.isEmpty() && has(signIn)) {
    ProviderActionRow row{signIn, {}, {}, QStringLiteral("person.badge.key.fill")};
    if (provider.id == "v2board") {
      row.title = QObject::tr("Sign in to your panel account");
      row.subtitle = QObject::tr("Fetches your subscription for you");
    } else if (provider.id == "airvpn") {
      row.title = QObject::tr("Sign in with your API key");
      row.subtitle = QObject::tr("Sign in with an API key, or import an AirVPN WireGuard .conf.");
    } else if (provider.id == "astrill") {
      row.title = QObject::tr("Sign in with your Astrill account");
      row.subtitle = QObject::tr("Sign in and pick UDP (WireGuard) or TCP (OpenWeb), or import a WireGuard config.");
    } else {
      row.title = provider.id == "ivpn" ? QObject::tr("Sign in with your account ID")
                                        : QObject::tr("Sign in with your account number");
      row.subtitle = QObject::tr("Generates a key on this device; %1 never sees it").arg(name);
    }
    detail.actions.push_back(row);
  }
  const QString import = QStringLiteral("profileImport");
  if (has(import)) {
    ProviderActionRow row{import, {}, {}, QStringLiteral("arrow.down.circle.fill")};
    switch (provider.kind) {
      case providers::ProviderKind::panel:
        row.title = QObject::tr("Enter subscription link");
        row.subtitle = QObject::tr("Paste the link you copied");
        break;
      case providers::ProviderKind::wireguardVendor:
        row.title = QObject::tr("Import the config file");
        row.subtitle = QObject::tr("Choose the .conf file you downloaded, or paste its contents");
        break;
      case providers::ProviderKind::manual:
        row.title = QObject::tr("Enter subscription link");
        row.subtitle = QObject::tr("Paste a link, a config, or scan a QR code");
        break;
    }
    detail.actions.push_back(row);
  }
  return detail;
}

// ---- AirVPN ----------------------------------------------------------------

std::vector<AirVPNServerGroup> airVPNServerGroups(const providers::AirVPNStatus& status, const QString& query) {
  const QString needle = trimmedHorizontally(query);
  const auto healthy = status.healthyServers();
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);

  std::map<QString, providers::AirVPNCountry> statusCountries;
  for (const auto& c : status.countries) statusCountries.emplace(lower(c.code), c);

  std::vector<providers::AirVPNCountry> candidates;
  std::set<QString> seen;
  for (const auto& c : status.countries) {
    if (seen.insert(lower(c.code)).second) candidates.push_back(c);
  }
  for (const auto& s : healthy) {
    const QString code = lower(s.countryCode);
    if (seen.insert(code).second) candidates.push_back({s.countryName, code.toStdString(), std::nullopt, 0});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const auto& a, const auto& b) { return lessByName(collator, a.name, b.name); });

  std::vector<AirVPNServerGroup> groups;
  for (const auto& candidate : candidates) {
    const QString code = lower(candidate.code);
    std::vector<providers::AirVPNServer> servers;
    for (const auto& s : healthy) {
      if (lower(s.countryCode) != code) continue;
      if (!needle.isEmpty() && !contains(s.publicName, needle) && !contains(s.countryName, needle) &&
          !contains(s.location, needle)) {
        continue;
      }
      servers.push_back(s);
    }
    if (servers.empty()) continue;
    std::stable_sort(servers.begin(), servers.end(),
                     [&](const auto& a, const auto& b) { return lessByName(collator, a.publicName, b.publicName); });
    auto known = statusCountries.find(code);
    groups.push_back({known != statusCountries.end() ? known->second : candidate, std::move(servers)});
  }
  return groups;
}

providers::AirVPNPort restoredAirVPNPort(providers::AirVPNPort current, std::optional<std::int64_t> stored) {
  if (!stored) return current;
  return providers::airVPNPort(*stored).value_or(current);
}

void VendorSignInModel::setQuery(const QString& text) { assignAndNotify(this, query_, text); }

QString VendorSignInModel::noMatchText() const { return tr("No servers match \u201c%1\u201d").arg(query_); }

void VendorSignInModel::startRequest() {
  busy_ = true;
  error_.reset();
  emit changed();
}

void VendorSignInModel::finish() {
  busy_ = false;
  emit changed();
}

template <class Outcome>
std::function<void(Outcome)> VendorSignInModel::addedServerReply() {
  return currentReply(this, generation_, [this](Outcome result) {
    if (succeeded(result, error_)) addedServerName_ = q(result.value().name);
    finish();
  });
}

template <class Service, class Forget>
void VendorSignInModel::signOutAndWait(Service& service, Forget forget) {
  ++generation_;
  busy_ = true;
  emit changed();
  service.signOut(currentReply(this, generation_, [this, forget = std::move(forget)] {
    error_.reset();
    addedServerName_.reset();
    forget();
    finish();
  }));
}

template <class Service, class Forget>
void VendorSignInModel::signOutAtOnce(Service& service, Forget forget) {
  ++generation_;
  service.signOut([] {});
  error_.reset();
  addedServerName_.reset();
  forget();
  busy_ = false;  // answers to earlier calls are dropped, so nothing else would clear it
  emit changed();
}

AirVPNSignInModel::AirVPNSignInModel(AirVPNAccountService& service, QObject* parent)
    : VendorSignInModel(parent), service_(service) {}

void AirVPNSignInModel::restore() {
  auto stored = service_.storedCredentials();
  if (!stored) return;
  signedIn_ = true;
  selectedPort_ = restoredAirVPNPort(selectedPort_, stored->port);
  busy_ = true;
  emit changed();
  const auto deviceName = stored->deviceName;
  service_.devices(currentReply(this, generation_, [this, deviceName](
                                                providers::AirVPNOutcome<std::vector<providers::AirVPNDevice>> result) {
    if (succeeded(result, error_)) {
      devices_ = result.value();
      auto named = std::find_if(devices_.begin(), devices_.end(),
                                [&](const providers::AirVPNDevice& d) { return deviceName && d.name == *deviceName; });
      if (named != devices_.end()) selectedDeviceID_ = q(named->id);
      else selectedDeviceID_ = devices_.empty() ? QString() : q(devices_.front().id);
    }
    emit changed();
    loadStatus([this] { finish(); });
  }));
}

void AirVPNSignInModel::setAPIKey(const QString& text) { assignAndNotify(this, apiKey_, text); }

void AirVPNSignInModel::selectDevice(const QString& id) {
  selectedDeviceID_ = id;
  emit changed();
}

void AirVPNSignInModel::selectPort(providers::AirVPNPort port) {
  selectedPort_ = port;
  emit changed();
}

void AirVPNSignInModel::signIn() {
  startRequest();
  service_.signIn(apiKey_.toStdString(), currentReply(this, generation_, [this](
                                             providers::AirVPNOutcome<std::vector<providers::AirVPNDevice>> result) {
    if (!succeeded(result, error_)) {
      finish();
      return;
    }
    devices_ = result.value();
    selectedDeviceID_ = devices_.empty() ? QString() : q(devices_.front().id);
    signedIn_ = true;
    emit changed();
    loadStatus([this] { finish(); });
  }));
}

void AirVPNSignInModel::loadStatus(std::function<void()> then) {
  service_.status(keptReply(this, generation_, status_, error_, std::move(then)));
}

void AirVPNSignInModel::addServer(const providers::AirVPNServer& server) {
  auto device = selectedDevice();
  if (!device) return;
  startRequest();
  service_.addServer(server, device->name, selectedPort_, addedServerReply<providers::AirVPNOutcome<ProxyServer>>());
}

void AirVPNSignInModel::signOut() {
  signOutAtOnce(service_, [this] {
    signedIn_ = false;
    status_.reset();
    devices_.clear();
    selectedDeviceID_.clear();
    apiKey_.clear();
  });
}

std::optional<providers::AirVPNDevice> AirVPNSignInModel::selectedDevice() const {
  for (const auto& d : devices_) {
    if (q(d.id) == selectedDeviceID_) return d;
  }
  if (devices_.empty()) return std::nullopt;
  return devices_.front();
}

std::vector<AirVPNServerGroup> AirVPNSignInModel::serverGroups() const {
  return status_ ? airVPNServerGroups(*status_, query_) : std::vector<AirVPNServerGroup>{};
}

std::optional<providers::AirVPNServer> AirVPNSignInModel::bestServer(const AirVPNServerGroup& group) const {
  if (!status_) return std::nullopt;
  auto best = status_->bestServer(group.country);
  if (!best) return std::nullopt;
  for (const auto& s : group.servers) {
    if (s.publicName == best->publicName) return best;
  }
  return std::nullopt;
}

// ---- IVPN ------------------------------------------------------------------

std::optional<IVPNLocation> ivpnMatchingHosts(const providers::IVPNGateway& gateway, const QString& query) {
  IVPNLocation location{gateway, {}};
  if (query.isEmpty() || contains(gateway.city + ", " + gateway.country, query)) {
    location.hosts = gateway.hosts;
  } else {
    for (const auto& host : gateway.hosts) {
      if (contains(gateway.hostLabel(host), query) || contains(host.hostname, query)) location.hosts.push_back(host);
    }
  }
  if (location.hosts.empty()) return std::nullopt;
  return location;
}

QString ivpnLoadText(double load) {
  if (!std::isfinite(load) || load < 0 || load > 1e9) return QObject::tr("Load \u2013%");
  return QObject::tr("Load %1%").arg(static_cast<qint64>(load));
}

IVPNSignInModel::IVPNSignInModel(IVPNAccountService& service, QObject* parent) : VendorSignInModel(parent), service_(service) {}

void IVPNSignInModel::restore() {
  auto stored = service_.storedAccountID();
  if (!stored) return;
  signedInID_ = q(*stored);
  step_ = Step::servers;
  emit changed();
  loadServers([] {});
}

void IVPNSignInModel::setAccountID(const QString& text) { assignAndNotify(this, accountID_, text); }

void IVPNSignInModel::setCaptchaAnswer(const QString& text) { assignAndNotify(this, captchaAnswer_, text); }

void IVPNSignInModel::setCode(const QString& text) { assignAndNotify(this, code_, text); }

void IVPNSignInModel::setBlockTrackers(bool on) { assignAndNotify(this, blockTrackers_, on); }

bool IVPNSignInModel::canSignIn() const {
  return !busy_ && !providers::IVPNSession::normalizeAccountID(accountID_.toStdString()).empty();
}

void IVPNSignInModel::signIn() { send({accountID_.toStdString(), std::nullopt, std::nullopt, std::nullopt}); }

void IVPNSignInModel::continueCaptcha() {
  send({accountID_.toStdString(), captchaID_.toStdString(), captchaAnswer_.toStdString(), std::nullopt});
}

void IVPNSignInModel::continueTwoFactor() {
  send({accountID_.toStdString(), std::nullopt, std::nullopt, code_.toStdString()});
}

void IVPNSignInModel::send(providers::IVPNSignInRequest request) {
  startRequest();
  service_.signIn(std::move(request), currentReply(this, generation_, [this](
                                                           providers::IVPNOutcome<providers::IVPNSignInResult> result) {
    if (!succeeded(result, error_)) {
      step_ = Step::account;
      finish();
      return;
    }
    if (auto* signedIn = std::get_if<providers::IVPNSignedIn>(&result.value())) {
      signedInID_ = q(signedIn->credentials.accountID);
      step_ = Step::servers;
      emit changed();
      loadServers([this] { finish(); });
      return;
    }
    if (auto* captcha = std::get_if<providers::IVPNCaptcha>(&result.value())) {
      captchaAnswer_.clear();
      captchaID_ = q(captcha->captchaID);
      captchaBase64_ = q(captcha->captchaImage);
      step_ = Step::captcha;
    } else {
      code_.clear();
      step_ = Step::twoFactor;
    }
    finish();
  }));
}

void IVPNSignInModel::loadServers(std::function<void()> then) {
  busy_ = true;
  emit changed();
  service_.serverList(keptReply(this, generation_, list_, error_, [this, then] {
    busy_ = false;
    emit changed();
    then();
  }));
}

void IVPNSignInModel::addServer(const QString& gateway, const QString& hostname) {
  if (!list_) return;
  for (const auto& g : list_->gateways) {
    if (q(g.gateway) != gateway) continue;
    for (const auto& h : g.hosts) {
      if (q(h.hostname) != hostname) continue;
      busy_ = true;
      emit changed();
      std::optional<std::string> resolver;
      if (blockTrackers_) resolver = "default";
      service_.makeServer(h, g, *list_, resolver, addedServerReply<providers::IVPNOutcome<ProxyServer>>());
      return;
    }
  }
}

void IVPNSignInModel::signOut() {
  signOutAndWait(service_, [this] {
    signedInID_.reset();
    list_.reset();
    accountID_.clear();
    step_ = Step::account;
  });
}

QByteArray IVPNSignInModel::captchaImage() const {
  auto decoded = QByteArray::fromBase64Encoding(captchaBase64_.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || captchaBase64_.isEmpty()) return {};
  return *decoded;
}

std::optional<QString> IVPNSignInModel::maskedID() const {
  if (!signedInID_) return std::nullopt;
  return maskedAccountNumber(*signedInID_, false);
}

bool IVPNSignInModel::canBlockTrackers() const {
  return !busy_ && list_ && list_->antiTrackerDNS.count("default") > 0;
}

std::vector<IVPNLocation> IVPNSignInModel::locations() const {
  std::vector<IVPNLocation> out;
  if (!list_) return out;
  const QString needle = trimmedHorizontally(query_);
  for (const auto& g : list_->gateways) {
    if (auto location = ivpnMatchingHosts(g, needle)) out.push_back(std::move(*location));
  }
  return out;
}

// ---- Mullvad ---------------------------------------------------------------

MullvadSignInModel::MullvadSignInModel(MullvadAccountService& service, QObject* parent)
    : VendorSignInModel(parent), service_(service) {}

void MullvadSignInModel::restore() {
  auto stored = service_.storedAccountNumber();
  if (!stored) return;
  signedInNumber_ = q(*stored);
  busy_ = true;
  emit changed();
  service_.account(keptReply(this, generation_, account_, error_, [this] {
    emit changed();
    loadRelays([this] { finish(); });
  }));
}

void MullvadSignInModel::setAccountNumber(const QString& text) { assignAndNotify(this, accountNumber_, text); }

bool MullvadSignInModel::canSignIn() const {
  return !busy_ && !providers::normalizedMullvadAccountNumber(accountNumber_.toStdString()).empty();
}

void MullvadSignInModel::signIn() {
  startRequest();
  service_.signIn(accountNumber_.toStdString(),
                  currentReply(this, generation_, [this](
                                                     providers::MullvadOutcome<providers::MullvadSignInResult> result) {
                    if (!succeeded(result, error_)) {
                      finish();
                      return;
                    }
                    if (auto* limit = std::get_if<providers::MullvadDeviceLimit>(&result.value())) {
                      account_ = limit->account;
                      devices_ = limit->devices;
                      atDeviceLimit_ = true;
                      finish();
                      return;
                    }
                    account_ = std::get<providers::MullvadSignedIn>(result.value()).account;
                    auto stored = service_.storedAccountNumber();
                    signedInNumber_ = stored ? std::optional<QString>(q(*stored)) : std::nullopt;
                    emit changed();
                    loadRelays([this] { finish(); });
                  }));
}

void MullvadSignInModel::loadRelays(std::function<void()> then) {
  service_.relayList(keptReply(this, generation_, relayList_, error_, std::move(then)));
}

void MullvadSignInModel::removeDevice(const QString& deviceID) {
  busy_ = true;
  emit changed();
  const std::string id = deviceID.toStdString();
  service_.removeDevice(id, currentReply(this, generation_, [this, id](
                                                                providers::MullvadOutcome<providers::Done> result) {
    if (succeeded(result, error_)) {
      std::erase_if(devices_, [&](const providers::MullvadDevice& d) { return d.id == id; });
      const std::int64_t limit = account_ ? account_->maxDevices : 5;
      if (static_cast<std::int64_t>(devices_.size()) < limit) {
        atDeviceLimit_ = false;
        account_.reset();
      }
    }
    finish();
  }));
}

void MullvadSignInModel::addServer(const QString& hostname) {
  if (!relayList_) return;
  const auto relays = relayList_->activeRelays();
  auto relay = std::find_if(relays.begin(), relays.end(),
                            [&](const providers::MullvadRelay& r) { return q(r.hostname) == hostname; });
  if (relay == relays.end()) return;
  busy_ = true;
  emit changed();
  service_.makeServer(*relay, *relayList_, addedServerReply<providers::MullvadOutcome<ProxyServer>>());
}

void MullvadSignInModel::signOut() {
  signOutAndWait(service_, [this] {
    account_.reset();
    signedInNumber_.reset();
    relayList_.reset();
    accountNumber_.clear();
  });
}

MullvadSignInModel::Content MullvadSignInModel::content() const {
  if (atDeviceLimit_) return Content::deviceLimit;
  if (!account_ && !signedInNumber_) return Content::signInForm;
  return Content::signedIn;
}

std::optional<QString> MullvadSignInModel::maskedNumber() const {
  if (!signedInNumber_) return std::nullopt;
  return maskedAccountNumber(*signedInNumber_, true);
}

QString MullvadSignInModel::deviceLimitText() const {
  return tr("This account already has %1 devices. Remove one to make room, then sign in again.")
      .arg(devices_.size());
}

QString MullvadSignInModel::deviceTitle(const providers::MullvadDevice& device) {
  return q(device.name.empty() ? device.id : device.name);
}

std::vector<providers::MullvadRelay> MullvadSignInModel::filteredRelays() const {
  if (!relayList_) return {};
  const QString needle = trimmedHorizontally(query_);
  auto active = relayList_->activeRelays();
  if (needle.isEmpty()) return active;
  std::erase_if(active, [&](const providers::MullvadRelay& r) {
    return !contains(relayList_->displayName(r), needle) && !contains(r.hostname, needle);
  });
  return active;
}

QString MullvadSignInModel::serversHeader() const {
  const auto total = relayList_ ? relayList_->activeRelays().size() : 0;
  const auto shown = filteredRelays().size();
  if (shown == total) return tr("Servers (%1)").arg(total);
  return tr("Servers (%1 of %2)").arg(shown).arg(total);
}

}  // namespace vindle::app

namespace vindle::app {

// ---- Astrill ---------------------------------------------------------------

std::vector<astrill::ProvisioningServer> astrillFilteredServers(const std::vector<astrill::ProvisioningServer>& all,
                                                                const QString& query) {
  const QString needle = trimmedHorizontally(query);
  if (needle.isEmpty()) return all;
  std::vector<astrill::ProvisioningServer> out;
  for (const auto& s : all) {
    if (contains(s.name, needle) || (s.country && contains(*s.country, needle))) out.push_back(s);
  }
  return out;
}

AstrillSignInModel::AstrillSignInModel(AstrillAccountService& service, QObject* parent)
    : VendorSignInModel(parent), service_(service), transportRaw_(service.storedTransport()) {}

void AstrillSignInModel::restore() {
  auto stored = service_.storedUsername();
  if (!stored) return;
  signedInUser_ = q(*stored);
  busy_ = true;
  emit changed();
  service_.restoreSession(currentReply(this, generation_, [this](AstrillOutcome<bool> result) {
    if (succeeded(result, error_) && result.value()) servers_ = service_.servers(transport());
    finish();
  }));
}

void AstrillSignInModel::setUsername(const QString& text) { assignAndNotify(this, username_, text); }

void AstrillSignInModel::setPassword(const QString& text) { assignAndNotify(this, password_, text); }

void AstrillSignInModel::setTransport(const QString& raw) {
  if (!assignChanged(transportRaw_, raw)) return;
  service_.storeTransport(raw);
  if (servers_) servers_ = service_.servers(transport());
  emit changed();
}

bool AstrillSignInModel::canSignIn() const {
  return !busy_ && !trimmedHorizontally(username_).isEmpty() && !password_.isEmpty();
}

void AstrillSignInModel::signIn() {
  startRequest();
  service_.signIn(username_.toStdString(), password_.toStdString(),
                  currentReply(this, generation_, [this](AstrillOutcome<providers::Done> result) {
                    if (succeeded(result, error_)) {
                      servers_ = service_.servers(transport());
                      signedInUser_ = username_.trimmed();
                      password_.clear();
                    }
                    finish();
                  }));
}

void AstrillSignInModel::addServer(std::int64_t sid) {
  if (!servers_) return;
  auto entry = std::find_if(servers_->begin(), servers_->end(),
                            [&](const astrill::ProvisioningServer& s) { return s.sid == sid; });
  if (entry == servers_->end()) return;
  busy_ = true;
  addingSID_ = sid;
  error_.reset();
  addedServerName_.reset();
  emit changed();
  service_.addServer(*entry, currentReply(this, generation_, [this](AstrillOutcome<ProxyServer> result) {
    if (succeeded(result, error_)) addedServerName_ = q(result.value().name);
    addingSID_.reset();
    finish();
  }));
}

void AstrillSignInModel::signOut() {
  signOutAtOnce(service_, [this] {
    servers_.reset();
    signedInUser_.reset();
    password_.clear();
    addingSID_.reset();
  });
}

astrill::Transport AstrillSignInModel::transport() const {
  return transportRaw_ == QStringLiteral("tcp") ? astrill::Transport::tcp : astrill::Transport::udp;
}

QString AstrillSignInModel::protocolName() const {
  return transport() == astrill::Transport::tcp ? QStringLiteral("OpenWeb") : QStringLiteral("WireGuard");
}

std::vector<astrill::ProvisioningServer> AstrillSignInModel::filteredServers() const {
  return servers_ ? astrillFilteredServers(*servers_, query_) : std::vector<astrill::ProvisioningServer>{};
}

QString AstrillSignInModel::serversHeader() const {
  const auto total = servers_ ? servers_->size() : 0;
  const auto shown = filteredServers().size();
  if (shown == total) return tr("%1 servers (%2)").arg(protocolName()).arg(total);
  return tr("%1 servers (%2 of %3)").arg(protocolName()).arg(shown).arg(total);
}

QString AstrillSignInModel::serversFooter() const {
  if (transport() == astrill::Transport::tcp) {
    return tr("Adding a server saves an OpenWeb (TCP) connection. It signs in again each time you connect.");
  }
  return tr("Adding a server authenticates with it and saves a WireGuard connection. If it later stops connecting, "
            "add it again.");
}

QString AstrillSignInModel::emptyText() const {
  if (servers_ && !servers_->empty()) return noMatchText();
  return tr("This account has no %1 servers").arg(protocolName());
}

// ---- Subscription panels ---------------------------------------------------

PanelSignInModel::PanelSignInModel(providers::Provider provider, PanelAccountService& service, QObject* parent)
    : QObject(parent), provider_(std::move(provider)), service_(service) {}

void PanelSignInModel::setPanelAddress(const QString& text) { assignAndNotify(this, panelAddress_, text); }

void PanelSignInModel::setEmail(const QString& text) { assignAndNotify(this, email_, text); }

void PanelSignInModel::setPassword(const QString& text) { assignAndNotify(this, password_, text); }

bool PanelSignInModel::canSubmit() const {
  return providers::normalizedPanelURL(panelAddress_.toStdString()).has_value() &&
         !trimmedHorizontally(email_).isEmpty() && !password_.isEmpty();
}

void PanelSignInModel::signIn() {
  if (provider_.id != providers::XboardClient::kID) {
    error_ = tr("This panel type isn't supported yet.");
    emit changed();
    return;
  }
  auto panel = providers::normalizedPanelURL(panelAddress_.toStdString());
  if (!panel) {
    error_ = providerErrorText(providers::PanelError{providers::PanelError::Code::invalidPanelURL});
    emit changed();
    return;
  }
  busy_ = true;
  error_.reset();
  emit changed();
  QString name = QUrl(q(*panel)).host();
  if (name.isEmpty()) name = title();
  service_.signInAndImport(*panel, trimmedHorizontally(email_).toStdString(), password_.toStdString(), name,
                           [this, alive = QPointer<PanelSignInModel>(this)](providers::PanelOutcome<providers::Done> result) {
                             if (!alive) return;
                             busy_ = false;
                             if (!succeeded(result, error_)) {
                               emit changed();
                               return;
                             }
                             password_.clear();
                             emit changed();
                             emit dismissRequested();
                           });
}

}  // namespace vindle::app
