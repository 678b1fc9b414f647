#pragma once

// The rule browser of one imported profile: its rules in stored order,
// narrowed by category and search text, and the "Which rule wins?" tester,
// which walks the whole list the way the router's domain tests do and names
// the first rule that takes a host.

#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "model/routing_rule.h"

namespace vindle::app {

enum class RuleCategory { all, domain, ip, process, logical, final };
const std::array<RuleCategory, 6>& allRuleCategories();
// "All", "Domain", "IP", "Process", "Logical", "Final": the title and raw text.
QString ruleCategoryTitle(RuleCategory category);
std::optional<RuleCategory> ruleCategoryFromRaw(const QString& text);
bool ruleCategoryIncludes(RuleCategory category, RuleType type);

// How a policy is named in rows and answers ("PROXY", "DIRECT", "REJECT",
// "REJECT-DROP", "REJECT-TINYGIF", or the group's name).
QString policyLabel(const RulePolicy& policy);
enum class PolicyTint { brand, green, red };
PolicyTint policyTint(const RulePolicy& policy);

// The answer for `host` (trimmed of spaces and tabs, lower-cased; none when
// that leaves nothing): the first DOMAIN, DOMAIN-SUFFIX or DOMAIN-KEYWORD
// rule that takes it, or a FINAL rule reached first; every other type is
// passed over.
std::optional<QString> hostTestAnswer(const std::vector<RoutingRule>& rules, const QString& host);

struct RuleRow {
  int index = 0;  // 1-based position in the full list
  QString keyword;
  QString value;  // "—" when the rule has none
  bool unsupported = false;
  QString policy;
  PolicyTint tint = PolicyTint::brand;
  QString accessibleLabel;
};

class RuleBrowserModel final : public QObject {
  Q_OBJECT
 public:
  explicit RuleBrowserModel(std::vector<RoutingRule> rules, QObject* parent = nullptr);

  bool isEmpty() const { return rules_.empty(); }
  RuleCategory filter() const { return filter_; }
  void setFilter(RuleCategory filter);
  const QString& search() const { return search_; }
  void setSearch(const QString& text);
  std::vector<RuleRow> visibleRows() const;
  // "%1 rules" with the number of visible rows.
  QString countText() const;

  const QString& testHost() const { return testHost_; }
  void setTestHost(const QString& host) { testHost_ = host; emit changed(); }
  bool canTest() const { return !testHost_.isEmpty(); }
  void runHostTest();
  const std::optional<QString>& testResult() const { return testResult_; }

  static RuleRow row(int index, const RoutingRule& rule);

 signals:
  void changed();

 private:
  std::vector<RoutingRule> rules_;
  RuleCategory filter_ = RuleCategory::all;
  QString search_;
  QString testHost_;
  std::optional<QString> testResult_;
};

}  // namespace vindle::app
