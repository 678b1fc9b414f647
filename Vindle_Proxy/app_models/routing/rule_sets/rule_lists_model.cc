#include "app_models/routing/rule_sets/rule_lists_model.h"

namespace vindle::app {

RuleListsModel::RuleListsModel(RuleListService& service, QString region, QObject* parent)
    : QObject(parent),
      service_(service),
      region_(region.toUpper()),
      catalogue_(service.catalogue()),
      subscribed_(service.subscribedIDs()) {}

std::vector<RuleListsModel::Entry> RuleListsModel::regional() const {
  std::vector<Entry> out;
  if (region_.isEmpty()) return out;
  for (const auto& e : catalogue_) {
    if (e.countryCodes.contains(region_)) out.push_back(e);
  }
  return out;
}

std::vector<RuleListsModel::Entry> RuleListsModel::section(Entry::Origin origin) const {
  std::vector<Entry> out;
  for (const auto& e : catalogue_) {
    if (e.origin == origin && !(!region_.isEmpty() && e.countryCodes.contains(region_))) out.push_back(e);
  }
  return out;
}

QString RuleListsModel::originHeader(Entry::Origin origin) {
  switch (origin) {
    case Entry::Origin::clash: return tr("Switching from %1").arg(QStringLiteral("Clash / Stash / Happ"));
    case Entry::Origin::surge: return tr("Switching from %1").arg(QStringLiteral("Surge / Vazededazevo"));
    case Entry::Origin::quantumult: return tr("Switching from %1").arg(QStringLiteral("Quantumult X / Loon"));
    case Entry::Origin::community: break;
  }
  return tr("Switching from %1").arg(tr("Community"));
}

QString RuleListsModel::originSymbol(Entry::Origin origin) {
  switch (origin) {
    case Entry::Origin::clash: return QStringLiteral("arrow.triangle.branch");
    case Entry::Origin::surge: return QStringLiteral("bolt.horizontal.circle");
    case Entry::Origin::quantumult: return QStringLiteral("square.stack.3d.up");
    case Entry::Origin::community: break;
  }
  return QStringLiteral("person.3");
}

QString RuleListsModel::purposeText(Entry::Purpose purpose) {
  switch (purpose) {
    case Entry::Purpose::proxy: return tr("Route through proxy");
    case Entry::Purpose::direct: return tr("Keep direct");
    case Entry::Purpose::block: break;
  }
  return tr("Block");
}

QString RuleListsModel::detail(const Entry& entry) {
  return entry.attribution + QStringLiteral(" · ") + entry.licence + QStringLiteral(" · ") + purposeText(entry.purpose);
}

void RuleListsModel::toggle(const QString& id) {
  if (service_.toggle(id) == EntryWrite::notWritten) {
    error_ = isOn(id) ? tr("The rule list could not be switched off: the configuration could not be written, so "
                           "nothing was changed.")
                      : tr("The rule list could not be switched on: the configuration could not be written, so "
                           "nothing was changed.");
    emit changed();
    return;
  }
  subscribed_ = service_.subscribedIDs();
  emit changed();
}

void RuleListsModel::clearError() {
  error_.reset();
  emit changed();
}

}  // namespace vindle::app
