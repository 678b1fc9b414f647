#pragma once

// The Shield tab without widgets: the hub's rows and their subtitles, the
// rule store of curated packs, the streaming presets with their capsule
// message, the streaming check over the current connection and the regional
// rule lists. The packs, presets and regional services come from the rules
// catalogues; what is installed, applied and stored comes through
// ShieldServices (the composition root gives the settings store's version,
// tests a fake).

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app_models/servers/server_store.h"
#include "app_models/shell/services.h"

namespace vindle::app {

struct RegionalServiceRow {
  QString id;
  QString name;
  QString icon;
  bool enabled = false;
  QString policy;
  bool operator==(const RegionalServiceRow&) const = default;
};

// The outcome of one fetch of the regional lists.
struct RegionalFetch {
  bool ran = true;               // false: regional rules are switched off
  qint64 rules = 0;              // rules cached now
  QStringList failedServices;    // names of the services whose list failed
  QString error;                 // a failure of the whole fetch
};

enum class StreamingStatus { available, unavailable, blocked, inconclusive };
struct StreamingResult {
  QString serviceID;
  StreamingStatus status = StreamingStatus::inconclusive;
  std::optional<QString> region;
  bool operator==(const StreamingResult&) const = default;
};

class ShieldServices {
 public:
  virtual ~ShieldServices() = default;
  // The hub's status.
  virtual bool adBlockEnabled() const = 0;
  virtual bool adBlockChoiceStored() const = 0;
  virtual qint64 adBlockRuleCount() const = 0;
  virtual bool regionalEnabled() const = 0;
  virtual qint64 regionalRuleCount() const = 0;
  virtual std::optional<QDateTime> regionalLastUpdated() const = 0;
  virtual int rewriteSubscriptionCount() const = 0;
  // Rule packs and streaming presets (each kind's installed ids).
  // Every write says whether it was stored (false: the configuration entry
  // or the settings file could not be written, and nothing changed).
  virtual std::set<QString> installedPackIDs() const = 0;
  [[nodiscard]] virtual bool installPack(const QString& id) = 0;
  [[nodiscard]] virtual bool removePack(const QString& id) = 0;
  virtual std::set<QString> appliedPresetIDs() const = 0;
  [[nodiscard]] virtual bool applyPreset(const QString& id) = 0;
  [[nodiscard]] virtual bool removePreset(const QString& id) = 0;
  // Regional rules.
  [[nodiscard]] virtual bool setRegionalEnabled(bool on) = 0;
  virtual std::vector<RegionalServiceRow> regionalServices() const = 0;
  virtual QStringList storedRegionalServices() const = 0;
  [[nodiscard]] virtual bool setRegionalServices(const QStringList& ids) = 0;
  [[nodiscard]] virtual bool setRegionalPolicies(const std::map<QString, QString>& policies) = 0;
  virtual std::map<QString, QString> regionalURLs() const = 0;
  [[nodiscard]] virtual bool setRegionalURLs(const std::map<QString, QString>& urls) = 0;
  // Downloads the enabled services' lists; `done` runs on the interface
  // thread.
  virtual void refreshRegional(std::function<void(RegionalFetch)> done) = 0;
  // Features the suggestion card offers.
  virtual bool encryptedDNSInUse() const = 0;
  [[nodiscard]] virtual bool setAdBlockEnabled(bool on) = 0;
  // Smart DNS on with the first built-in preset.
  [[nodiscard]] virtual bool turnOnEncryptedDNS() = 0;
};

// Runs the streaming check over the current connection; `done` runs on the
// interface thread with one result per catalogue service, in catalogue order.
class StreamingChecker {
 public:
  virtual ~StreamingChecker() = default;
  virtual void run(std::function<void(std::vector<StreamingResult>)> done) = 0;
};

// Where the country guesses come from (the system by default).
struct RegionSource {
  std::function<std::optional<QString>()> timeZoneCountry;
  std::function<std::optional<QString>()> localeCountry;
  static RegionSource system();
};

// -- hub ----------------------------------------------------------------------

class ShieldHubModel final : public QObject {
  Q_OBJECT
 public:
  struct Status {
    bool adBlockEnabled = true;
    qint64 adBlockRuleCount = 0;
    bool regionalEnabled = true;
    qint64 regionalRuleCount = 0;
    int installedPacks = 0;
    bool operator==(const Status&) const = default;
  };
  struct Row {
    QString title;
    QString symbol;
    QString subtitle;
    QString destination;
  };
  struct Section {
    QString title;
    QString blurb;
    std::vector<Row> rows;
  };

  // `has` says whether a destination is built; rows leading nowhere are left
  // out, and so is a section left without rows.
  ShieldHubModel(ShieldServices& services, std::function<bool(const QString&)> has, QObject* parent = nullptr);

  const Status& status() const { return status_; }
  void refreshStatus();
  std::vector<Section> sections() const;

  static QString packsSubtitle(int installed);
  static QString rewriteSetsSubtitle(int records);
  // An ad-block or regional switch: "Off — …" (`off`), or on with what it
  // has loaded.
  static QString switchSubtitle(bool enabled, qint64 rules, const QString& off);

 signals:
  void changed();

