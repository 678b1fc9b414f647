#include "app/shield/shield_store.h"

#include "app_models/shell/string_lists.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <cstdlib>

#include "dns/dns_presets.h"
#include "net/subscription_networking.h"
#include "probe/streaming_check.h"
#include "rewrites/rewrite_subscriptions.h"
#include "rules/rule_bundles.h"
#include "rules/rule_set_resolver.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"

namespace vindle::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::set<QString> qSet(const std::set<std::string>& in) {
  std::set<QString> out;
  for (const auto& s : in) out.insert(q(s));
  return out;
}

std::map<std::string, std::string> stdMap(const std::map<QString, QString>& in) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : in) out[k.toStdString()] = v.toStdString();
  return out;
}

// Runs `work` on a worker thread and hands its result to `done` on the
// interface thread (dropped when the application is gone).
template <typename T>
void offThread(std::function<T()> work, std::function<void(T)> done) {
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done), app]() mutable {
    T result = work();
    if (!app) return;
    QMetaObject::invokeMethod(
        app.data(), [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
  });
}

StreamingStatus statusOf(probe::StreamingCheckStatus status) {
  switch (status) {
    case probe::StreamingCheckStatus::available: return StreamingStatus::available;
    case probe::StreamingCheckStatus::unavailable: return StreamingStatus::unavailable;
    case probe::StreamingCheckStatus::blocked: return StreamingStatus::blocked;
    case probe::StreamingCheckStatus::inconclusive: break;
  }
  return StreamingStatus::inconclusive;
}

}  // namespace

bool StoreShieldServices::adBlockEnabled() const { return store_.adblockEnabled(); }
bool StoreShieldServices::adBlockChoiceStored() const { return store_.hasAdblockEnabledValue(); }
qint64 StoreShieldServices::adBlockRuleCount() const { return store_.adblockRuleCount(); }
bool StoreShieldServices::regionalEnabled() const { return store_.regionalRulesEnabled(); }
qint64 StoreShieldServices::regionalRuleCount() const { return store_.regionalRuleCount(); }

std::optional<QDateTime> StoreShieldServices::regionalLastUpdated() const {
  auto date = store_.regionalLastUpdated();
  if (!date) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(date->unixSeconds() * 1000.0));
}

int StoreShieldServices::rewriteSubscriptionCount() const {
  return int(rewrites::RewriteSubscriptions::recordsIn(store_).size());
}

std::set<QString> StoreShieldServices::installedPackIDs() const {
  return qSet(rules::rulePackSwitch(store_, configs_).ids());
}
bool StoreShieldServices::installPack(const QString& id) {
  return rules::rulePackSwitch(store_, configs_).switchOn(id.toStdString()).written;
}
bool StoreShieldServices::removePack(const QString& id) {
  return rules::rulePackSwitch(store_, configs_).switchOff(id.toStdString()).has_value();
}

std::set<QString> StoreShieldServices::appliedPresetIDs() const {
  return qSet(rules::streamingPresetSwitch(store_, configs_).ids());
}
bool StoreShieldServices::applyPreset(const QString& id) {
  return rules::streamingPresetSwitch(store_, configs_).switchOn(id.toStdString()).written;
}
bool StoreShieldServices::removePreset(const QString& id) {
  return rules::streamingPresetSwitch(store_, configs_).switchOff(id.toStdString()).has_value();
}

bool StoreShieldServices::setRegionalEnabled(bool on) { return store_.setRegionalRulesEnabled(on); }

std::vector<RegionalServiceRow> StoreShieldServices::regionalServices() const {
  net::HttpSubscriptionNetworking unused;
  rules::RuleSetResolver resolver(unused, store_);
  std::vector<RegionalServiceRow> out;
  for (const auto& s : resolver.activeServices())
    out.push_back({q(s.id), q(s.name), q(s.icon), s.enabled, q(s.policy)});
  return out;
}

QStringList StoreShieldServices::storedRegionalServices() const { return qStringList(store_.regionalServices()); }

bool StoreShieldServices::setRegionalServices(const QStringList& ids) {
  return store_.setRegionalServices(stdStrings(ids));
}

bool StoreShieldServices::setRegionalPolicies(const std::map<QString, QString>& policies) {
  return store_.setRegionalPolicies(stdMap(policies));
}

std::map<QString, QString> StoreShieldServices::regionalURLs() const {
  std::map<QString, QString> out;
  for (const auto& [k, v] : store_.regionalURLs()) out[q(k)] = q(v);
  return out;
}

bool StoreShieldServices::setRegionalURLs(const std::map<QString, QString>& urls) {
  return store_.setRegionalURLs(stdMap(urls));
}

void StoreShieldServices::refreshRegional(std::function<void(RegionalFetch)> done) {
  offThread<RegionalFetch>(
      [&store = store_] {
        net::HttpNetworkingOptions options = rules::listNetworkingOptions(store);
        // Tests trust their own certificate authority (as the terminal program's update does).
        if (const char* ca = std::getenv("VINDLE_RULES_TEST_CA_FILE"); ca != nullptr && *ca != '\0') options.caFile = ca;
        net::HttpSubscriptionNetworking session(options);
        rules::RuleSetResolver resolver(session, store);
        const auto update = resolver.updateAll();
        RegionalFetch fetch;
        fetch.ran = update.ran;
        fetch.rules = qint64(update.rules.size());
        for (const auto& s : update.services)
          if (s.outcome == rules::ListUpdateOutcome::failed) fetch.failedServices << q(s.name);
        return fetch;
      },
      std::move(done));
}

bool StoreShieldServices::encryptedDNSInUse() const {
  dns::DNSPresetManager manager(store_);
  for (const auto& server : manager.activeServers())
    if (dns::detectDNSScheme(server) != dns::DNSScheme::plain) return true;
  return false;
}

bool StoreShieldServices::setAdBlockEnabled(bool on) { return store_.setAdblockEnabled(on); }

bool StoreShieldServices::turnOnEncryptedDNS() {
  // The preset first: Smart DNS is never turned on with servers that were
  // not chosen.
  if (!dns::DNSPresetManager(store_).selectPreset(dns::DNSPreset::all().front().id)) return false;
  return store_.setSmartDNSEnabled(true);
}

void ProbeStreamingChecker::run(std::function<void(std::vector<StreamingResult>)> done) {
  offThread<std::vector<StreamingResult>>(
      [] {
        auto options = probe::StreamingCheckOptions::fromEnvironment();
        std::vector<StreamingResult> out;
        for (const auto& r : probe::StreamingCheck::checkAll(probe::StreamingCheckCatalog::all(), options)) {
          std::optional<QString> region;
          if (r.region) region = q(*r.region);
          out.push_back({q(r.serviceID), statusOf(r.status), region});
        }
        return out;
      },
      std::move(done));
}

}  // namespace vindle::app
