#include "app_models/shield/shield_models.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <memory>

#include "model/server_name_flag.h"
#include "probe/streaming_check.h"
#include "rules/rule_catalogue.h"
#include "rules/suggestions.h"

namespace vindle::app {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

std::optional<QString> optionalQ(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return q(*s);
}

RuleStoreModel::Pack packOf(const rules::RulePack& p) {
  return {q(p.id), q(p.name), q(p.summary), q(p.systemImage), int(p.rules.size())};
}

}  // namespace

RegionSource RegionSource::system() {
  return {[] { return optionalQ(rules::RegionSignal::timeZoneCountryCode()); },
          [] { return optionalQ(rules::RegionSignal::localeCountryCode()); }};
}

// -- hub ----------------------------------------------------------------------

ShieldHubModel::ShieldHubModel(ShieldServices& services, std::function<bool(const QString&)> has, QObject* parent)
    : QObject(parent), services_(services), has_(std::move(has)) {
  refreshStatus();
}

void ShieldHubModel::refreshStatus() {
  Status next{services_.adBlockEnabled(), services_.adBlockRuleCount(), services_.regionalEnabled(),
              services_.regionalRuleCount(), int(services_.installedPackIDs().size())};
  // The rewrite-set count is no part of the status but is read afresh too.
  const int records = services_.rewriteSubscriptionCount();
  if (next == status_ && records == rewriteRecords_) return;
  status_ = next;
  rewriteRecords_ = records;
  emit changed();
}

QString ShieldHubModel::packsSubtitle(int installed) {
  if (installed < 1) return tr("Unblock WhatsApp calls, streaming & blocked apps");
  return installed == 1 ? tr("1 pack installed") : tr("%1 packs installed").arg(installed);
}

QString ShieldHubModel::rewriteSetsSubtitle(int records) {
  if (records < 1) return tr("Block in\u2011app ads your rules can\u2019t reach");
  return records == 1 ? tr("1 set installed") : tr("%1 sets installed").arg(records);
}

QString ShieldHubModel::switchSubtitle(bool enabled, qint64 rules, const QString& off) {
  if (!enabled) return off;
  // Switched on with no list loaded (a download that failed, or not yet
  // run) blocks nothing: said so, never "On · 0 rules".
  if (rules < 1) return tr("On \u00b7 no rules loaded yet");
  return rules == 1 ? tr("On \u00b7 1 rule") : tr("On \u00b7 %1 rules").arg(rules);
}

std::vector<ShieldHubModel::Section> ShieldHubModel::sections() const {
  const QString adBlock = switchSubtitle(status_.adBlockEnabled, status_.adBlockRuleCount,
                                         tr("Off \u2014 ads and trackers load normally"));
  const QString regional = switchSubtitle(status_.regionalEnabled, status_.regionalRuleCount,
                                          tr("Off \u2014 no per-service lists in use"));
  std::vector<Section> all = {
      {tr("Privacy & Blocking"),
       tr("Cut out what you didn\u2019t ask for \u2014 ads, trackers, and anyone watching the network you\u2019re on."),
       {{tr("Ad Blocking"), "shield.checkered", adBlock, "adBlock"},
        {tr("Encrypted DNS"), "lock.shield", tr("Stop the network reading which sites you visit"), "smartDNS"}}},
      {tr("Unblock"),
       tr("Get a service working where it\u2019s restricted. Every pack shows exactly what it changes before it\u2019s "
          "applied, and removes just as cleanly."),
       {{tr("Rule Store"), "square.grid.2x2.fill", packsSubtitle(status_.installedPacks), "ruleStore"},
        {tr("Streaming Mode"), "play.tv", tr("Route streaming services so they don\u2019t block you"),
         "streamingMode"},
        {tr("Regional Rules"), "globe.americas", regional, "regionalRules"}}},
      {tr("Automation"),
       tr("Decide when Vindle Proxy connects on its own."),
       {{tr("Auto Connect"), "bolt.horizontal", tr("Connect automatically on the networks you choose"), "onDemand"}}},
      {tr("Advanced \u2014 Content Rewriting"),
       tr("Change requests and responses as they pass through. Powerful, and the likeliest way to break a website "
          "\u2014 leave these alone unless you know why you want them."),
       {{tr("Rewrite Sets"), "wand.and.stars", rewriteSetsSubtitle(rewriteRecords_),
         "rewriteSubscriptions"},
        {tr("Modules"), "module.fill", tr("Import .stoverride rewrite & script modules"), "modules"},
        {tr("Scripts"), "scroll", tr("JavaScript for HTTP request & response rewriting"), "scriptLibrary"}}},
  };
  std::vector<Section> out;
  for (auto& section : all) {
    std::erase_if(section.rows, [&](const Row& row) { return !has_ || !has_(row.destination); });
    if (!section.rows.empty()) out.push_back(std::move(section));
  }
  return out;
}

