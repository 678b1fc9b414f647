#include "app/dns/smart_dns_store.h"

#include "app_models/dns/dns_test_texts.h"
#include "app_models/shell/string_lists.h"

#include <QPointer>

#include <cstdlib>

#include "dns/dns_diagnostics.h"
#include "dns/dns_presets.h"
#include "dns/dns_stamp.h"
#include "dns/resolver_catalogue.h"
#include "storage/settings_store.h"

namespace vindle::app {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

ResolverEntry entryOf(const storage::DNSResolverEndpoint& e) {
  return {q(e.providerName), q(e.providerDesc), q(e.providerUrl)};
}

std::vector<ResolverEntry> entriesOf(const std::vector<storage::DNSResolverEndpoint>& list) {
  std::vector<ResolverEntry> out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(entryOf(e));
  return out;
}

// The trust store that the tunnel's encrypted resolvers use (a closed test
// network names its own CA).
std::optional<std::string> dnsCaFile() {
  const char* ca = std::getenv("VINDLE_PROXY_DNS_CA_FILE");
  if (ca == nullptr || *ca == '\0') return std::nullopt;
  return std::string(ca);
}

constexpr double kTestSeconds = 6.0;

}  // namespace

StoreSmartDns::StoreSmartDns(storage::AppGroupStore& store, Apply apply) : store_(store), apply_(std::move(apply)) {}

StoreSmartDns::~StoreSmartDns() { pool_.waitForDone(); }

template <typename T>
void StoreSmartDns::offThread(std::function<T()> work, std::function<void(T)> then) {
  QPointer<StoreSmartDns> self(this);
  pool_.start([self, work = std::move(work), then = std::move(then)]() mutable {
    T value = work();
    QObject* home = self.data();
    if (!home) return;
    QMetaObject::invokeMethod(
        home, [self, then = std::move(then), value = std::move(value)]() mutable {
          if (self) then(std::move(value));
        },
        Qt::QueuedConnection);
  });
}

bool StoreSmartDns::enabled() const { return store_.smartDNSEnabled(); }
bool StoreSmartDns::setEnabled(bool on) { return store_.setSmartDNSEnabled(on); }
QString StoreSmartDns::provider() const { return q(store_.smartDNSProvider()); }

std::vector<DnsPresetEntry> StoreSmartDns::presets() const {
  std::vector<DnsPresetEntry> entries;
  for (const auto& preset : dns::DNSPreset::all()) entries.push_back({q(preset.id), q(preset.name), preset.servers});
  return entries;
}

std::optional<QString> StoreSmartDns::selectedPresetName() const {
  if (auto preset = dns::DNSPresetManager(store_).selectedPreset()) return q(preset->name);
  return std::nullopt;
}

bool StoreSmartDns::selectPreset(const QString& id) {
  return dns::DNSPresetManager(store_).selectPreset(id.toStdString());
}

bool StoreSmartDns::setCustomServers(const QStringList& servers) {
  return dns::DNSPresetManager(store_).setCustomServers(stdStrings(servers));
}

QStringList StoreSmartDns::activeServers() const { return qStringList(dns::DNSPresetManager(store_).activeServers()); }

std::vector<ResolverEntry> StoreSmartDns::customResolvers() const { return entriesOf(store_.smartDNSCustomResolvers()); }

bool StoreSmartDns::setCustomResolvers(const std::vector<ResolverEntry>& resolvers) {
  std::vector<storage::DNSResolverEndpoint> list;
  for (const auto& r : resolvers) list.push_back({r.name.toStdString(), r.description.toStdString(), r.url.toStdString()});
  return store_.setSmartDNSCustomResolvers(list);
}

QString StoreSmartDns::selectedResolverId() const { return q(store_.smartDNSSelectedResolverID()); }
bool StoreSmartDns::setSelectedResolverId(const QString& id) {
  return store_.setSmartDNSSelectedResolverID(id.toStdString());
}
bool StoreSmartDns::adblockEnabled() const { return store_.adblockEnabled(); }

std::optional<QString> StoreSmartDns::serverString(const QString& address) const {
  if (auto server = dns::DNSStamp::serverString(address.toStdString())) return q(*server);
  return std::nullopt;
}

std::optional<QString> StoreSmartDns::stampTransport(const QString& address) const {
  auto decoded = dns::DNSStamp::decode(address.trimmed().toStdString());
  if (!decoded) return std::nullopt;
  return q(std::string(dns::DNSStamp::transportName(decoded->transport)));
}

QString StoreSmartDns::scheme(const QString& server) const {
  return q(std::string(dns::dnsSchemeName(dns::detectDNSScheme(server.trimmed().toStdString()))));
}

QString StoreSmartDns::displayName(const QString& name) const {
  // Addresses typed by the person are shown as typed.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('.')) || name.contains(QLatin1Char(':'))) {
    return name;
  }
  return q(dns::resolverDisplayName(name.toStdString()));
}

std::vector<ResolverEntry> StoreSmartDns::catalogue() const {
  return entriesOf(dns::DNSResolverCatalog::endpoints(store_));
}

void StoreSmartDns::loadCatalogue(std::function<void(std::vector<ResolverEntry>)> done) {
  offThread<std::vector<ResolverEntry>>(
      [store = &store_] { return entriesOf(dns::DNSResolverCatalog::endpoints(*store)); }, std::move(done));
}

void StoreSmartDns::refreshCatalogue(
    std::function<void(std::optional<std::vector<ResolverEntry>>, QString)> done) {
  using Outcome = std::pair<std::optional<std::vector<ResolverEntry>>, QString>;
  offThread<Outcome>(
      [store = &store_] {
        auto result =
            dns::DNSResolverCatalog::refresh(*store, store->dnsCatalogueURL(), dns::DNSResolverCatalog::httpFetch());
        if (!result.endpoints) return Outcome{std::nullopt, catalogueRefreshErrorText(*result.error)};
        return Outcome{entriesOf(*result.endpoints), QString()};
      },
      [done = std::move(done)](Outcome outcome) { done(std::move(outcome.first), outcome.second); });
}

void StoreSmartDns::testResolver(const QString& address, std::function<void(DnsTestResult)> done) {
  offThread<DnsTestResult>(
      [address = address.toStdString()] {
        dns::SmartUpstreamOptions options;
        options.upstream.caFile = dnsCaFile();
        dns::SmartDNSResolver resolver(dns::SmartDNSSink{}, options);
        dns::DNSTestOutcome o =
            dns::DNSDiagnostics::testResolver(resolver, address, dns::DNSDiagnostics::kDefaultTestDomain, kTestSeconds);
        DnsTestResult result{o.success, q(o.transport), o.latencyMs, std::nullopt};
        if (o.error) result.error = dnsTestErrorText(*o.error);
        return result;
      },
      std::move(done));
}

void StoreSmartDns::applyLive(std::function<void(bool)> done) {
  if (!apply_) {
    done(false);
    return;
  }
  apply_(std::move(done));
}

}  // namespace vindle::app
