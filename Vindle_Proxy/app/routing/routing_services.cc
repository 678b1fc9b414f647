#include "app/routing/routing_services.h"

#include <QDateTime>

#include "app/routing/geoip_database_service.h"
#include "app/platform/network_manager_wifi.h"
#include "app_models/routing/network_policy_engine.h"
#include "geoip/geoip_manager.h"
#include "profiles/profile_store.h"
#include "rules/routing_profile_store.h"
#include "rules/rule_bundles.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"

namespace vindle::app {
namespace {

QDateTime toDateTime(const Date& date) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0));
}

std::optional<Uuid> uuidOf(const QString& text) { return Uuid::parse(text.toStdString()); }

}  // namespace

// -- groups -------------------------------------------------------------------

StorePolicyGroups::StorePolicyGroups(CoreServices& core, SchedulerGroupProbes& probes,
                                     std::function<void(const std::string&)> selectionChanged)
    : probes_(probes), core_(core), profiles_(core.profiles), selectionChanged_(std::move(selectionChanged)) {}

StorePolicyGroups::~StorePolicyGroups() = default;

void StorePolicyGroups::reload() { probes_.store().reload(); }

NetworkCondition StorePolicyGroups::currentNetwork() const {
  return reader_ ? reader_->condition() : NetworkCondition::none();
}

void StorePolicyGroups::followNetwork(NetworkManagerWifi& reader) {
  reader_ = &reader;
  engine_ = std::make_shared<NetworkPolicyEngine>(NetworkPolicyEngine::Groups{
      [this] { return probes_.store().groups(); },
      [this](const std::string& group, const std::string& member) { probes_.store().selectMember(group, member); }});
  QObject::connect(&reader, &NetworkManagerWifi::conditionChanged, &reader,
                   [this, &reader] { engine_->updateCondition(reader.condition()); });
  engine_->updateCondition(reader.condition());
}

void StorePolicyGroups::applyNetworkRules() {
  if (!engine_) return;
  probes_.store().reload();
  engine_->applyPolicies();
}

PolicyGroups::Source StorePolicyGroups::source() const {
  switch (probes_.store().source()) {
    case vpn::GroupSource::profile: return Source::profile;
    case vpn::GroupSource::conf: return Source::conf;
    case vpn::GroupSource::none: return Source::none;
  }
  return Source::none;
}

std::vector<PolicyGroup> StorePolicyGroups::groups() const { return probes_.store().groups(); }

std::optional<ProxyServer> StorePolicyGroups::server(const std::string& name) const {
  const ProxyServer* found = probes_.store().server(name);
  return found ? std::optional<ProxyServer>(*found) : std::nullopt;
}

std::map<std::string, std::optional<std::int64_t>> StorePolicyGroups::latencies() const {
  return probes_.store().latencies();
}

std::set<std::string> StorePolicyGroups::probing() const { return probes_.store().probing(); }

std::optional<std::pair<int, int>> StorePolicyGroups::benchmarkProgress() const {
  auto progress = probes_.store().benchmarkProgress();
  if (!progress) return std::nullopt;
  return std::make_pair(progress->done, progress->total);
}

std::optional<PolicyGroups::Override> StorePolicyGroups::temporaryOverride() const {
  const auto& held = probes_.store().temporaryOverride();
  if (!held) return std::nullopt;
  return Override{QString::fromStdString(held->member), toDateTime(held->expiresAt)};
}

bool StorePolicyGroups::select(const std::string& group, const std::string& member) {
  return probes_.store().selectMemberWithToast(group, member);
}

bool StorePolicyGroups::applyOverride(const std::string& group, const std::string& member, int minutes) {
  return probes_.store().applyOverride(group, member, minutes);
}

void StorePolicyGroups::clearOverride() { probes_.store().clearOverride(); }

void StorePolicyGroups::probeMembers(const std::vector<std::string>& names) { probes_.store().probeMembers(names); }

void StorePolicyGroups::benchmarkAll() { probes_.store().benchmarkAll(); }

bool StorePolicyGroups::saveEdits(const std::string& group, const GroupEdits& edits) {
  auto active = profiles_.activeProfileID();
  if (!active) return false;
  bool written = profiles_.modifyGroup(*active, group, [&](PolicyGroup& stored) {
    stored.testURL = edits.testURL;
    stored.interval = edits.interval;
    stored.tolerance = edits.tolerance;
    stored.strategy = edits.strategy;
    stored.hidden = edits.hidden;
    stored.disableUDP = edits.disableUDP;
    stored.ssidPolicy = edits.rules;
  });
  // A record that could not be written changes nothing else.
  if (!written || !profiles_.setSSIDPolicy(*active, group, edits.rules)) return false;
  probes_.store().reload();
  // The profile's configuration is built again from the stored record; a
  // failure leaves the record edited and is only logged by the store.
  try {
    profiles::ProfileStore(core_.settings, profiles_, core_.servers, core_.configs).activate(*active);
  } catch (const std::exception&) {
  }
  if (selectionChanged_) selectionChanged_(group);
  applyNetworkRules();
  return true;
}

void StorePolicyGroups::addObserver(QObject* context, std::function<void()> observer) {
  probes_.addObserver(context, std::move(observer));
}

// -- configuration files --------------------------------------------------------

