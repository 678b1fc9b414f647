#pragma once

// The log and statistics screens' state: the connection ("Proxy") and DNS
// logs with their domain search, the statistics of recent bandwidth and
// connections, and the usage insights of a time window. Each screen loads
// bounded rows when it comes on screen; nothing here writes the store.

#include <QObject>
#include <QPointF>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "app_models/inspection/data_services.h"

namespace vindle::app {

// Colours the log rows use, resolved to the palette by the page.
enum class LogTint { green, blue, red, orange, gray, secondary };

namespace logs {

// "1023 B", "1.0 KB", "5120.0 MB": binary units, nothing above MB.
QString formattedBytes(std::int64_t bytes);
// The statistics badge: active/established green, closed/completed blue,
// failed/rejected red, anything else gray (letter case ignored).
LogTint statisticsStatusTint(const QString& status);
// The log row's dot: as above, and error red, timeout orange.
LogTint connectionStatusTint(const QString& status);
// proxy blue, direct green, reject red, anything else secondary.
LogTint policyTint(const QString& policy);
// Below 0.05 s green, below 0.2 s orange, else red (unrounded seconds).
LogTint dnsDurationTint(double seconds);
QString dnsDurationText(double seconds);  // "50ms"

}  // namespace logs

// One log screen: "Proxy" lists connections, "DNS" lists DNS queries, any
// other title nothing.
class LoggingCategoryModel final : public QObject {
  Q_OBJECT
 public:
  enum class Kind { connections, dns, none };
  static constexpr int kRowLimit = 100;

  LoggingCategoryModel(LogStore& store, QString title, QObject* parent = nullptr);

  const QString& title() const { return title_; }
  Kind kind() const { return kind_; }
  // Reads the newest rows of its kind again (each time the screen shows).
  void load();
  const QString& searchText() const { return search_; }
  void setSearchText(const QString& text);
  // The loaded rows whose domain holds the search text (case ignored).
  std::vector<ConnectionEntry> shownConnections() const;
  std::vector<DnsEntry> shownDnsLogs() const;
  // "No proxy logs found." / "No DNS logs found." when nothing is shown.
  std::optional<QString> emptyText() const;

  // The detail sheet of a connection row (DNS rows have none).
  void selectConnection(const ConnectionEntry& entry);
  void closeDetail();
  const std::optional<ConnectionEntry>& selected() const { return selected_; }

 signals:
  void changed();

 private:
  LogStore& store_;
  QString title_;
  Kind kind_;
  QString search_;
  std::vector<ConnectionEntry> connections_;
  std::vector<DnsEntry> dns_;
  std::optional<ConnectionEntry> selected_;
};

// The statistics screen: the 50 newest connections (newest first) and the 50
// newest traffic samples, oldest first so that time runs left to right.
class StatisticsModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRowLimit = 50;

  explicit StatisticsModel(LogStore& store, QObject* parent = nullptr);
  void load();
  const std::vector<ConnectionEntry>& connections() const { return connections_; }
  const std::vector<TrafficEntry>& samples() const { return samples_; }

 signals:
  void changed();

 private:
  LogStore& store_;
  std::vector<ConnectionEntry> connections_;
  std::vector<TrafficEntry> samples_;
};

// The usage insights of the last 24 hours, 7 days or 30 days.
class DataInsightsModel final : public QObject {
  Q_OBJECT
 public:
  enum class Window { day, week, month };
  static constexpr int kDomainLimit = 100;
  static constexpr int kSampleLimit = 288;
  // The tunnel samples its traffic every 30 s; Peak and Average are shown per
  // second.
  static constexpr int kSamplePeriodSeconds = 30;

  DataInsightsModel(LogStore& store, std::function<QDateTime()> now, QObject* parent = nullptr);

  static QString label(Window window);  // "24h", "7d", "30d"
  static std::optional<Window> windowNamed(const QString& label);
  static std::int64_t lengthSeconds(Window window);

  Window window() const { return window_; }
  // Reloads when the window changes; the same window again does nothing.
  void setWindow(Window window);
  void load();

  const std::vector<DomainUsageEntry>& usage() const { return usage_; }
  const std::vector<TrafficEntry>& samples() const { return samples_; }
  std::int64_t totalUp() const;
  std::int64_t totalDown() const;
  std::int64_t total() const { return totalUp() + totalDown(); }
  // Largest and mean bytes of one sample (integer division), 0 without any.
  std::int64_t peakBytes() const;
  std::int64_t averageBytes() const;
  // Per second over the sampling period.
  std::int64_t peakPerSecond() const { return peakBytes() / kSamplePeriodSeconds; }
  std::int64_t averagePerSecond() const { return averageBytes() / kSamplePeriodSeconds; }
  // The row's part of the total, 0 when the total is below 1.
  double share(const DomainUsageEntry& row) const;
  static int sharePercent(double share);  // truncated: 0.999 -> 99
  QString servicesLine() const;           // "across 3 services"
  static QString connectionsLine(std::int64_t count);  // "1 connection"
  // The desktop's byte text (binary units).
  static QString byteText(std::int64_t bytes);

 signals:
  void changed();

 private:
  LogStore& store_;
  std::function<QDateTime()> now_;
  Window window_ = Window::day;
  std::vector<DomainUsageEntry> usage_;
  std::vector<TrafficEntry> samples_;
};

// The traffic wave of the dashboard's speed panel: three filled sine waves
// whose heights follow the largest recent download and upload.
namespace wave {

inline constexpr double kInactiveLevel = 0.06;
inline constexpr double kIdleLevel = 0.14;
inline constexpr double kMaxLevel = 0.9;
inline constexpr double kStillPhase = 0.3;

// Between 0.06 and 0.9: 0.06 while not active, 0.14 for no traffic, else
// log10(max + 1) / log10(50,000,001) held to [0.14, 0.9].
double level(const std::vector<double>& history, bool active);

struct Shape {
  double phase = 0;      // radians
  double amplitude = 0;  // fraction of half the height
  double frequency = 1;  // periods across the width
  double baseline = 0.5; // fraction of the height from the top
};
// The outline of the filled area under the curve in a w x h box, the curve
// sampled every 3 units of width.
std::vector<QPointF> outline(const Shape& shape, double width, double height);

// Back, middle and front layer for phase t and the two levels.
std::array<Shape, 3> layers(double t, double downLevel, double upLevel);

}  // namespace wave

}  // namespace vindle::app
