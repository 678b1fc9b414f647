#pragma once

// The routing tab: the global routing mode, a summary of the active profile,
// the stored configuration files (newest first, one active) and the counts
// behind the rows that lead to the rule-set and reference-data screens.
// Every change goes through the services; nothing is kept between reloads.

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app_models/routing/geoip_database_model.h"
#include "app_models/shell/services.h"

namespace vindle::app {

struct ConfigFile {
  QString id;
  QString name;
  QDateTime timestamp;
  int ruleCount = 0;
  // The sizes of the entry's other sections.
  int hostCount = 0;
  int urlRewriteCount = 0;
  int headerRewriteCount = 0;
  int bodyRewriteCount = 0;
  int mapLocalCount = 0;
  int filterCount = 0;
};

// One row of the Advanced block: the screen it opens (a destination id and
// the item it is opened with), its title, symbol and subtitle.
struct AdvancedRow {
  QString destination;
  QString argument;
  QString title;
  QString icon;
  QString subtitle;
  bool operator==(const AdvancedRow&) const = default;
};

struct ActiveProfileSummary {
  QString id;
  QString name;
  QString summary;  // "3 proxies · 2 groups · 40 rules"
  int groupCount = 0;
  int ruleCount = 0;
  int providerCount = 0;
  // Used and total bytes of the subscription, when it reports them.
  std::optional<std::int64_t> upload, download, total;
};

// The stored configuration documents and the settings the tab shows.
class RoutingConfigs {
 public:
  virtual ~RoutingConfigs() = default;
  virtual std::vector<ConfigFile> entries() = 0;  // stored order
  virtual std::optional<QString> activeID() = 0;
  // Makes the entry active (its profile too, when one is linked).
  // False when the store could not write it (the entry in use stays).
  virtual bool use(const QString& id) = 0;
  // Removes the entry (or the profile linked to it); when it was active the
  // first remaining entry takes its place. False when the store could not
  // write the change.
  virtual bool remove(const QString& id) = 0;
  // Adds a new "Default" entry (not marked default) and returns its id;
  // nullopt when the store could not write it (nothing was added).
  virtual std::optional<QString> addDefault() = 0;
  virtual int ruleSubscriptionCount() = 0;
  virtual bool freeNodesEnabled() = 0;
  virtual int freeNodesCount() = 0;
  virtual std::optional<ActiveProfileSummary> activeProfile() = 0;
  virtual int profileCount() = 0;
  // The installed country database, as the GeoIP row describes it.
  virtual GeoIPDatabaseDescription countryDatabase() = 0;
};

struct RoutingModeCard {
  RoutingMode mode;
  QString title;
  QString subtitle;
  QString icon;
  bool recommended = false;
  bool selected = false;
};

class RoutingScreenModel final : public QObject {
  Q_OBJECT
 public:
  RoutingScreenModel(Connection& connection, RoutingConfigs& configs, QObject* parent = nullptr);

  std::array<RoutingModeCard, 3> modeCards() const;
  // Stores the mode and reloads a connected tunnel; nothing when unchanged.
  void selectMode(RoutingMode mode);

  // Re-reads the entries (newest first; equal times keep their order) and
  // the active id.
  void reload();
  const std::vector<ConfigFile>& configs() const { return configs_; }
  const std::optional<QString>& activeConfigId() const { return activeConfigId_; }
  const ConfigFile* activeConfig() const;
  void useEntry(const QString& id);
  void askDelete(const QString& id);
  void cancelDelete();
  void confirmDelete();
  const std::optional<ConfigFile>& deletingConfig() const { return deleting_; }
  // "Delete \"name\"?"
  QString deleteTitle() const;
  void restoreDefault();
  // Why the last switch or delete did not happen, until the next one that does.
  const std::optional<QString>& problem() const { return problem_; }

  const std::optional<ActiveProfileSummary>& activeProfile() const { return profile_; }
  // The active profile's links below its policy groups, in order: its rules
  // ("profileRules", this tab's own list), remote resources, DNS and YAML
  // source (destination ids, opened with the profile's id); empty without
  // an active profile.
  std::vector<AdvancedRow> profileLinks() const;
  int profileCount() const { return profileCount_; }
  // The fraction of the subscription's quota used, when there is a bar.
  static std::optional<double> usageFraction(const ActiveProfileSummary& profile);

  static QString ruleSubscriptionsSubtitle(int subscribed);
  QString ruleSubscriptionsSubtitle() const { return ruleSubscriptionsSubtitle(subscribed_); }
  QString freeNodesSubtitle() const;
  // "Updated" or "Bundled", then " · " and the build date when it is known.
  static QString geoIPSubtitle(const GeoIPDatabaseDescription& database, const QLocale& locale);
  QString geoIPSubtitle(const QLocale& locale) const { return geoIPSubtitle(countryDatabase_, locale); }
  // The active entry's section rows in their order, with its counts; empty
  // without an active entry.
  std::vector<AdvancedRow> advancedRows() const;

 signals:
  void changed();

 private:
  Connection& connection_;
  RoutingConfigs& services_;
  std::vector<ConfigFile> configs_;
  std::optional<QString> activeConfigId_;
  std::optional<ConfigFile> deleting_;
  std::optional<QString> problem_;
  std::optional<ActiveProfileSummary> profile_;
  int profileCount_ = 0;
  int subscribed_ = 0;
  bool freeNodes_ = false;
  int freeNodeCount_ = 0;
  GeoIPDatabaseDescription countryDatabase_;
};

}  // namespace vindle::app