// -- rule store -----------------------------------------------------------------

RuleStoreModel::RuleStoreModel(ShieldServices& services, std::optional<QString> localeRegion,
                               std::optional<QString> focusPackID, QObject* parent)
    : QObject(parent),
      services_(services),
      region_(std::move(localeRegion)),
      installed_(services.installedPackIDs()),
      focus_(std::move(focusPackID)) {}

void RuleStoreModel::revealFocus() {
  if (!focus_ || highlighted_) return;
  bool listed = false;
  if (auto recommended = recommendedPack()) listed = recommended->id == *focus_;
  for (const Category& category : categories()) {
    for (const Pack& pack : category.packs) listed |= pack.id == *focus_;
  }
  if (!listed) return;
  highlighted_ = focus_;
  emit changed();
}

std::optional<RuleStoreModel::Pack> RuleStoreModel::recommendedPack() const {
  const std::string code = region_.value_or(QString()).toUpper().toStdString();
  std::optional<std::string_view> asked;
  if (region_) asked = code;
  for (const rules::RulePack* p : rules::RulePackCatalog::recommended(asked)) {
    if (p->region == rules::PackRegion::global) continue;
    // Only the first regional pack is looked at.
    auto codes = rules::regionCountryCodes(p->region);
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) return std::nullopt;
    return packOf(*p);
  }
  return std::nullopt;
}

QString RuleStoreModel::recommendationTitle() const {
  auto pack = recommendedPack();
  if (!pack) return {};
  const auto* p = rules::RulePackCatalog::pack(pack->id.toStdString());
  return tr("Recommended for %1").arg(q(rules::regionDisplayName(p->region)));
}

std::vector<RuleStoreModel::Category> RuleStoreModel::categories() const {
  const auto recommended = recommendedPack();
  std::vector<Category> out;
  for (auto category : {rules::PackCategory::privacy, rules::PackCategory::messaging, rules::PackCategory::streaming,
                        rules::PackCategory::region, rules::PackCategory::security}) {
    Category c{q(rules::categoryTitle(category)), q(rules::categorySystemImage(category)), {}};
    for (const auto& p : rules::RulePackCatalog::all()) {
      if (p.category != category) continue;
      if (recommended && recommended->id == q(p.id)) continue;
      c.packs.push_back(packOf(p));
    }
    if (!c.packs.empty()) out.push_back(std::move(c));
  }
  return out;
}

bool RuleStoreModel::togglePack(const QString& id) {
  // The stored set decides, not what this screen last saw.
  const bool install = services_.installedPackIDs().count(id) == 0;
  if (!(install ? services_.installPack(id) : services_.removePack(id))) {
    installed_ = services_.installedPackIDs();
    emit changed();
    emit notSaved(install ? tr("The rule pack could not be added: your active configuration could not be written. "
                               "Nothing was changed.")
                          : tr("The rule pack could not be removed: your active configuration could not be written. "
                               "Nothing was changed."));
    return !install;
  }
  if (install) {
    installed_.insert(id);
  } else {
    installed_.erase(id);
  }
  emit changed();
  return install;
}

void RuleStoreModel::reload() {
  if (!assignChanged(installed_, services_.installedPackIDs())) return;
  emit changed();
}

// -- streaming presets ------------------------------------------------------------

StreamingModeModel::StreamingModeModel(ShieldServices& services, ServerStore& servers, Scheduler& scheduler,
                                       QObject* parent)
    : QObject(parent), services_(services), servers_(servers), scheduler_(scheduler),
      applied_(services.appliedPresetIDs()) {}

