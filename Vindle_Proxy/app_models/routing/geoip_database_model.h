#pragma once

// The GeoIP database screen without widgets: what the country and ASN
// databases in use are, an update of both from the mirror (both are
// installed or neither), the way back to the shipped copies, and the
// mirror's base address.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vindle::app {

struct GeoIPDatabaseDescription {
  enum class Source { bundled, updated, missing };
  QString type = QStringLiteral("Not loaded");
  std::optional<QDateTime> buildDate;
  qint64 nodeCount = 0;
  qint64 fileSizeBytes = 0;
  Source source = Source::missing;
};

// The lookup service and the updater behind the screen (the composition
// root gives the real ones; tests a fake).
class GeoIPDatabaseService {
 public:
  struct Update {
    // Country, then ASN, when both were installed.
    std::optional<std::pair<GeoIPDatabaseDescription, GeoIPDatabaseDescription>> installed;
    QString error;
  };
  virtual ~GeoIPDatabaseService() = default;
  virtual GeoIPDatabaseDescription country() const = 0;
  virtual GeoIPDatabaseDescription asn() const = 0;
  virtual std::optional<QDateTime> lastUpdated() const = 0;
  virtual QString mirror() const = 0;
  virtual QString defaultMirror() const = 0;
  virtual bool hasCustomMirror() const = 0;
  // Trims; an empty or default address forgets the custom mirror. False
  // when the settings file could not be written (the mirror is as it was).
  [[nodiscard]] virtual bool setMirror(const QString& url) = 0;
  // Downloads both databases off the interface thread; `done` runs on it.
  virtual void update(std::function<void(Update)> done) = 0;
  // False when a downloaded database could not be removed (it stays in use).
  [[nodiscard]] virtual bool revertToBundled() = 0;
};

class GeoIPDatabaseModel final : public QObject {
  Q_OBJECT
 public:
  struct Row {
    QString label;
    QString value;
  };

  explicit GeoIPDatabaseModel(GeoIPDatabaseService& service, QObject* parent = nullptr);

  // Reads the databases and the time of the last update again.
  void refresh();
  const GeoIPDatabaseDescription& country() const { return country_; }
  const GeoIPDatabaseDescription& asn() const { return asn_; }
  static std::vector<Row> rows(const GeoIPDatabaseDescription& info);

  bool isUpdating() const { return updating_; }
  void startUpdate();
  bool showsRevert() const;
  void revert();
  std::optional<QDateTime> lastUpdated() const { return lastUpdated_; }
  // The status line: the outcome of the last update or revert, else the
  // note on the publishing schedule.
  QString status() const;
  bool isError() const { return isError_; }
  bool hasStatus() const { return status_.has_value(); }

  QString mirror() const { return service_.mirror(); }
  QString mirrorKind() const { return service_.hasCustomMirror() ? tr("Custom") : tr("Default"); }
  QString defaultMirror() const { return service_.defaultMirror(); }
  void saveMirror(const QString& draft);

 signals:
  void changed();

 private:
  GeoIPDatabaseService& service_;
  GeoIPDatabaseDescription country_;
  GeoIPDatabaseDescription asn_;
  std::optional<QDateTime> lastUpdated_;
  bool updating_ = false;
  std::optional<QString> status_;
  bool isError_ = false;
};

}  // namespace vindle::app