StoreRoutingConfigs::StoreRoutingConfigs(storage::AppGroupStore& store, storage::ProfileRepository& profiles,
                                         storage::ServerRepository& servers, storage::ConfigRepository& configs,
                                         std::function<void()> activeChanged)
    : store_(store), profiles_(profiles), servers_(servers), configs_(configs), activeChanged_(std::move(activeChanged)) {}

std::vector<ConfigFile> StoreRoutingConfigs::entries() {
  std::vector<ConfigFile> out;
  for (const auto& entry : configs_.entries()) {
    ConfigFile file{QString::fromStdString(entry.id.string()), QString::fromStdString(entry.name),
                    toDateTime(entry.timestamp), static_cast<int>(entry.configuration.rules.size())};
    const AppConfiguration& c = entry.configuration;
    file.hostCount = static_cast<int>(c.hosts.size());
    file.urlRewriteCount = static_cast<int>(c.urlRewrites.size());
    file.headerRewriteCount = static_cast<int>(c.headerRewrites.size());
    file.bodyRewriteCount = static_cast<int>(c.bodyRewrites.size());
    file.mapLocalCount = static_cast<int>(c.mapLocal.size());
    file.filterCount = static_cast<int>(c.filters.size());
    out.push_back(file);
  }
  return out;
}

std::optional<QString> StoreRoutingConfigs::activeID() {
  auto id = configs_.activeConfigID();
  return id ? std::optional<QString>(QString::fromStdString(id->string())) : std::nullopt;
}

bool StoreRoutingConfigs::use(const QString& id) {
  auto uuid = uuidOf(id);
  if (!uuid) return false;
  if (!profiles::ProfileStore(store_, profiles_, servers_, configs_).useConfig(*uuid)) return false;
  if (activeChanged_) activeChanged_();
  return true;
}

bool StoreRoutingConfigs::remove(const QString& id) {
  auto uuid = uuidOf(id);
  if (!uuid) return false;
  const bool wasActive = configs_.activeConfigID() == uuid;
  const bool done = profiles::ProfileStore(store_, profiles_, servers_, configs_).deleteConfig(*uuid);
  // A delete cut short may still have moved the active entry.
  if (wasActive && activeChanged_) activeChanged_();
  return done;
}

std::optional<QString> StoreRoutingConfigs::addDefault() {
  storage::ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "Default";
  entry.timestamp = Date::now();
  entry.isDefault = false;
  entry.configuration.general = storage::defaultGeneralSettings();
  if (!configs_.addEntry(entry)) return std::nullopt;
  return QString::fromStdString(entry.id.string());
}

bool StoreRoutingConfigs::freeNodesEnabled() { return store_.freeNodesEnabled(); }

int StoreRoutingConfigs::ruleSubscriptionCount() {
  return static_cast<int>(rules::ruleSubscriptionSwitch(store_, configs_).ids().size());
}

int StoreRoutingConfigs::freeNodesCount() { return static_cast<int>(store_.freeNodesCount()); }

std::optional<ActiveProfileSummary> StoreRoutingConfigs::activeProfile() {
  auto id = profiles_.activeProfileID();
  if (!id) return std::nullopt;
  auto record = profiles_.profile(*id);
  if (!record) return std::nullopt;
  ActiveProfileSummary summary;
  summary.id = QString::fromStdString(record->id.string());
  summary.name = QString::fromStdString(record->name);
  summary.summary = QStringLiteral("%1 proxies \u00b7 %2 groups \u00b7 %3 rules")
                        .arg(record->proxyCount)
                        .arg(record->groupCount)
                        .arg(record->ruleCount);
  summary.groupCount = static_cast<int>(record->groupCount);
  summary.ruleCount = static_cast<int>(record->ruleCount);
  summary.providerCount = static_cast<int>(record->providerCount);
  summary.upload = record->trafficUpload;
  summary.download = record->trafficDownload;
  summary.total = record->trafficTotal;
  return summary;
}

int StoreRoutingConfigs::profileCount() { return static_cast<int>(profiles_.profiles().size()); }

std::vector<RoutingRule> StoreRoutingConfigs::profileRules(const QString& id) {
  auto uuid = uuidOf(id);
  if (!uuid) return {};
  auto resolved = profiles_.resolved(*uuid);
  return resolved ? resolved->rules : std::vector<RoutingRule>{};
}

// -- routing profiles -----------------------------------------------------------

std::vector<RoutingProfileSummary> StoreRoutingProfiles::profiles() {
  std::vector<RoutingProfileSummary> out;
  for (const auto& stored : rules::RoutingProfileStore(store_, configs_).all()) {
    out.push_back({QString::fromStdString(stored.name), stored.isActive, static_cast<int>(stored.rules.size()),
                   stored.finalPolicy.kind() == RulePolicy::Kind::direct, toDateTime(stored.importedAt)});
  }
  return out;
}

bool StoreRoutingProfiles::setActive(const QString& name, bool active) {
  return rules::RoutingProfileStore(store_, configs_).setActive(name.toStdString(), active).kind !=
         rules::RoutingProfileOutcome::Kind::notWritten;
}

bool StoreRoutingProfiles::remove(const QString& name) {
  return rules::RoutingProfileStore(store_, configs_).remove(name.toStdString()).kind !=
         rules::RoutingProfileOutcome::Kind::notWritten;
}

GeoIPDatabaseDescription StoreRoutingConfigs::countryDatabase() {
  return describeGeoIPDatabase(geoip::GeoIPManager(geoip::defaultGeoIPPaths()).countryDatabaseInfo());
}

}  // namespace vindle::app
