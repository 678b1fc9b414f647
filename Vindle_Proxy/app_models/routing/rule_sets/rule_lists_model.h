#pragma once

// The rule subscriptions screen without widgets: the catalogue of public rule
// lists grouped by the client family that publishes them, the lists of the
// person's country first, each switched on or off at once.

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

#include "app_models/routing/rule_sets/rule_set_services.h"

namespace vindle::app {

class RuleListsModel final : public QObject {
  Q_OBJECT
 public:
  using Entry = RuleListService::Entry;
  // `region`: the locale's country code ("CN"), empty when it has none.
  RuleListsModel(RuleListService& service, QString region, QObject* parent = nullptr);

  std::vector<Entry> regional() const;
  // The origin's lists without those of the regional section.
  std::vector<Entry> section(Entry::Origin origin) const;
  static QString originHeader(Entry::Origin origin);
  static QString originSymbol(Entry::Origin origin);
  static QString purposeText(Entry::Purpose purpose);
  // "publisher · licence · purpose".
  static QString detail(const Entry& entry);

  bool isOn(const QString& id) const { return subscribed_.contains(id); }
  // A switch the store refuses leaves every row as it was and sets the
  // failure alert's text.
  void toggle(const QString& id);
  const std::optional<QString>& errorText() const { return error_; }
  void clearError();

 signals:
  void changed();

 private:
  RuleListService& service_;
  QString region_;
  std::vector<Entry> catalogue_;
  QSet<QString> subscribed_;
  std::optional<QString> error_;
};

}  // namespace vindle::app
