#pragma once

// The profile store as the profile screens see it: the stored profiles with
// their counts and quota, what the importer is doing, and the operations the
// screens ask for. Slow operations answer through a callback on the
// interface thread; the rest are quick reads and writes of the stores.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace vindle::app {

// A subscription's quota as its server reported it; every field may be absent.
struct TrafficQuota {
  std::optional<std::int64_t> upload;
  std::optional<std::int64_t> download;
  std::optional<std::int64_t> total;
  std::optional<QDateTime> expire;
  bool operator==(const TrafficQuota&) const = default;
};

// One stored profile, as listed.
struct ProfileItem {
  QUuid id;
  QString name;
  std::optional<QString> sourceURL;
  QString format;
  std::optional<QDateTime> updatedAt;
  QString userAgent;
  std::optional<QString> fetchVia;
  std::optional<double> autoUpdateInterval;  // seconds
  bool wifiOnlyUpdates = false;
  std::int64_t proxyCount = 0;
  std::int64_t groupCount = 0;
  std::int64_t ruleCount = 0;
  std::int64_t providerCount = 0;
  std::optional<QString> webPageURL;
  std::optional<QString> lastError;
  std::optional<TrafficQuota> traffic;
  bool isActive = false;
  std::int64_t fileSize = 0;
};

// What the importer is doing; `completed` and `total` count providers.
struct ImportProgress {
  enum class Kind { detecting, resolvingProviders, downloading, parsing, converting, done };
  Kind kind = Kind::downloading;
  int completed = 0;
  int total = 0;
};

struct ProviderState {
  QString id;
  QString name;
  std::int64_t count = 0;
  std::optional<QString> lastError;
};

struct ReaderFinding {
  enum class Severity { error, warning, info };
  Severity severity = Severity::warning;
  QString message;
  std::optional<int> line;  // 1-based
};

struct ProfileImportReport {
  QUuid profileID;
  QString profileName;
  int proxies = 0;
  QStringList unsupportedProxies;
  QStringList groups;
  int rules = 0;
  std::vector<ProviderState> proxyProviders;
  std::vector<ProviderState> ruleProviders;
  QString dnsSummary;
  std::optional<TrafficQuota> traffic;
  std::vector<ReaderFinding> diagnostics;
  double duration = 0;
  QString rawPreview;
  // A rules-only ".conf" file (rules, groups, no servers) is stored as a
  // configuration entry, not as a profile: its id; `profileName` is then the
  // entry's name, `rules` and `groups` its own, and `profileID` is null.
  std::optional<QUuid> configEntryID;
  // The import is stored and in use, but the active routing profile could
  // not be put into the configuration it made active: why, to be shown.
  std::optional<QString> routingProblem;

  bool hasErrors() const;
};

struct ImportRequest {
  enum class Kind { url, text, file };
  Kind kind = Kind::url;
  QString value;               // the URL, the document, or the file's path
  std::optional<QString> name;  // a text's name; absent lets the store choose
};

// How a save of an edited document ended: nothing on success; otherwise
// whether no reader understood it, the reason, and the reader's findings.
struct EditedSaveFailure {
  bool unrecognized = false;
  QString message;
  std::vector<ReaderFinding> findings;
};

// How switching a profile off or removing one ended: done; refused (nothing
// could be written, the profile stays as it was); or done, but the active
// routing profile could not follow into the configuration now in use.
enum class ProfileChange { done, refused, routingNotFollowed };

class ProfileService {
 public:
  using ReportDone = std::function<void(std::optional<ProfileImportReport> report, QString error)>;
  virtual ~ProfileService() = default;

  virtual std::vector<ProfileItem> profiles() const = 0;  // in creation order
  virtual std::optional<QUuid> activeProfileID() const = 0;
  virtual bool isImporting() const = 0;
  virtual std::optional<ImportProgress> importStage() const = 0;
  virtual QSet<QUuid> updating() const = 0;
  // The tags of the policy groups a download may go through.
  virtual QStringList fetchGroups() const = 0;

  virtual void importProfile(const ImportRequest& request, const QString& userAgent,
                             const std::optional<QString>& fetchVia, ReportDone done) = 0;
  // `done(outcome, error)`: done; refused with the reason in `error`; or
  // active while the routing profile could not follow it.
  virtual void activate(const QUuid& id, std::function<void(ProfileChange outcome, QString error)> done) = 0;
  virtual void deactivate(std::function<void(ProfileChange outcome)> done) = 0;
  virtual void update(const QUuid& id, ReportDone done) = 0;
  virtual void updateAll(std::function<void()> done) = 0;
  // The document written to a temporary ".yaml" file named after the
  // profile; nothing when it cannot be read.
  virtual std::optional<QString> exportFile(const QUuid& id) = 0;
  // False when the store could not write the copy (none is kept).
  [[nodiscard]] virtual bool duplicate(const QUuid& id) = 0;
  [[nodiscard]] virtual ProfileChange remove(const QUuid& id) = 0;

  // Small edits written to the stored record at once (a fresh copy read,
  // one field changed); false when there is no such record.
  virtual bool rename(const QUuid& id, const QString& name) = 0;
  virtual bool setAutoUpdateInterval(const QUuid& id, std::optional<double> seconds) = 0;
  virtual bool setWifiOnlyUpdates(const QUuid& id, bool wifiOnly) = 0;

  // The stored document as UTF-8; nothing when it cannot be read.
  virtual std::optional<QString> document(const QUuid& id) const = 0;
  virtual void saveEditedDocument(const QUuid& id, const QString& text,
                                  std::function<void(std::optional<EditedSaveFailure> failure)> done) = 0;

  // Told after every change of the list, the active profile, the import
  // state or the set of profiles being updated, while `context` lives.
  virtual void addObserver(QObject* context, std::function<void()> observer) = 0;
};

}  // namespace vindle::app
