#include "app/shield/adblock_store.h"

#include "app_models/shell/string_lists.h"
#include "app_models/shell/transport_texts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "dns/adblock_manager.h"
#include "storage/settings_store.h"

namespace vindle::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QString describe(const dns::AdBlockRefresh& r) {
  switch (r.error.value_or(dns::AdBlockError::transport)) {
    case dns::AdBlockError::invalidEndpoint: return QObject::tr("The list address is not a valid HTTPS address.");
    case dns::AdBlockError::invalidResponse: return QObject::tr("The server did not return the list.");
    case dns::AdBlockError::parseError: return QObject::tr("The list could not be read.");
    case dns::AdBlockError::noRulesFound: return QObject::tr("The list holds no rules.");
    case dns::AdBlockError::tooLarge: return QObject::tr("The list is too large.");
    case dns::AdBlockError::notStored:
      return QObject::tr("The list was downloaded, but the settings file could not be written. The list in use stays.");
    case dns::AdBlockError::transport:
      return r.message.empty() ? QObject::tr("The list could not be downloaded.")
                               : QObject::tr("The list could not be downloaded: %1").arg(transportText(r.message));
  }
  return {};
}

}  // namespace

bool StoreAdBlockSettings::enabled() const { return store_.adblockEnabled(); }
bool StoreAdBlockSettings::setEnabled(bool on) { return store_.setAdblockEnabled(on); }
QString StoreAdBlockSettings::preset() const { return q(store_.adblockPreset()); }
bool StoreAdBlockSettings::setPreset(const QString& key) { return store_.setAdblockPreset(key.toStdString()); }
QString StoreAdBlockSettings::endpoint() const { return q(store_.adblockEndpoint()); }
bool StoreAdBlockSettings::setEndpoint(const QString& url) { return store_.setAdblockEndpoint(url.toStdString()); }
QString StoreAdBlockSettings::standardEndpoint() const { return q(store_.adblockStandardEndpoint()); }
bool StoreAdBlockSettings::autoUpdate() const { return store_.adblockAutoUpdate(); }
bool StoreAdBlockSettings::setAutoUpdate(bool on) { return store_.setAdblockAutoUpdate(on); }
qint64 StoreAdBlockSettings::updateFrequency() const { return store_.adblockUpdateFrequency(); }
bool StoreAdBlockSettings::setUpdateFrequency(qint64 hours) { return store_.setAdblockUpdateFrequency(hours); }
qint64 StoreAdBlockSettings::ruleCount() const { return store_.adblockRuleCount(); }

QStringList StoreAdBlockSettings::allowlist() const { return qStringList(store_.adblockAllowlist()); }

bool StoreAdBlockSettings::setAllowlist(const QStringList& entries) {
  return store_.setAdblockAllowlist(stdStrings(entries));
}

std::optional<QDateTime> StoreAdBlockSettings::lastUpdated() const {
  auto date = store_.adblockLastUpdated();
  if (!date) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(date->unixSeconds() * 1000.0));
}

void StoreAdBlockSettings::refresh(const QString& url, std::function<void(Refresh)> done) {
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([this, url = url.toStdString(), done = std::move(done), app]() mutable {
    // The manager stores the compiled list itself; a failure keeps what
    // was compiled before.
    dns::AdBlockManager manager(store_);
    const dns::AdBlockRefresh r = manager.refreshRules(url);
    Refresh outcome;
    if (r.ruleSet) {
      outcome.domains = int(r.ruleSet->domainCount());
    } else {
      outcome.error = describe(r);
      if (auto seed = manager.seedRuleSet()) outcome.seedDomains = int(seed->domainCount());
    }
    if (!app) return;
    QMetaObject::invokeMethod(app.data(), [done = std::move(done), outcome] { done(outcome); }, Qt::QueuedConnection);
  });
}

}  // namespace vindle::app
