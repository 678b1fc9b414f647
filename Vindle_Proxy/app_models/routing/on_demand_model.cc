#include "app_models/routing/on_demand_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>

#include <algorithm>
#include <set>

namespace vindle::app {

namespace {

// The stored values, in the order the screen offers them: words of the
// configuration, not texts.
constexpr const char* kStoredInterfaces[] = {"Always", "Wi-Fi Only", "Cellular Only"};

}  // namespace

const QStringList& onDemandInterfaces() {
  static const QStringList choices = [] {
    QStringList stored;
    for (const char* raw : kStoredInterfaces) stored << QString::fromLatin1(raw);
    return stored;
  }();
  return choices;
}

QString onDemandInterfaceTitle(const QString& raw) {
  // "Cellular Only" is the stored value; a desktop calls that network
  // mobile broadband.
  const int choice = onDemandInterfaces().indexOf(raw);
  switch (choice) {
    case 0: return QObject::tr("Always");
    case 1: return QObject::tr("Wi-Fi Only");
    case 2: return QObject::tr("Mobile Broadband Only");
    default: return raw;
  }
}

OnDemandModel::OnDemandModel(OnDemandStore& store, QObject* parent) : QObject(parent), store_(store) {}

void OnDemandModel::loadActiveConfig() {
  OnDemandStore::Loaded loaded = store_.load();
  if (loaded.found == OnDemandStore::Found::noActiveID) return;  // keeps what it shows
  if (loaded.found == OnDemandStore::Found::noEntry) {
    settings_.reset();
  } else {
    settings_ = std::move(loaded.settings);
  }
  emit changed();
}

std::optional<int> OnDemandModel::checkedInterface() const {
  if (!settings_) return std::nullopt;
  const int row = onDemandInterfaces().indexOf(QString::fromStdString(settings_->interface));
  if (row < 0) return std::nullopt;
  return row;
}

bool OnDemandModel::stored(const OnDemandSettings& settings) {
  if (store_.save(settings)) return true;
  // Nothing changes on the screen nor in the tunnel's rules.
  error_ = tr("Couldn't save the on-demand settings. Nothing was changed.");
  emit changed();
  return false;
}

void OnDemandModel::commit(const OnDemandSettings& settings) {
  if (!stored(settings)) return;
  settings_ = settings;
  emit changed();
  // A stored text that is no choice applies as "Always".
  QString interface = QString::fromStdString(settings.interface);
  if (!onDemandInterfaces().contains(interface)) interface = onDemandInterfaces().front();
  QPointer<OnDemandModel> self(this);
  store_.apply(settings.enabled, interface, [self](std::optional<QString> error) {
    if (!self || !error) return;
    self->error_ = std::move(error);
    emit self->changed();
  });
}

void OnDemandModel::setSwitch(bool OnDemandSettings::*field, bool on) {
  if (!settings_) return;
  OnDemandSettings copy = *settings_;
  copy.*field = on;
  commit(copy);
}

void OnDemandModel::setEnabled(bool on) { setSwitch(&OnDemandSettings::enabled, on); }

void OnDemandModel::selectInterface(int row) {
  if (!settings_ || row < 0 || row >= onDemandInterfaces().size()) return;
  // Also when it is already the choice: stored and applied again.
  OnDemandSettings copy = *settings_;
  copy.interface = onDemandInterfaces().at(row).toStdString();
  commit(copy);
}

void OnDemandModel::setDisconnectOnSleep(bool on) { setSwitch(&OnDemandSettings::disconnectOnSleep, on); }

void OnDemandModel::setShowMessage(bool on) { setSwitch(&OnDemandSettings::showMessage, on); }

void OnDemandModel::dismissError() {
  if (resetChanged(error_)) emit changed();
}

QString OnDemandModel::domainPlaceholder() { return tr("Add domain (e.g. *.wikipedia.org)"); }

bool OnDemandModel::addDomain(const QString& text) {
  if (text.isEmpty() || !settings_) return false;
  // As typed: not trimmed, not lower-cased, twice is twice.
  OnDemandSettings copy = *settings_;
  copy.domainRules.push_back(text.toStdString());
  if (!stored(copy)) return false;
  settings_ = std::move(copy);
  emit changed();
  return true;
}

void OnDemandModel::deleteDomains(const std::vector<int>& positions) {
  if (!settings_) return;
  const std::set<int> gone(positions.begin(), positions.end());
  std::vector<std::string> kept;
  for (int i = 0; i < static_cast<int>(settings_->domainRules.size()); ++i) {
    if (!gone.count(i)) kept.push_back(settings_->domainRules[i]);
  }
  OnDemandSettings copy = *settings_;
  copy.domainRules = std::move(kept);
  if (!stored(copy)) return;
  settings_ = std::move(copy);
  emit changed();
}

}  // namespace vindle::app
