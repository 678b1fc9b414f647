#pragma once

// The editor of one stored configuration entry: the detail screen with its
// section counts, the rule list (search, category and policy filters, paging,
// delete and move), the rule form and the rule test. The editors change a
// section in place through a binding and report each write; the detail screen
// stores its working copy when an editor closes.

#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "app_models/routing/rule_browser_model.h"
#include "app_models/shell/search_text.h"
#include "model/app_configuration.h"

namespace vindle::app {

class RoutingConfigs;

// One section of an entry being edited. Editors change `*value` and then call
// write(); the opener decides when the entry is stored.
template <typename T>
struct SectionBinding {
  T* value = nullptr;
  std::function<void()> written;

  T& get() const { return *value; }
  void write() const {
    if (written) written();
  }
};

// The entry as the editor sees it; the store keeps its other fields.
struct EditedEntry {
  QString id;
  QString name;
  AppConfiguration configuration;
};

// Reads and stores entries by id (an upsert). Storing the active entry makes a
// running tunnel take it up.
class ConfigEntryStore {
 public:
  virtual ~ConfigEntryStore() = default;
  virtual std::optional<EditedEntry> load(const QString& id) = 0;
  // False when the store could not write it (nothing of it was kept).
  virtual bool save(const EditedEntry& entry) = 0;
};

// Blank: empty once spaces and tabs (not line breaks) are removed from both ends.
inline bool isBlank(const QString& text) { return trimSpacesAndTabs(text).isEmpty(); }

// Moves the items at `from` (positions before the move) so that they land
// before position `to`, counted in the list before the removal.
template <typename T>
void moveItems(std::vector<T>& list, std::vector<int> from, int to);
// Removes the items at `positions` (in any order, out-of-range ones ignored).
template <typename T>
void removeItems(std::vector<T>& list, std::vector<int> positions);

// -- detail screen ------------------------------------------------------------

class ConfigDetailModel final : public QObject {
  Q_OBJECT
 public:
  enum class Section { general, rules, hosts, urlRewrites, httpsDecryption, filters };
  struct SectionRow {
    Section section;
    const char* title;  // "General", "Rule", ...: a key of this model's texts
    QString count;  // "7", or "0" for HTTPS decryption that is off
  };

  // The entry is read once; a missing one leaves the model invalid.
  ConfigDetailModel(ConfigEntryStore& store, RoutingConfigs& configs, const QString& id, QObject* parent = nullptr);

  bool isValid() const { return valid_; }
  const EditedEntry& entry() const { return entry_; }
  AppConfiguration& configuration() { return entry_.configuration; }
  QString title() const { return entry_.name; }
  std::vector<SectionRow> sections() const;
  static int generalCount(const GeneralSettings& general);

  // Editors report writes here (the counts follow at once); a closing editor
  // hands the working copy to the store, changed or not. A copy the store
  // does not take is dropped for the stored entry, and saveProblem() says so
  // until a later save succeeds (also a use or delete that was not stored,
  // which leaves the screen open).
  void sectionWritten();
  void editorClosed();
  std::optional<QString> saveProblem() const { return saveProblem_; }
  template <typename T>
  SectionBinding<T> binding(T AppConfiguration::*member) {
    return {&(entry_.configuration.*member), [this] { sectionWritten(); }};
  }

  // A copy of the rules for the rule test, taken now.
  std::vector<RoutingRule> rulesForTest() const { return entry_.configuration.rules; }

  bool showsUse() const;
  void use();
  QString deleteTitle() const;  // "Delete <name>?"
  void confirmDelete();

 signals:
  void changed();
  // After "Use This Config" or a delete: the screen closes.
  void closeRequested();

 private:
  ConfigEntryStore& store_;
  RoutingConfigs& configs_;
  EditedEntry entry_;
  bool valid_ = false;
  std::optional<QString> saveProblem_;
};

// -- rule list ------------------------------------------------------------------

// The policy name rows, filters and the rule test show: "PROXY", "DIRECT",
// "REJECT", "REJECT-NO-DROP", "REJECT-DROP", "REJECT-TINYGIF" or the custom
// name itself.
QString rulePolicyName(const RulePolicy& policy);
enum class PolicyBadge { blue, green, red, orange };
PolicyBadge rulePolicyBadge(const RulePolicy& policy);

struct RuleListRow {
  int index = 0;     // in the whole list
  int position = 0;  // index + 1
  QString keyword;
  QString value;  // "—" when the rule has none
  QString policy;
  PolicyBadge badge = PolicyBadge::blue;
  QString accessibleLabel;  // "Rule 3, DOMAIN-SUFFIX example.com to PROXY"
};

class RuleEditorModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPage = 150;

  explicit RuleEditorModel(SectionBinding<std::vector<RoutingRule>> rules, QObject* parent = nullptr);

  const std::vector<RoutingRule>& rules() const { return rules_.get(); }
  const QString& search() const { return search_; }
  void setSearch(const QString& text);
  RuleCategory category() const { return category_; }
  void setCategory(RuleCategory category);
  const std::optional<QString>& policyFilter() const { return policyFilter_; }
  void setPolicyFilter(std::optional<QString> policy);
  // "Any" first (no filter), then the distinct policy names in string order.
  QStringList policyOptions() const;

