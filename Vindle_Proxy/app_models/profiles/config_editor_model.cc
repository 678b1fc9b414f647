#include <algorithm>

#include "app_models/profiles/config_editor_model.h"

#include <QUrl>

#include <array>
#include <set>
#include <tuple>
#include <type_traits>
#include <string>

#include "app_models/shell/assign_changed.h"
#include "app_models/routing/routing_screen_model.h"
#include "route/router.h"
#include "support/text.h"

namespace vindle::app {

namespace {

QString keywordOf(RuleType type) {
  const std::string_view raw = rawValue(type);
  return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

const QStringList& builtInPolicyNames() {
  static const QStringList names{QStringLiteral("PROXY"),          QStringLiteral("DIRECT"),
                                 QStringLiteral("REJECT"),         QStringLiteral("REJECT-NO-DROP"),
                                 QStringLiteral("REJECT-DROP"),    QStringLiteral("REJECT-TINYGIF")};
  return names;
}

}  // namespace

QString rulePolicyName(const RulePolicy& policy) {
  using K = RulePolicy::Kind;
  switch (policy.kind()) {
    case K::proxy: return QStringLiteral("PROXY");
    case K::direct: return QStringLiteral("DIRECT");
    case K::reject: return QStringLiteral("REJECT");
    case K::rejectNoDrop: return QStringLiteral("REJECT-NO-DROP");
    case K::rejectDrop: return QStringLiteral("REJECT-DROP");
    case K::rejectTinyGif: return QStringLiteral("REJECT-TINYGIF");
    case K::custom: return QString::fromStdString(policy.customName());
  }
  return {};
}

PolicyBadge rulePolicyBadge(const RulePolicy& policy) {
  using K = RulePolicy::Kind;
  switch (policy.kind()) {
    case K::proxy: return PolicyBadge::blue;
    case K::direct: return PolicyBadge::green;
    case K::custom: return PolicyBadge::orange;
    default: return PolicyBadge::red;
  }
}

// -- detail screen ------------------------------------------------------------

ConfigDetailModel::ConfigDetailModel(ConfigEntryStore& store, RoutingConfigs& configs, const QString& id,
                                     QObject* parent)
    : QObject(parent), store_(store), configs_(configs) {
  if (auto loaded = store_.load(id)) {
    entry_ = std::move(*loaded);
    valid_ = true;
  }
}

int ConfigDetailModel::generalCount(const GeneralSettings& general) {
  return 5 + (general.skipProxy.empty() ? 0 : 1) + (general.dnsServer.empty() ? 0 : 1);
}

std::vector<ConfigDetailModel::SectionRow> ConfigDetailModel::sections() const {
  const AppConfiguration& c = entry_.configuration;
  auto count = [](std::size_t n) { return QString::number(static_cast<qlonglong>(n)); };
  return {
      {Section::general, QT_TR_NOOP("General"), QString::number(generalCount(c.general))},
      {Section::rules, QT_TR_NOOP("Rule"), count(c.rules.size())},
      {Section::hosts, QT_TR_NOOP("Hosts"), count(c.hosts.size())},
      {Section::urlRewrites, QT_TR_NOOP("URL Rewrite"), count(c.urlRewrites.size())},
      {Section::httpsDecryption, QT_TR_NOOP("HTTPS Decryption"),
       c.httpsDecryption.enabled ? count(c.httpsDecryption.hostnames.size()) : QStringLiteral("0")},
      {Section::filters, QT_TR_NOOP("Filter"), count(c.filters.size())},
  };
}

void ConfigDetailModel::sectionWritten() { emit changed(); }

void ConfigDetailModel::editorClosed() {
  if (!valid_) return;
  if (store_.save(entry_)) {
    saveProblem_.reset();
  } else {
    // The screen shows what is stored, not edits that were lost.
    if (auto stored = store_.load(entry_.id)) entry_ = std::move(*stored);
    saveProblem_ = tr("Couldn't save the changes to %1. The configuration is as it was.").arg(entry_.name);
  }
  emit changed();
}

bool ConfigDetailModel::showsUse() const {
  const std::optional<QString> active = configs_.activeID();
  return !active || *active != entry_.id;
}

void ConfigDetailModel::use() {
  if (!valid_) return;
  if (!configs_.use(entry_.id)) {
    saveProblem_ = tr("Couldn't use %1: the change could not be saved.").arg(entry_.name);
    emit changed();
    return;
  }
  emit closeRequested();
}

QString ConfigDetailModel::deleteTitle() const { return tr("Delete %1?").arg(entry_.name); }

void ConfigDetailModel::confirmDelete() {
  if (!valid_) return;
  if (!configs_.remove(entry_.id)) {
    saveProblem_ = tr("Couldn't delete %1: the change could not be saved.").arg(entry_.name);
    emit changed();
    return;
  }
  emit closeRequested();
}

// -- rule list ------------------------------------------------------------------

RuleEditorModel::RuleEditorModel(SectionBinding<std::vector<RoutingRule>> rules, QObject* parent)
    : QObject(parent), rules_(std::move(rules)) {}

void RuleEditorModel::filterChanged() {
  shown_ = kPage;
  matching_.reset();
  emit changed();
}

void RuleEditorModel::setSearch(const QString& text) {
  if (!assignChanged(search_, text)) return;
  filterChanged();
}

void RuleEditorModel::setCategory(RuleCategory category) {
  if (!assignChanged(category_, category)) return;
  filterChanged();
}

void RuleEditorModel::setPolicyFilter(std::optional<QString> policy) {
  if (!assignChanged(policyFilter_, std::move(policy))) return;
  filterChanged();
}

QStringList RuleEditorModel::policyOptions() const {
  if (policyOptions_) return *policyOptions_;
  std::set<std::string_view> names;
  for (const SearchText& t : searchTexts()) names.insert(t.policyName);
  QStringList options{tr("Any")};
  for (std::string_view name : names) options << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  policyOptions_ = options;
  return options;
}

const std::vector<RuleEditorModel::SearchText>& RuleEditorModel::searchTexts() const {
  if (searchTexts_) return *searchTexts_;
  std::vector<SearchText> texts;
  texts.reserve(rules().size());
  for (const RoutingRule& rule : rules()) {
    SearchText t;
    t.policyName = rulePolicyName(rule.policy).toStdString();
    t.value = searchLowered(rule.value.value_or(std::string()));
    t.policy = searchLowered(t.policyName);
    texts.push_back(std::move(t));
  }
  searchTexts_ = std::move(texts);
  return *searchTexts_;
}

const std::vector<int>& RuleEditorModel::matching() const {
  if (matching_) return *matching_;
  const std::string query = searchLowered(trimSpacesAndTabs(search_).toStdString());
  const std::string policy = policyFilter_ ? policyFilter_->toStdString() : std::string();
  // The lower-cased keyword of each type, tested once per search.
  std::array<bool, std::tuple_size_v<std::decay_t<decltype(allRuleTypes())>>> keywordHit{};
  for (RuleType type : allRuleTypes()) {
    const std::string keyword = ascii::toLower(rawValue(type));
    keywordHit[static_cast<std::size_t>(type)] = !query.empty() && keyword.find(query) != std::string::npos;
  }
  const auto& list = rules();
  const auto& texts = searchTexts();
  std::vector<int> found;
  found.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RoutingRule& rule = list[i];
    if (!ruleCategoryIncludes(category_, rule.type)) continue;
    const SearchText& t = texts[i];
    if (policyFilter_ && t.policyName != policy) continue;
    if (!query.empty() && !keywordHit[static_cast<std::size_t>(rule.type)] &&
        t.value.find(query) == std::string::npos && t.policy.find(query) == std::string::npos) {
      continue;
    }
    found.push_back(static_cast<int>(i));
  }
  matching_ = std::move(found);
  return *matching_;
}

std::vector<int> RuleEditorModel::shownIndexes() const {
  const auto& all = matching();
  const std::size_t n = std::min(all.size(), static_cast<std::size_t>(std::max(shown_, 0)));
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<RuleListRow> RuleEditorModel::shownRows() const {
  return shownRows(0, std::min(shown_, static_cast<int>(matching().size())));
}

std::vector<RuleListRow> RuleEditorModel::shownRows(int first, int last) const {
  const auto& all = matching();
  last = std::min({last, shown_, static_cast<int>(all.size())});
  first = std::max(first, 0);
  std::vector<RuleListRow> rows;
  if (first >= last) return rows;
  rows.reserve(static_cast<std::size_t>(last - first));
  const auto& texts = searchTexts();
  for (int at = first; at < last; ++at) {
    const int index = all[static_cast<std::size_t>(at)];
    const RoutingRule& rule = rules()[static_cast<std::size_t>(index)];
    RuleListRow row;
    row.index = index;
    row.position = index + 1;
    row.keyword = keywordOf(rule.type);
    row.value = rule.value ? QString::fromStdString(*rule.value) : QStringLiteral("\u2014");
    row.policy = QString::fromStdString(texts[static_cast<std::size_t>(index)].policyName);
    row.badge = rulePolicyBadge(rule.policy);
    row.accessibleLabel = QStringLiteral("Rule ") + QString::number(row.position) + QStringLiteral(", ") +
                          row.keyword + QLatin1Char(' ') + (rule.value ? row.value : QString()) +
                          QStringLiteral(" to ") + row.policy;
    rows.push_back(std::move(row));
  }
  return rows;
}

QString RuleEditorModel::header() const {
  return tr("%1 of %2 rules").arg(static_cast<qlonglong>(matching().size())).arg(static_cast<qlonglong>(rules().size()));
}

bool RuleEditorModel::filterActive() const {
  return !trimSpacesAndTabs(search_).isEmpty() || category_ != RuleCategory::all || policyFilter_.has_value();
}

QString RuleEditorModel::footer() const {
  return filterActive() ? tr("Reordering is available when no filter is active.") : tr("First match wins.");
}

bool RuleEditorModel::hasMore() const { return shown_ < static_cast<int>(matching().size()); }

int RuleEditorModel::moreCount() const {
  return std::min(static_cast<int>(matching().size()) - shown_, kPage);
}

QString RuleEditorModel::moreTitle() const { return tr("Show %1 more").arg(moreCount()); }
QString RuleEditorModel::allTitle() const { return tr("Show all %1").arg(static_cast<qlonglong>(matching().size())); }

void RuleEditorModel::showMore() {
  shown_ += kPage;
  emit changed();
}

void RuleEditorModel::showAll() {
  shown_ = static_cast<int>(matching().size());
  emit changed();
}

void RuleEditorModel::removeShown(const std::vector<int>& positions) {
  const std::vector<int> shown = shownIndexes();
  std::vector<int> indexes;
  for (int p : positions) {
    if (p >= 0 && p < static_cast<int>(shown.size())) indexes.push_back(shown[static_cast<std::size_t>(p)]);
  }
  if (indexes.empty()) return;
  removeItems(rules_.get(), indexes);
  rules_.write();
  rulesWritten();
}

bool RuleEditorModel::move(const std::vector<int>& from, int to) {
  if (!canMove()) return false;
  moveItems(rules_.get(), from, to);
  rules_.write();
  rulesWritten();
  return true;
}

void RuleEditorModel::rulesWritten() {
  matching_.reset();
  searchTexts_.reset();
  policyOptions_.reset();
  emit changed();
}

// -- rule form ------------------------------------------------------------------

RuleFormModel::RuleFormModel(SectionBinding<std::vector<RoutingRule>> rules, std::optional<int> editIndex,
                             QObject* parent)
    : QObject(parent), rules_(std::move(rules)) {
  const auto& list = rules_.get();
  if (editIndex && *editIndex >= 0 && *editIndex < static_cast<int>(list.size())) {
    editIndex_ = editIndex;
    const RoutingRule& rule = list[static_cast<std::size_t>(*editIndex)];
    type_ = rule.type;
    value_ = QString::fromStdString(rule.value.value_or(std::string()));
    policy_ = rulePolicyName(rule.policy);
    noResolve_ = rule.noResolve;
  }
}

QString RuleFormModel::title() const { return isEdit() ? tr("Edit rule") : tr("Add rule"); }

void RuleFormModel::setType(RuleType type) {
  if (!typeEditable() || type == type_) return;
  type_ = type;
  emit changed();
}

void RuleFormModel::setValue(const QString& value) {
  if (assignChanged(value_, value)) emit changed();
}

void RuleFormModel::setPolicy(const QString& policy) {
  if (assignChanged(policy_, policy)) emit changed();
}

void RuleFormModel::setNoResolve(bool on) {
  if (assignChanged(noResolve_, on)) emit changed();
}

bool RuleFormModel::typeEditable() const {
  if (!editIndex_) return true;
  const auto& addable = addableRuleTypes();
  return std::find(addable.begin(), addable.end(), type_) != addable.end();
}

QString RuleFormModel::placeholder() const {
  switch (type_) {
    case RuleType::ruleSet: return tr("RULE-SET URL (https://\u2026/rules.list)");
    case RuleType::urlRegex: return tr("URL regex (e.g. ^https?://ads\\.)");
    case RuleType::userAgent: return tr("User-Agent pattern (e.g. *MyApp*)");
    default: return tr("Value (e.g. example.com)");
  }
}

std::optional<QString> RuleFormModel::hint() const {
  switch (type_) {
    case RuleType::domain:
      return tr("DOMAIN matches this exact host only. Use DOMAIN-SUFFIX to include subdomains.");
    case RuleType::ruleSet:
      return tr("Downloads a remote rule list (DOMAIN / DOMAIN-SUFFIX / IP-CIDR lines) and applies the selected "
                "policy to every entry. Refreshed on connect.");
    case RuleType::userAgent:
      return tr("Matches the HTTP User-Agent (wildcards * and ?). Applied to decrypted HTTPS via MitM; use REJECT "
                "to block matching requests.");
    case RuleType::urlRegex:
      return tr("Matches the full request URL (regular expression). Applied to decrypted HTTPS via MitM; use REJECT "
                "to block matching requests.");
    default: return std::nullopt;
  }
}

QStringList RuleFormModel::policyOptions() const {
  QStringList options = builtInPolicyNames();
  if (!options.contains(policy_)) options << policy_;
  return options;
}

bool RuleFormModel::canSave() const { return type_ == RuleType::final || !isBlank(value_); }

std::optional<QString> RuleFormModel::problem() const {
  if (canSave()) return std::nullopt;
  return tr("Enter a value for %1.").arg(keywordOf(type_));
}

RulePolicy RuleFormModel::policyFromName(const QString& name) {
  using K = RulePolicy::Kind;
  static const std::pair<const char*, K> kBuiltIn[] = {{"PROXY", K::proxy},
                                                      {"DIRECT", K::direct},
                                                      {"REJECT", K::reject},
                                                      {"REJECT-NO-DROP", K::rejectNoDrop},
                                                      {"REJECT-DROP", K::rejectDrop},
                                                      {"REJECT-TINYGIF", K::rejectTinyGif}};
  for (const auto& [text, kind] : kBuiltIn) {
    if (name == QLatin1String(text)) return kind;
  }
  return RulePolicy::custom(name.toStdString());
}

bool RuleFormModel::save() {
  if (!canSave()) return false;
  RoutingRule rule;
  rule.type = type_;
  if (type_ != RuleType::final) rule.value = trimSpacesAndTabs(value_).toStdString();
  rule.policy = policyFromName(policy_);
  rule.noResolve = noResolve_;
  auto& list = rules_.get();
  if (editIndex_ && *editIndex_ >= 0 && *editIndex_ < static_cast<int>(list.size())) {
    list[static_cast<std::size_t>(*editIndex_)] = std::move(rule);
  } else {
    // The router stops at the first FINAL rule, so a rule added after it
    // would never be reached: a new rule goes in front of it (a new FINAL
    // rule goes last).
    auto at = list.end();
    if (rule.type != RuleType::final) {
      at = std::find_if(list.begin(), list.end(), [](const RoutingRule& r) { return r.type == RuleType::final; });
    }
    list.insert(at, std::move(rule));
  }
  rules_.write();
  return true;
}

// -- rule test ------------------------------------------------------------------

RuleTestModel::RuleTestModel(std::vector<RoutingRule> rules, QObject* parent)
    : QObject(parent), rules_(std::move(rules)) {}

void RuleTestModel::setURL(const QString& url) {
  if (assignChanged(url_, url)) emit changed();
}

void RuleTestModel::run() {
  Answer a = answer(rules_, url_);
  result_ = std::move(a.result);
  matched_ = std::move(a.matched);
  emit changed();
}

std::optional<QString> RuleTestModel::matchedText() const {
  if (!matched_) return std::nullopt;
  return QStringLiteral("%1, %2, %3")
      .arg(keywordOf(matched_->type), QString::fromStdString(matched_->value.value_or(std::string())),
           rulePolicyName(matched_->policy));
}

RuleTestModel::Answer RuleTestModel::answer(const std::vector<RoutingRule>& rules, const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return {tr("Invalid URL"), std::nullopt};
  const std::string host = searchLowered(parsed.host(QUrl::FullyEncoded).toStdString());
  for (const RoutingRule& rule : rules) {
    bool matches = false;
    if (!rule.value) {
      matches = rule.type == RuleType::final;
    } else {
      int engineType = -1;
      if (rule.type == RuleType::domain) engineType = VC_RULE_DOMAIN;
      else if (rule.type == RuleType::domainSuffix) engineType = VC_RULE_DOMAIN_SUFFIX;
      else if (rule.type == RuleType::domainKeyword) engineType = VC_RULE_DOMAIN_KEYWORD;
      if (engineType >= 0) {
        const std::string value = searchLowered(*rule.value);
        matches = vc::rule_matches(nullptr, engineType, value.c_str(), host.c_str(), nullptr, 0, nullptr);
      }
    }
    if (matches) return {rulePolicyName(rule.policy), rule};
  }
  std::optional<RoutingRule> final;
  for (const RoutingRule& rule : rules) {
    if (rule.type == RuleType::final) {
      final = rule;
      break;
    }
  }
  return {QStringLiteral("DIRECT (FINAL)"), final};
}

}  // namespace vindle::app
