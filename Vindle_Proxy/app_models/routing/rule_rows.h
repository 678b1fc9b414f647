#pragma once

// The rules of one profile as a keyed list for the rule browser's view: one
// row a rule in stored order, narrowed by category and search text.

#include <QString>

#include <vector>

#include "app_models/inspection/keyed_rows_model.h"
#include "app_models/routing/rule_browser_model.h"

namespace vindle::app {

struct RuleListItem {
  RuleRow row;
  RuleType type = RuleType::domain;
  QString rawValue;  // empty when the rule has none
};

struct RuleListKey {
  QString operator()(const RuleListItem& item) const { return QString::number(item.row.index); }
};

// The text is the rule's value ("—" for none); the roles give what the row's
// badges draw. The search looks at the value and the keyword (case ignored)
// of the rules of the chosen category.
class RuleRows final : public KeyedRowsModel<RuleListItem, RuleListKey> {
  Q_OBJECT
 public:
  enum Role {
    kIndex = row_role::kFirstOwn,  // 1-based position in the full list
    kKeyword,                      // "DOMAIN-SUFFIX"
    kUnsupported,                  // bool
    kPolicy,                       // "PROXY", a group's name
    kPolicyTint,                   // int(PolicyTint)
  };
  explicit RuleRows(QObject* parent = nullptr);

  void setRules(const std::vector<RoutingRule>& rules);
  RuleCategory category() const { return category_; }
  // The proxy filters again after a change.
  void setCategory(RuleCategory category) { category_ = category; }
  bool rowMatches(int row, const QString& search) const override;

 protected:
  QVariant cell(const RuleListItem& item, int column, int role) const override;
  bool sameOnScreen(const RuleListItem& a, const RuleListItem& b) const override;

 private:
  RuleCategory category_ = RuleCategory::all;
};

}  // namespace vindle::app