  // Indexes of the matching rules, in list order.
  const std::vector<int>& matching() const;
  // The first `shown` matching indexes.
  std::vector<int> shownIndexes() const;
  std::vector<RuleListRow> shownRows() const;
  // The rows of the shown positions [first, last) (a page added by "more").
  std::vector<RuleListRow> shownRows(int first, int last) const;
  int shown() const { return shown_; }
  // "12 of 340 rules"
  QString header() const;
  bool filterActive() const;
  bool canMove() const { return !filterActive(); }
  QString footer() const;
  // The paging buttons, when fewer rules are shown than match.
  bool hasMore() const;
  int moreCount() const;
  QString moreTitle() const;  // "Show 150 more"
  QString allTitle() const;   // "Show all 400"
  void showMore();
  void showAll();

  // Positions within the shown rows.
  void removeShown(const std::vector<int>& positions);
  // With no filter active only: rows at `from` land before `to`.
  bool move(const std::vector<int>& from, int to);

  // The form's target after an add or edit: re-read the list.
  void rulesWritten();

 signals:
  void changed();

 private:
  void filterChanged();
  SectionBinding<std::vector<RoutingRule>> rules_;
  QString search_;
  RuleCategory category_ = RuleCategory::all;
  std::optional<QString> policyFilter_;
  int shown_ = kPage;
  mutable std::optional<std::vector<int>> matching_;
  // Per rule, the lower-cased value and policy name that search compares,
  // and the policy name the policy filter compares; built once per list.
  struct SearchText {
    std::string value, policy, policyName;
  };
  const std::vector<SearchText>& searchTexts() const;
  mutable std::optional<std::vector<SearchText>> searchTexts_;
  mutable std::optional<QStringList> policyOptions_;
};

// -- rule form ------------------------------------------------------------------

class RuleFormModel final : public QObject {
  Q_OBJECT
 public:
  // `editIndex` outside the list turns the form into an add form.
  RuleFormModel(SectionBinding<std::vector<RoutingRule>> rules, std::optional<int> editIndex,
                QObject* parent = nullptr);

  bool isEdit() const { return editIndex_.has_value(); }
  QString title() const;  // "Edit rule" / "Add rule"
  static const std::vector<RuleType>& typeOptions() { return addableRuleTypes(); }
  RuleType type() const { return type_; }
  void setType(RuleType type);
  const QString& value() const { return value_; }
  void setValue(const QString& value);
  const QString& policy() const { return policy_; }
  void setPolicy(const QString& policy);
  bool noResolve() const { return noResolve_; }
  void setNoResolve(bool on);

  bool typeEditable() const;
  bool showsValueField() const { return typeEditable() && type_ != RuleType::final; }
  bool showsNoResolve() const { return type_ == RuleType::ipCIDR || type_ == RuleType::ipCIDR6; }
  QString placeholder() const;
  std::optional<QString> hint() const;
  // The six built-in names, then the current policy when it is none of them.
  QStringList policyOptions() const;
  bool canSave() const;
  // The blocking reason shown under the form; none when the form can be saved.
  std::optional<QString> problem() const;
  // Writes the rule (append, or replace at the edit index); false when invalid.
  bool save();

  static RulePolicy policyFromName(const QString& name);

 signals:
  void changed();

 private:
  SectionBinding<std::vector<RoutingRule>> rules_;
  std::optional<int> editIndex_;
  RuleType type_ = RuleType::domainSuffix;
  QString value_;
  QString policy_ = QStringLiteral("PROXY");
  bool noResolve_ = false;
};

// -- rule test ------------------------------------------------------------------

class RuleTestModel final : public QObject {
  Q_OBJECT
 public:
  static QString defaultURL() { return QStringLiteral("https://www.wikipedia.org"); }

  explicit RuleTestModel(std::vector<RoutingRule> rules, QObject* parent = nullptr);

  const QString& url() const { return url_; }
  void setURL(const QString& url);
  void run();
  const std::optional<QString>& result() const { return result_; }
  const std::optional<RoutingRule>& matched() const { return matched_; }
  // "DOMAIN-SUFFIX, example.com, PROXY"
  std::optional<QString> matchedText() const;

  // The answer for a URL: its host tested against the DOMAIN, DOMAIN-SUFFIX,
  // DOMAIN-KEYWORD and value-less FINAL rules in order, by the router's own
  // tests; "Invalid URL" when the text has no host.
  struct Answer {
    QString result;
    std::optional<RoutingRule> matched;
  };
  static Answer answer(const std::vector<RoutingRule>& rules, const QString& url);

 signals:
  void changed();

 private:
  std::vector<RoutingRule> rules_;
  QString url_ = defaultURL();
  std::optional<QString> result_;
  std::optional<RoutingRule> matched_;
};

// -- list helpers ---------------------------------------------------------------

template <typename T>
void removeItems(std::vector<T>& list, std::vector<int> positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (*it >= 0 && *it < static_cast<int>(list.size())) list.erase(list.begin() + *it);
  }
}

template <typename T>
void moveItems(std::vector<T>& list, std::vector<int> from, int to) {
  std::sort(from.begin(), from.end());
  from.erase(std::unique(from.begin(), from.end()), from.end());
  std::erase_if(from, [&](int i) { return i < 0 || i >= static_cast<int>(list.size()); });
  if (from.empty()) return;
  to = std::clamp(to, 0, static_cast<int>(list.size()));
  std::vector<T> moved;
  int before = 0;  // moved items that stood before the target
  for (int i : from) {
    moved.push_back(std::move(list[static_cast<size_t>(i)]));
    if (i < to) ++before;
  }
  removeItems(list, from);
  const int at = to - before;
  list.insert(list.begin() + at, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
}

}  // namespace vindle::app
