#include "app_models/routing/routing_screen_model.h"

#include <algorithm>

namespace vindle::app {

RoutingScreenModel::RoutingScreenModel(Connection& connection, RoutingConfigs& configs, QObject* parent)
    : QObject(parent), connection_(connection), services_(configs) {
  connection_.addObserver(this, [this] { emit changed(); });
}

std::array<RoutingModeCard, 3> RoutingScreenModel::modeCards() const {
  const RoutingMode current = connection_.routingMode();
  std::array<RoutingModeCard, 3> cards{{
      {RoutingMode::config, tr("Smart"), tr("Routes traffic based on your rules. Recommended for most users."),
       QStringLiteral("brain.head.profile"), true, false},
      {RoutingMode::proxy, tr("Proxy Everything"), tr("All traffic goes through the proxy server."),
       QStringLiteral("shield.fill"), false, false},
      {RoutingMode::direct, tr("Direct"), tr("VPN tunnel is active but traffic bypasses the proxy."),
       QStringLiteral("arrow.right"), false, false},
  }};
  for (auto& card : cards) card.selected = card.mode == current;
  return cards;
}

void RoutingScreenModel::selectMode(RoutingMode mode) {
  if (mode == connection_.routingMode()) return;
  connection_.setRoutingMode(mode);  // stores it; a connected tunnel reloads
  emit changed();
}

void RoutingScreenModel::reload() {
  configs_ = services_.entries();
  std::stable_sort(configs_.begin(), configs_.end(),
                   [](const ConfigFile& a, const ConfigFile& b) { return a.timestamp > b.timestamp; });
  activeConfigId_ = services_.activeID();
  profile_ = services_.activeProfile();
  profileCount_ = services_.profileCount();
  subscribed_ = services_.ruleSubscriptionCount();
  freeNodes_ = services_.freeNodesEnabled();
  freeNodeCount_ = services_.freeNodesCount();
  countryDatabase_ = services_.countryDatabase();
  emit changed();
}

const ConfigFile* RoutingScreenModel::activeConfig() const {
  if (!activeConfigId_) return nullptr;
  for (const auto& entry : configs_) {
    if (entry.id == *activeConfigId_) return &entry;
  }
  return nullptr;
}

void RoutingScreenModel::useEntry(const QString& id) {
  activeConfigId_ = id;  // the mark moves at once
  emit changed();
  // Not stored: the reload puts the mark back on the entry in use.
  if (services_.use(id)) problem_.reset();
  else problem_ = tr("Couldn't switch the configuration: it could not be saved.");
  reload();
}

void RoutingScreenModel::askDelete(const QString& id) {
  for (const auto& entry : configs_) {
    if (entry.id == id) deleting_ = entry;
  }
  emit changed();
}

void RoutingScreenModel::cancelDelete() {
  deleting_.reset();
  emit changed();
}

void RoutingScreenModel::confirmDelete() {
  auto pending = std::move(deleting_);
  deleting_.reset();
  if (pending) {
    if (services_.remove(pending->id)) problem_.reset();
    else problem_ = tr("Couldn't delete \"%1\": the change could not be saved.").arg(pending->name);
  }
  reload();
}

QString RoutingScreenModel::deleteTitle() const {
  return tr("Delete \"%1\"?").arg(deleting_ ? deleting_->name : QString());
}

void RoutingScreenModel::restoreDefault() {
  const std::optional<QString> id = services_.addDefault();
  if (!id) problem_ = tr("Couldn't restore the default configuration: it could not be saved.");
  else if (services_.use(*id)) problem_.reset();
  else problem_ = tr("Couldn't switch the configuration: it could not be saved.");
  reload();
}

std::optional<double> RoutingScreenModel::usageFraction(const ActiveProfileSummary& profile) {
  if (!profile.total || *profile.total <= 0 || (!profile.upload && !profile.download)) return std::nullopt;
  // Sums beyond the 64-bit range count as the whole quota.
  const double used = static_cast<double>(profile.upload.value_or(0)) + static_cast<double>(profile.download.value_or(0));
  return std::min(used / static_cast<double>(*profile.total), 1.0);
}

QString RoutingScreenModel::ruleSubscriptionsSubtitle(int subscribed) {
  if (subscribed == 0) return QStringLiteral("Use your Clash, Stash or Surge rule lists");
  return QStringLiteral("%1 list%2 subscribed").arg(subscribed).arg(subscribed == 1 ? "" : "s");
}

QString RoutingScreenModel::freeNodesSubtitle() const {
  if (!freeNodes_) return tr("Off \u2014 no community servers imported");
  return tr("On \u00b7 %1 servers").arg(freeNodeCount_);
}

QString RoutingScreenModel::geoIPSubtitle(const GeoIPDatabaseDescription& database, const QLocale& locale) {
  const QString word =
      database.source == GeoIPDatabaseDescription::Source::updated ? tr("Updated") : tr("Bundled");
  if (!database.buildDate) return word;
  return word + QString::fromUtf8(" \u00b7 ") + locale.toString(database.buildDate->date(), QLocale::ShortFormat);
}

std::vector<AdvancedRow> RoutingScreenModel::profileLinks() const {
  if (!profile_) return {};
  const QString id = profile_->id;
  // The texts as the card shows them.
  return {
      {QStringLiteral("profileRules"), id, tr("Rules"), QStringLiteral("list.bullet.rectangle"),
       tr("%1 rules").arg(profile_->ruleCount)},
      {QStringLiteral("remoteResources"), id, tr("Remote Resources"), QStringLiteral("arrow.triangle.2.circlepath"),
       tr("%1 providers").arg(profile_->providerCount)},
      {QStringLiteral("profileDns"), id, tr("DNS"), QStringLiteral("network"), QString()},
      {QStringLiteral("profileSource"), id, tr("Source (YAML)"), QStringLiteral("doc.plaintext"), QString()},
  };
}

std::vector<AdvancedRow> RoutingScreenModel::advancedRows() const {
  const ConfigFile* active = activeConfig();
  if (!active) return {};
  auto count = [](int n, const char* one, const char* many) { return n == 1 ? tr(one) : tr(many).arg(n); };
  // The rules are edited in the entry's own editor; the other sections on
  // screens of their own, over the active entry.
  return {
      {QStringLiteral("configEditor"), active->id, tr("Rules"), QStringLiteral("list.bullet.rectangle"),
       count(active->ruleCount, "1 rule", "%1 rules")},
      {QStringLiteral("hosts"), {}, tr("Hosts"), QStringLiteral("server.rack"),
       count(active->hostCount, "1 entry", "%1 entries")},
      {QStringLiteral("urlRewrites"), {}, tr("URL Rewrite"), QStringLiteral("arrow.triangle.turn.up.right.diamond"),
       count(active->urlRewriteCount, "1 rewrite", "%1 rewrites")},
      {QStringLiteral("headerRewrites"), {}, tr("Header Rewrite"), QStringLiteral("textformat.abc.dottedunderline"),
       count(active->headerRewriteCount, "1 rule", "%1 rules")},
      {QStringLiteral("bodyRewrites"), {}, tr("Body Rewrite"), QStringLiteral("doc.text.magnifyingglass"),
       count(active->bodyRewriteCount, "1 rule", "%1 rules")},
      {QStringLiteral("mapLocal"), {}, tr("Map Local"), QStringLiteral("folder.badge.gearshape"),
       count(active->mapLocalCount, "1 rule", "%1 rules")},
      {QStringLiteral("httpsDecryption"), {}, tr("Inspect HTTPS Traffic"), QStringLiteral("lock.shield"),
       tr("Advanced \u2014 decrypt selected hostnames")},
      {QStringLiteral("scripts"), {}, tr("Scripts"), QStringLiteral("scroll"),
       tr("%1 filter(s) \u2014 rewrite traffic with JavaScript").arg(active->filterCount)},
      {QStringLiteral("dnsNetwork"), {}, tr("DNS & Network"), QStringLiteral("network"),
       tr("DNS, Skip-Proxy, Always-Real-IP, IPv6")},
  };
}

}  // namespace vindle::app
