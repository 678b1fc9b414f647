#include "app_models/routing/rule_rows.h"

namespace vindle::app {

RuleRows::RuleRows(QObject* parent) : KeyedRowsModel(1, parent) {}

void RuleRows::setRules(const std::vector<RoutingRule>& rules) {
  std::vector<RuleListItem> items;
  items.reserve(rules.size());
  for (std::size_t offset = 0; offset < rules.size(); ++offset) {
    const RoutingRule& rule = rules[offset];
    items.push_back({RuleBrowserModel::row(int(offset) + 1, rule), rule.type,
                     rule.value ? QString::fromStdString(*rule.value) : QString()});
  }
  setRows(std::move(items));
}

bool RuleRows::rowMatches(int row, const QString& search) const {
  const RuleListItem& item = at(row);
  if (!ruleCategoryIncludes(category_, item.type)) return false;
  return search.isEmpty() || item.rawValue.contains(search, Qt::CaseInsensitive) ||
         item.row.keyword.contains(search, Qt::CaseInsensitive);
}

QVariant RuleRows::cell(const RuleListItem& item, int, int role) const {
  const RuleRow& r = item.row;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return r.value;
    case Qt::AccessibleTextRole: return r.accessibleLabel;
    case row_role::kSort:
    case kIndex: return r.index;
    case kKeyword: return r.keyword;
    case kUnsupported: return r.unsupported;
    case kPolicy: return r.policy;
    case kPolicyTint: return int(r.tint);
    default: return {};
  }
}

bool RuleRows::sameOnScreen(const RuleListItem& a, const RuleListItem& b) const {
  return a.row.keyword == b.row.keyword && a.row.value == b.row.value && a.row.unsupported == b.row.unsupported &&
         a.row.policy == b.row.policy && a.row.tint == b.row.tint;
}

}  // namespace vindle::app