StreamingModeModel::~StreamingModeModel() {
  for (auto id : timers_) scheduler_.cancel(id);
}

std::vector<StreamingModeModel::Preset> StreamingModeModel::presets() {
  std::vector<Preset> out;
  for (const auto& p : rules::StreamingCatalog::all())
    out.push_back({q(p.id), q(p.name), q(p.systemImage), tr("%1 recommended").arg(q(p.recommendedFlag))});
  return out;
}

void StreamingModeModel::reload() {
  if (!assignChanged(applied_, services_.appliedPresetIDs())) return;
  emit changed();
}

std::optional<QString> StreamingModeModel::selectServerFor(const QString& flag) {
  if (flag.isEmpty()) return std::nullopt;
  for (const auto& server : servers_.servers()) {
    auto split = ServerNameFlag::split(server.name);
    if (split.flag && q(*split.flag) == flag) {
      // Not stored: the preset still routes through the proxy in use.
      if (!servers_.setDefaultServerId(server.id)) return std::nullopt;
      return q(split.name);
    }
  }
  return std::nullopt;
}

void StreamingModeModel::toggle(const QString& id) {
  const auto* preset = rules::StreamingCatalog::preset(id.toStdString());
  if (preset == nullptr) return;
  const QString name = q(preset->name);
  QString message;
  if (applied_.count(id) != 0) {
    if (!services_.removePreset(id)) {
      showToast(tr("%1 not removed: the configuration could not be written").arg(name));
      return;
    }
    applied_.erase(id);
    message = tr("%1 removed").arg(name);
  } else {
    if (!services_.applyPreset(id)) {
      showToast(tr("%1 not added: the configuration could not be written").arg(name));
      return;
    }
    applied_.insert(id);
    if (auto node = selectServerFor(q(preset->recommendedFlag)))
      message = tr("%1 on \u00b7 node: %2").arg(name, *node);
    else
      message = tr("%1 routed through your proxy").arg(name);
  }
  showToast(message);
}

void StreamingModeModel::showToast(const QString& message) {
  toast_ = message;
  emit changed();
  // A later message with another text is never cut short by this timer.
  auto id = std::make_shared<Scheduler::TimerId>(0);
  *id = scheduler_.after(kToastMilliseconds, [this, message, id] {
    timers_.erase(*id);
    if (toast_ != message) return;
    toast_.reset();
    emit changed();
  });
  timers_.insert(*id);
}

// -- streaming check -------------------------------------------------------------

StreamingCheckModel::StreamingCheckModel(StreamingChecker& checker, Connection& connection, QObject* parent)
    : QObject(parent), checker_(checker), connection_(connection) {
  connection_.addObserver(this, [this] { emit changed(); });
}

bool StreamingCheckModel::isConnected() const { return connection_.status() == ConnectionStatus::connected; }

QString StreamingCheckModel::statusLabel(StreamingStatus status) {
  switch (status) {
    case StreamingStatus::available: return tr("Works");
    case StreamingStatus::unavailable: return tr("Not in region");
    case StreamingStatus::blocked: return tr("Blocked");
    case StreamingStatus::inconclusive: break;
  }
  return tr("Couldn\u2019t tell");
}

StreamingCheckModel::Row StreamingCheckModel::row(const StreamingResult& result) {
  Row r{result.serviceID, QStringLiteral("tv"), {}, statusLabel(result.status), result.status};
  if (const auto* service = probe::StreamingCheckCatalog::serviceWithID(result.serviceID.toStdString())) {
    r.name = q(service->name);
    r.symbol = q(service->systemImage);
  }
  if (result.region) r.regionLine = tr("Region: %1").arg(*result.region);
  return r;
}

void StreamingCheckModel::run() {
  if (running_) return;
  running_ = true;
  results_.clear();
  emit changed();
  // The screen may be gone when the run ends: nothing is left to show then.
  checker_.run([this, alive = QPointer<StreamingCheckModel>(this)](std::vector<StreamingResult> results) {
    if (!alive) return;
    results_ = std::move(results);
    running_ = false;
    hasRun_ = true;
    emit changed();
  });
}

