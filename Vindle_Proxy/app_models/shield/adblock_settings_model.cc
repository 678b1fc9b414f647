#include "app_models/shield/adblock_settings_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>
#include <QUrl>

namespace vindle::app {

namespace {

// The strict and relaxed variants of the community hosts list the
// "standard" setting points at by default.
constexpr const char* kStrictList =
    "https://raw.githubusercontent.com/StevenBlack/hosts/master/alternates/fakenews-gambling/hosts";
constexpr const char* kRelaxedList =
    "https://raw.githubusercontent.com/StevenBlack/hosts/master/alternates/fakenews/hosts";

// Only an absolute HTTPS address with a host is fetched; surrounding white
// space is not forgiven.
bool isHttpsList(const QString& text) {
  if (text.isEmpty() || text.trimmed() != text) return false;
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme().toLower() == QStringLiteral("https") && !url.host().isEmpty();
}

}  // namespace

AdBlockSettingsModel::AdBlockSettingsModel(AdBlockSettingsStore& store, QObject* parent)
    : QObject(parent),
      store_(store),
      presets_{{QStringLiteral("standard"), tr("Standard"), store.standardEndpoint()},
               {QStringLiteral("strict"), tr("Strict"), QString::fromLatin1(kStrictList)},
               {QStringLiteral("whitelist"), tr("Relaxed"), QString::fromLatin1(kRelaxedList)},
               {QStringLiteral("custom"), tr("Custom"), QString()}},
      enabled_(store.enabled()),
      preset_(store.preset()),
      endpoint_(store.endpoint().isEmpty() ? store.standardEndpoint() : store.endpoint()),
      autoUpdate_(store.autoUpdate()),
      frequency_(store.updateFrequency()),
      allowlistText_(store.allowlist().join(QLatin1Char('\n'))) {}

std::vector<AdBlockSettingsModel::Frequency> AdBlockSettingsModel::frequencies() {
  return {{24, tr("Daily")}, {168, tr("Weekly")}, {0, tr("Manual")}};
}

QString AdBlockSettingsModel::sourcePage() { return QStringLiteral("https://github.com/StevenBlack/hosts"); }

const AdBlockSettingsModel::Preset* AdBlockSettingsModel::findPreset(const QString& key) const {
  for (const auto& p : presets_) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

bool AdBlockSettingsModel::isPresetList(const QString& url) const {
  for (const auto& p : presets_) {
    if (!p.url.isEmpty() && p.url == url) return true;
  }
  return false;
}

bool AdBlockSettingsModel::storePreset(const QString& key) {
  preset_ = key;
  return saved(store_.setPreset(key));
}

bool AdBlockSettingsModel::saved(bool written) {
  if (written) return true;
  enabled_ = store_.enabled();
  preset_ = store_.preset();
  endpoint_ = store_.endpoint().isEmpty() ? store_.standardEndpoint() : store_.endpoint();
  autoUpdate_ = store_.autoUpdate();
  frequency_ = store_.updateFrequency();
  confirming_ = false;
  emit notSaved(tr("The ad blocking setting could not be saved: the settings file could not be written. "
                   "It is as it was."));
  return false;
}

void AdBlockSettingsModel::setEnabled(bool on) {
  enabled_ = on;
  if (saved(store_.setEnabled(on)) && on && store_.ruleCount() == 0 && saved(store_.setEndpoint(endpoint_))) refresh();
  emit changed();
}

QString AdBlockSettingsModel::presetDescription() const {
  if (preset_ == QStringLiteral("standard")) return tr("The community hosts list of ad and tracker servers.");
  if (preset_ == QStringLiteral("strict"))
    return tr("The standard list plus fake-news and gambling sites. May block sites you use.");
  if (preset_ == QStringLiteral("whitelist"))
    return tr("The standard list plus fake-news sites only: fewer sites blocked than Strict.");
  return tr("Your own list: an HTTPS address of a hosts file, a domain list or adblock-style rules.");
}

void AdBlockSettingsModel::choosePreset(const QString& key) {
  const Preset* entry = key == QStringLiteral("custom") ? nullptr : findPreset(key);
  if (entry) {
    if (endpoint_ == entry->url || endpoint_.isEmpty() || isPresetList(endpoint_)) {
      endpoint_ = entry->url;
      if (!saved(store_.setEndpoint(endpoint_))) {
        emit changed();
        return;
      }
    } else {
      // The field holds an address of the user's own: ask before replacing.
      pendingPreset_ = key;
      confirming_ = true;
    }
  }
  storePreset(key);
  emit changed();
}

void AdBlockSettingsModel::applyPendingPreset() {
  confirming_ = false;
  if (const Preset* entry = findPreset(pendingPreset_); entry && !entry->url.isEmpty()) {
    endpoint_ = entry->url;
    // Refused, the picker and the field show what is stored.
    saved(store_.setEndpoint(endpoint_));
  }
  emit changed();
}

void AdBlockSettingsModel::cancelPendingPreset() {
  confirming_ = false;
  choosePreset(QStringLiteral("custom"));
}

void AdBlockSettingsModel::editEndpoint(const QString& text) {
  // A refused write is said once while typing; Return tries again.
  if (!isPresetList(text) && preset_ != QStringLiteral("custom") && !typingRefused_ &&
      !storePreset(QStringLiteral("custom"))) {
    typingRefused_ = true;
  }
  endpoint_ = text;
  emit changed();
}

void AdBlockSettingsModel::commitEndpoint() {
  typingRefused_ = false;
  const QString typed = endpoint_;
  if (saved(store_.setEndpoint(typed)) && !isPresetList(typed) && preset_ != QStringLiteral("custom")) {
    storePreset(QStringLiteral("custom"));
  }
  emit changed();
}

void AdBlockSettingsModel::setAutoUpdate(bool on) {
  autoUpdate_ = on;
  saved(store_.setAutoUpdate(on));
  emit changed();
}

void AdBlockSettingsModel::setUpdateFrequency(qint64 hours) {
  frequency_ = hours;
  saved(store_.setUpdateFrequency(hours));
  emit changed();
}

void AdBlockSettingsModel::updateNow() {
  // The list fetched is the one stored: an address the file refused is not.
  if (saved(store_.setEndpoint(endpoint_))) refresh();
  emit changed();
}

void AdBlockSettingsModel::refresh() {
  if (!isHttpsList(endpoint_)) {
    result_ = Result{false, 0, tr("Enter a valid HTTPS address for the block list.")};
    return;
  }
  updating_ = true;
  result_.reset();
  QPointer<AdBlockSettingsModel> self(this);
  store_.refresh(endpoint_, [self](AdBlockSettingsStore::Refresh outcome) {
    // Leaving the screen lets the refresh finish; its result is then unseen.
    if (!self) return;
    self->updating_ = false;
    if (outcome.domains) {
      self->result_ = Result{true, *outcome.domains, tr("Updated: %n domains blocked.", nullptr, *outcome.domains)};
    } else if (outcome.seedDomains) {
      self->result_ = Result{false, 0,
                             tr("Using the built-in list (%1 domains). %2").arg(*outcome.seedDomains).arg(outcome.error)};
    } else {
      self->result_ = Result{false, 0, outcome.error};
    }
    emit self->changed();
  });
}

void AdBlockSettingsModel::setAllowlistText(const QString& text) {
  if (assignChanged(allowlistText_, text)) emit changed();
}

int AdBlockSettingsModel::allowlistCount() const {
  return int(allowlistText_.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

void AdBlockSettingsModel::saveAllowlist() {
  QStringList entries;
  for (const QString& piece : allowlistText_.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QString entry = piece.trimmed().toLower();
    if (!entry.isEmpty()) entries << entry;
  }
  if (!store_.setAllowlist(entries)) {
    emit notSaved(tr("The allow list could not be saved: the settings file could not be written. "
                     "Your text is still in the editor."));
  }
}

}  // namespace vindle::app
