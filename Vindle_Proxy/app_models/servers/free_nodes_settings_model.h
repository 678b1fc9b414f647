#pragma once

// The free-node feed settings without widgets: the feature switch behind a
// safety disclosure, the feed list an import reads (the user can add to it,
// typed or from a short curated list), the figures of the last import, and
// the import itself with its progress line. Everything is kept in the
// settings store; nothing is fetched before the disclosure is accepted.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vindle::app {

struct FreeNodeFeedEntry {
  QString id;
  QString name;
  QString url;
  bool operator==(const FreeNodeFeedEntry&) const = default;
};

// One report of a running import.
struct FreeNodeImportStep {
  enum class Status { fetching, fetched, failed, deduplicating, testing, done };
  Status status = Status::fetching;
  int feedIndex = 0;  // from zero
  int feedCount = 0;
  QString feedName;
  qint64 count = 0;  // fetched, done
  QString message;   // failed
};

class FreeNodeSettingsServices {
 public:
  virtual ~FreeNodeSettingsServices() = default;
  // Each write says whether the settings file took it (false: nothing
  // changed).
  virtual bool enabled() const = 0;
  [[nodiscard]] virtual bool setEnabled(bool on) = 0;
  virtual bool acknowledged() const = 0;
  [[nodiscard]] virtual bool setAcknowledged(bool accepted) = 0;
  // One entry per stored feed URL, in stored order (the built-in feeds when
  // nothing is stored): a built-in feed's URL carries its id and name, any
  // other "custom-<position>" and "Custom Feed".
  virtual std::vector<FreeNodeFeedEntry> feeds() const = 0;
  virtual QStringList feedUrls() const = 0;
  [[nodiscard]] virtual bool setFeedUrls(const QStringList& urls) = 0;
  virtual std::vector<FreeNodeFeedEntry> curatedFeeds() const = 0;
  virtual qint64 nodeCount() const = 0;
  virtual std::optional<QDateTime> lastUpdated() const = 0;
  virtual qint64 maxCount() const = 0;
  // Fetches every feed, keeps the working servers and puts them in the
  // server list in place of the last import's. `progress` and `done` run on
  // the interface thread; `done` gets the number of servers stored, or none
  // when no feed could be fetched (the servers of the last import stay), and
  // whether the server list could be written (false: it is as it was).
  virtual void runImport(std::function<void(const FreeNodeImportStep&)> progress,
                         std::function<void(std::optional<int> stored, bool written)> done) = 0;
};

class FreeNodesSettingsModel final : public QObject {
  Q_OBJECT
 public:
  explicit FreeNodesSettingsModel(FreeNodeSettingsServices& services, QObject* parent = nullptr);

  // The page came into view: the feed list is read again.
  void shown();

  bool isEnabled() const { return isEnabled_; }
  bool hasAcknowledged() const { return hasAcknowledged_; }
  // The feed, status, import and safety sections.
  bool sectionsShown() const { return isEnabled_ && hasAcknowledged_; }
  bool showingDisclosure() const { return showingDisclosure_; }
  void setEnabled(bool on);
  void acceptDisclosure();
  void declineDisclosure();

  const std::vector<FreeNodeFeedEntry>& feeds() const { return feeds_; }
  std::vector<FreeNodeFeedEntry> curatedFeeds() const { return services_.curatedFeeds(); }
  const QString& newFeedURL() const { return newFeedURL_; }
  void setNewFeedURL(const QString& url);
  bool canAddFeed() const { return !newFeedURL_.isEmpty(); }
  void addFeed();
  void addCuratedFeed(const FreeNodeFeedEntry& feed);

  qint64 nodeCount() const { return services_.nodeCount(); }
  std::optional<QDateTime> lastUpdated() const { return services_.lastUpdated(); }
  qint64 maxCount() const { return services_.maxCount(); }

  bool isImporting() const { return isImporting_; }
  const std::optional<QString>& importResult() const { return importResult_; }
  void startImport();

  static QString progressMessage(const FreeNodeImportStep& step);
  static QString disclosureText();
  static QString noNodesText();

 signals:
  void changed();
  // A switch or a feed the settings file refused: the page shows the stored
  // state again.
  void notSaved(const QString& text);

 private:
  // False (the stored state read back, `notSaved` said) when refused.
  bool saved(bool written);

  FreeNodeSettingsServices& services_;
  bool isEnabled_;
  bool hasAcknowledged_;
  bool showingDisclosure_ = false;
  bool isImporting_ = false;
  std::optional<QString> importResult_;
  std::vector<FreeNodeFeedEntry> feeds_;
  QString newFeedURL_;
};

}  // namespace vindle::app