// -- regional rules ------------------------------------------------------------------

const QStringList& RegionalRulesModel::policies() {
  // Policy names as the rules write them: names, not texts of the interface.
  static constexpr const char* kPolicyNames[] = {"Proxy", "Direct", "Reject"};
  static const QStringList list = [] {
    QStringList names;
    for (const char* name : kPolicyNames) names << QString::fromLatin1(name);
    return names;
  }();
  return list;
}

QString RegionalRulesModel::sourcePage() { return QStringLiteral("https://github.com/blackmatrix7/ios_rule_script"); }

RegionalRulesModel::RegionalRulesModel(ShieldServices& services, QObject* parent)
    : QObject(parent), services_(services), enabled_(services.regionalEnabled()) {}

void RegionalRulesModel::setEnabled(bool on) {
  if (!assignChanged(enabled_, on)) return;
  if (!services_.setRegionalEnabled(on)) {
    enabled_ = services_.regionalEnabled();
    emit changed();
    emit notSaved(notSavedText());
    return;
  }
  emit changed();
}

QString RegionalRulesModel::notSavedText() {
  return tr("The regional rules setting could not be saved: the settings file could not be written. "
            "It is as it was.");
}

void RegionalRulesModel::readBackRefused() {
  rows_ = services_.regionalServices();
  emit changed();
  emit notSaved(notSavedText());
}

void RegionalRulesModel::reload() {
  if (!assignChanged(rows_, services_.regionalServices())) return;
  emit changed();
}

void RegionalRulesModel::setServiceEnabled(int row, bool on) {
  if (row < 0 || row >= int(rows_.size())) return;
  rows_[size_t(row)].enabled = on;
  QStringList ids;
  for (const auto& r : rows_)
    if (r.enabled) ids << r.id;
  if (!services_.setRegionalServices(ids)) return readBackRefused();
  emit changed();
}

void RegionalRulesModel::setPolicy(int row, const QString& policy) {
  if (row < 0 || row >= int(rows_.size())) return;
  rows_[size_t(row)].policy = policy;
  std::map<QString, QString> map;
  for (const auto& r : rows_) map[r.id] = r.policy;
  if (!services_.setRegionalPolicies(map)) return readBackRefused();
  emit changed();
}

void RegionalRulesModel::updateNow() {
  if (updating_) return;
  updating_ = true;
  result_.reset();
  emit changed();
  // Leaving the screen does not stop the fetch; it stores its results alone.
  services_.refreshRegional([this, alive = QPointer<RegionalRulesModel>(this)](RegionalFetch fetch) {
    if (!alive) return;
    updating_ = false;
    if (!fetch.error.isEmpty()) {
      result_ = fetch.error;
    } else if (!fetch.failedServices.isEmpty()) {
      QStringList lines;
      for (const QString& name : fetch.failedServices) lines << tr("Failed to fetch rules for %1.").arg(name);
      result_ = lines.join(QLatin1Char(' '));
    } else if (!fetch.ran) {
      result_ = tr("Regional rules are off.");
    } else {
      result_ = fetch.rules == 1 ? tr("Fetched 1 rule.") : tr("Fetched %1 rules.").arg(fetch.rules);
    }
    emit changed();
  });
}

std::optional<QString> RegionalRulesModel::addCustomSource(const QString& url, std::optional<QString> id) {
  if (url.isEmpty()) return tr("Enter the list's address.");
  // Lists decide where traffic goes: only fetched over https.
  if (!url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) || url.size() <= 8)
    return tr("Only https:// list addresses are accepted.");
  const QString key =
      id.value_or(QStringLiteral("custom-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper());
  const auto urlsBefore = services_.regionalURLs();
  auto urls = urlsBefore;
  urls[key] = url;
  if (!services_.setRegionalURLs(urls)) return notSavedText();
  QStringList enabled = services_.storedRegionalServices();
  enabled << key;
  if (!services_.setRegionalServices(enabled)) {
    // The address alone would be a source that is off: it is put back. If
    // that is refused too, the list shows it as the file holds it.
    if (!services_.setRegionalURLs(urlsBefore)) reload();
    return notSavedText();
  }
  reload();
  return std::nullopt;
}

}  // namespace vindle::app