 private:
  ShieldServices& services_;
  std::function<bool(const QString&)> has_;
  Status status_;
  int rewriteRecords_ = -1;
};

// -- rule store -----------------------------------------------------------------

class RuleStoreModel final : public QObject {
  Q_OBJECT
 public:
  struct Pack {
    QString id;
    QString name;
    QString summary;
    QString symbol;
    int ruleCount = 0;
  };
  struct Category {
    QString title;
    QString symbol;
    std::vector<Pack> packs;
  };

  // `localeRegion`: the locale's region code, absent when it has none.
  // `focusPackID`: a pack to bring into view and mark once the screen shows.
  RuleStoreModel(ShieldServices& services, std::optional<QString> localeRegion,
                 std::optional<QString> focusPackID = std::nullopt, QObject* parent = nullptr);
  const std::optional<QString>& focusPackID() const { return focus_; }
  // The screen is on show: the pack to focus is marked when one of the
  // listed packs has its id (nothing is marked otherwise). The mark stays.
  void revealFocus();
  const std::optional<QString>& highlighted() const { return highlighted_; }

  std::optional<Pack> recommendedPack() const;
  // "Recommended for Türkiye"; empty without a recommendation.
  QString recommendationTitle() const;
  // Non-empty categories in their fixed order, the recommended pack left out.
  std::vector<Category> categories() const;
  bool isInstalled(const QString& id) const { return installed_.count(id) != 0; }
  // Installs or removes; the new state (the old one, and `notSaved` said,
  // when the change could not be stored).
  bool togglePack(const QString& id);
  // Reads the installed set again (the screen came on screen).
  void reload();

 signals:
  void changed();
  void notSaved(const QString& text);

 private:
  ShieldServices& services_;
  std::optional<QString> region_;
  std::set<QString> installed_;
  std::optional<QString> focus_;
  std::optional<QString> highlighted_;
};

// -- streaming presets ------------------------------------------------------------

class StreamingModeModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kToastMilliseconds = 2200;
  struct Preset {
    QString id;
    QString name;
    QString symbol;
    QString recommended;  // the flag and " recommended"
  };

  // `servers`: a preset whose recommended country has a saved server (by the
  // flag in its name) makes that server the selected one.
  StreamingModeModel(ShieldServices& services, ServerStore& servers, Scheduler& scheduler,
                     QObject* parent = nullptr);
  // Cancels the capsule timers still waiting (the screen was left).
  ~StreamingModeModel() override;

  static std::vector<Preset> presets();
  bool isApplied(const QString& id) const { return applied_.count(id) != 0; }
  void toggle(const QString& id);
  const std::optional<QString>& toast() const { return toast_; }
  void reload();

 signals:
  void changed();

 private:
  void showToast(const QString& message);
  std::optional<QString> selectServerFor(const QString& flag);

  ShieldServices& services_;
  ServerStore& servers_;
  Scheduler& scheduler_;
  std::set<QString> applied_;
  std::optional<QString> toast_;
  std::set<Scheduler::TimerId> timers_;
};

// -- streaming check -------------------------------------------------------------

class StreamingCheckModel final : public QObject {
  Q_OBJECT
 public:
  struct Row {
    QString name;
    QString symbol;
    QString regionLine;  // "Region: DE", or empty
    QString statusLabel;
    StreamingStatus status;
  };

  StreamingCheckModel(StreamingChecker& checker, Connection& connection, QObject* parent = nullptr);

  bool isConnected() const;
  bool isRunning() const { return running_; }
  bool hasRun() const { return hasRun_; }
  bool canRun() const { return !running_ && isConnected(); }
  const std::vector<StreamingResult>& results() const { return results_; }
  bool showsNoResults() const { return results_.empty() && hasRun_ && !running_; }
  static Row row(const StreamingResult& result);
  static QString statusLabel(StreamingStatus status);
  void run();

 signals:
  void changed();

 private:
  StreamingChecker& checker_;
  Connection& connection_;
  bool running_ = false;
  bool hasRun_ = false;
  std::vector<StreamingResult> results_;
};

// -- regional rules ------------------------------------------------------------------

class RegionalRulesModel final : public QObject {
  Q_OBJECT
 public:
  static const QStringList& policies();  // "Proxy", "Direct", "Reject"
  static QString sourcePage();

  explicit RegionalRulesModel(ShieldServices& services, QObject* parent = nullptr);

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on);
  const std::vector<RegionalServiceRow>& services() const { return rows_; }
  void reload();
  void setServiceEnabled(int row, bool on);
  void setPolicy(int row, const QString& policy);
  qint64 ruleCount() const { return services_.regionalRuleCount(); }
  std::optional<QDateTime> lastUpdated() const { return services_.regionalLastUpdated(); }
  bool isUpdating() const { return updating_; }
  const std::optional<QString>& updateResult() const { return result_; }
  void updateNow();
  // Stores an https address as typed under a fresh "custom-" id (`id`
  // replaces the random one in tests). Any other address is refused with the
  // reason and nothing is stored.
  // A source the settings file refuses is refused with that reason too.
  std::optional<QString> addCustomSource(const QString& url, std::optional<QString> id = std::nullopt);

 signals:
  void changed();
  // A switch or a policy the settings file refused: the row shows the
  // stored value again.
  void notSaved(const QString& text);

 private:
  static QString notSavedText();
  // A refused write: the rows are read back from the store and it is said.
  void readBackRefused();

  ShieldServices& services_;
  bool enabled_;
  std::vector<RegionalServiceRow> rows_;
  bool updating_ = false;
  std::optional<QString> result_;
};

}  // namespace vindle::app
