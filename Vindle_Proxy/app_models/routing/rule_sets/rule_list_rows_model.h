#pragma once

// The rule subscriptions as an item model: for each section (the person's
// region first, then each client family) a heading row, then one row per
// list with its summary, its "publisher · licence · purpose" line and
// whether it is switched on. Switching one list changes its row only.

#include "app_models/routing/rule_sets/rule_lists_model.h"
#include "app_models/shell/keyed_list_model.h"

namespace vindle::app {

struct RuleSubscriptionRow {
  enum class Kind { heading, entry };
  Kind kind = Kind::entry;
  QString key;      // "heading:<section>" or "entry:<section>:<id>"
  QString title;    // the heading's or the list's name
  QString symbol;   // a heading's
  QString summary;  // a list's
  QString detail;
  QString id;
  bool on = false;
  bool first = false;  // the first list of its section
  bool last = false;   // the last one
};

class RuleListRowsModel final : public KeyedListModel<RuleSubscriptionRow, QString> {
 public:
  enum Role {
    kindRole = Qt::UserRole + 1,  // RuleSubscriptionRow::Kind as int
    symbolRole,
    summaryRole,
    detailRole,
    idRole,
    firstRole,
    lastRole,
  };

  explicit RuleListRowsModel(RuleListsModel& lists, QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sync();

 private:
  QString keyOf(const RuleSubscriptionRow& row) const override { return row.key; }
  bool sameLook(const RuleSubscriptionRow& a, const RuleSubscriptionRow& b) const override;

  RuleListsModel& lists_;
};

}  // namespace vindle::app
