#include "app_models/routing_screen_model.h"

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
  services_.use(id);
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
  if (pending) services_.remove(pending->id);
  reload();
}

QString RoutingScreenModel::deleteTitle() const {
  return tr("Delete \"%1\"?").arg(deleting_ ? deleting_->name : QString());
}

void RoutingScreenModel::restoreDefault() {
  const QString id = services_.addDefault();
  services_.use(id);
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

}  // namespace vindle::app
