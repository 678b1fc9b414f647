#include "app_models/routing/rule_browser_model.h"

#include <string>
#include <string_view>

#include "app_models/shell/assign_changed.h"
#include "app_models/profiles/config_editor_model.h"
#include "app_models/inspection/row_search_proxy.h"
#include "app_models/routing/rule_rows.h"
#include "app_models/shell/search_text.h"
#include "support/named_value.h"

namespace vindle::app {

namespace {

QString keywordOf(RuleType type) { return QString::fromLatin1(rawValue(type).data(), static_cast<qsizetype>(rawValue(type).size())); }

}  // namespace

const std::array<RuleCategory, 6>& allRuleCategories() {
  static const std::array<RuleCategory, 6> all{RuleCategory::all,     RuleCategory::domain,  RuleCategory::ip,
                                               RuleCategory::process, RuleCategory::logical, RuleCategory::final};
  return all;
}

QString ruleCategoryTitle(RuleCategory category) {
  // By the enumerators' numbers.
  static constexpr std::array<std::string_view, 6> kTitles = {"All", "Domain", "IP", "Process", "Logical", "Final"};
  return QString::fromUtf8(nameAt(kTitles, category));
}

std::optional<RuleCategory> ruleCategoryFromRaw(const QString& text) {
  return valueNamed(allRuleCategories(), ruleCategoryTitle, text);
}

bool ruleCategoryIncludes(RuleCategory category, RuleType type) {
  using T = RuleType;
  switch (category) {
    case RuleCategory::all: return true;
    case RuleCategory::domain:
      return type == T::domain || type == T::domainSuffix || type == T::domainKeyword || type == T::domainRegex ||
             type == T::geosite;
    case RuleCategory::ip:
      return type == T::ipCIDR || type == T::ipCIDR6 || type == T::ipASN || type == T::geoip || type == T::ipSuffix;
    case RuleCategory::process:
      return type == T::processName || type == T::processPath || type == T::processNameRegex ||
             type == T::processPathRegex;
    case RuleCategory::logical: return type == T::logical || type == T::subRule;
    case RuleCategory::final: return type == T::final;
  }
  return false;
}

QString policyLabel(const RulePolicy& policy) {
  // The browser shows a REJECT-NO-DROP rule as a plain REJECT.
  if (policy.kind() == RulePolicy::Kind::rejectNoDrop) return QStringLiteral("REJECT");
  return rulePolicyName(policy);
}

PolicyTint policyTint(const RulePolicy& policy) {
  using K = RulePolicy::Kind;
  switch (policy.kind()) {
    case K::proxy:
    case K::custom: return PolicyTint::brand;
    case K::direct: return PolicyTint::green;
    default: return PolicyTint::red;
  }
}

std::optional<QString> hostTestAnswer(const std::vector<RoutingRule>& rules, const QString& input) {
  const QString trimmed = trimSpacesAndTabs(input).toLower();
  if (trimmed.isEmpty()) return std::nullopt;
  const std::string host = trimmed.toStdString();
  int position = 0;
  for (const RoutingRule& rule : rules) {
    ++position;
    if (!rule.value) {
      if (rule.type != RuleType::final) continue;
      return QStringLiteral("Rule %1: FINAL \u2192 %2").arg(position).arg(policyLabel(rule.policy));
    }
    if (rule.type != RuleType::domain && rule.type != RuleType::domainSuffix && rule.type != RuleType::domainKeyword) {
      continue;
    }
    const std::string value = searchLowered(*rule.value);
    bool matches = false;
    if (rule.type == RuleType::domain) {
      matches = host == value;
    } else if (rule.type == RuleType::domainSuffix) {
      matches = host == value || (host.size() > value.size() && host.ends_with(value) &&
                                  host[host.size() - value.size() - 1] == '.');
    } else {
      matches = host.find(value) != std::string::npos;
    }
    if (!matches) continue;
    return QStringLiteral("Rule %1: %2,%3 \u2192 %4")
        .arg(position)
        .arg(keywordOf(rule.type), QString::fromStdString(value), policyLabel(rule.policy));
  }
  return QStringLiteral("No rule matched \u2014 traffic follows the final policy.");
}

RuleBrowserModel::RuleBrowserModel(std::vector<RoutingRule> rules, QObject* parent)
    : QObject(parent),
      rules_(std::move(rules)),
      rows_(std::make_unique<RuleRows>()),
      shown_(std::make_unique<RowSearchProxy>(*rows_)) {
  rows_->setRules(rules_);
  shown_->sort(0, Qt::AscendingOrder);
}

RuleBrowserModel::~RuleBrowserModel() = default;

QAbstractItemModel& RuleBrowserModel::shownRows() const { return *shown_; }

void RuleBrowserModel::setFilter(RuleCategory filter) {
  if (!assignChanged(filter_, filter)) return;
  rows_->setCategory(filter);
  shown_->refilter();
  emit changed();
}

void RuleBrowserModel::setSearch(const QString& text) {
  if (!assignChanged(search_, text)) return;
  shown_->setSearch(text);
  emit changed();
}

RuleRow RuleBrowserModel::row(int index, const RoutingRule& rule) {
  RuleRow row;
  row.index = index;
  row.keyword = keywordOf(rule.type);
  row.value = rule.value ? QString::fromStdString(*rule.value) : QStringLiteral("\u2014");
  row.unsupported = !isSupported(rule.type);
  row.policy = policyLabel(rule.policy);
  row.tint = policyTint(rule.policy);
  row.accessibleLabel = QObject::tr("Rule %1, %2 %3 to %4")
                            .arg(index)
                            .arg(row.keyword, rule.value ? row.value : QString(), row.policy);
  return row;
}

std::vector<RuleRow> RuleBrowserModel::visibleRows() const {
  std::vector<RuleRow> rows;
  for (std::size_t offset = 0; offset < rules_.size(); ++offset) {
    const RoutingRule& rule = rules_[offset];
    if (!ruleCategoryIncludes(filter_, rule.type)) continue;
    if (!search_.isEmpty()) {
      const QString value = rule.value ? QString::fromStdString(*rule.value) : QString();
      if (!value.contains(search_, Qt::CaseInsensitive) && !keywordOf(rule.type).contains(search_, Qt::CaseInsensitive)) {
        continue;
      }
    }
    rows.push_back(row(static_cast<int>(offset) + 1, rule));
  }
  return rows;
}

QString RuleBrowserModel::countText() const {
  return tr("%1 rules").arg(visibleRows().size());
}

void RuleBrowserModel::runHostTest() {
  auto answer = hostTestAnswer(rules_, testHost_);
  if (!answer) return;
  testResult_ = std::move(answer);
  emit changed();
}

}  // namespace vindle::app
