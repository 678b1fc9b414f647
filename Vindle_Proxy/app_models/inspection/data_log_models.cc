#include "app_models/inspection/data_log_models.h"

#include "app_models/shell/assign_changed.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "support/named_value.h"

namespace vindle::app {

namespace logs {

QString formattedBytes(std::int64_t bytes) {
  const double k = double(bytes) / 1024.0;
  const double m = k / 1024.0;
  if (m >= 1) return QString::asprintf("%.1f MB", m);
  if (k >= 1) return QString::asprintf("%.1f KB", k);
  return QString::number(bytes) + QStringLiteral(" B");
}

LogTint statisticsStatusTint(const QString& status) {
  const QString s = status.toLower();
  if (s == QLatin1String("active") || s == QLatin1String("established")) return LogTint::green;
  if (s == QLatin1String("closed") || s == QLatin1String("completed")) return LogTint::blue;
  if (s == QLatin1String("failed") || s == QLatin1String("rejected")) return LogTint::red;
  return LogTint::gray;
}

LogTint connectionStatusTint(const QString& status) {
  const QString s = status.toLower();
  if (s == QLatin1String("error")) return LogTint::red;
  if (s == QLatin1String("timeout")) return LogTint::orange;
  return statisticsStatusTint(s);
}

LogTint policyTint(const QString& policy) {
  const QString p = policy.toLower();
  if (p == QLatin1String("proxy")) return LogTint::blue;
  if (p == QLatin1String("direct")) return LogTint::green;
  if (p == QLatin1String("reject")) return LogTint::red;
  return LogTint::secondary;
}

LogTint dnsDurationTint(double seconds) {
  if (seconds < 0.05) return LogTint::green;
  if (seconds < 0.2) return LogTint::orange;
  return LogTint::red;
}

QString dnsDurationText(double seconds) { return QString::asprintf("%.0fms", seconds * 1000); }

}  // namespace logs

// -- log screens ----------------------------------------------------------------------

LoggingCategoryModel::LoggingCategoryModel(LogStore& store, QString title, QObject* parent)
    : QObject(parent), store_(store), title_(std::move(title)) {
  kind_ = title_ == QLatin1String("Proxy") ? Kind::connections
          : title_ == QLatin1String("DNS") ? Kind::dns
                                           : Kind::none;
}

void LoggingCategoryModel::load() {
  if (kind_ == Kind::connections) connections_ = store_.recentConnections(kRowLimit);
  if (kind_ == Kind::dns) dns_ = store_.recentDnsLogs(kRowLimit);
  emit changed();
}

void LoggingCategoryModel::setSearchText(const QString& text) {
  if (assignChanged(search_, text)) emit changed();
}

namespace {
template <class Row>
std::vector<Row> matching(const std::vector<Row>& rows, const QString& search) {
  if (search.isEmpty()) return rows;
  std::vector<Row> shown;
  for (const Row& row : rows) {
    if (row.domain.contains(search, Qt::CaseInsensitive)) shown.push_back(row);
  }
  return shown;
}
}  // namespace

std::vector<ConnectionEntry> LoggingCategoryModel::shownConnections() const {
  return kind_ == Kind::connections ? matching(connections_, search_) : std::vector<ConnectionEntry>{};
}

std::vector<DnsEntry> LoggingCategoryModel::shownDnsLogs() const {
  return kind_ == Kind::dns ? matching(dns_, search_) : std::vector<DnsEntry>{};
}

std::optional<QString> LoggingCategoryModel::emptyText() const {
  if (kind_ == Kind::connections && shownConnections().empty()) return QStringLiteral("No proxy logs found.");
  if (kind_ == Kind::dns && shownDnsLogs().empty()) return QStringLiteral("No DNS logs found.");
  return std::nullopt;
}

void LoggingCategoryModel::selectConnection(const ConnectionEntry& entry) {
  if (kind_ != Kind::connections) return;
  selected_ = entry;
  emit changed();
}

void LoggingCategoryModel::closeDetail() {
  if (resetChanged(selected_)) emit changed();
}

// -- statistics -----------------------------------------------------------------------

StatisticsModel::StatisticsModel(LogStore& store, QObject* parent) : QObject(parent), store_(store) {}

void StatisticsModel::load() {
  connections_ = store_.recentConnections(kRowLimit);
  samples_ = store_.trafficSamples(kRowLimit);
  std::reverse(samples_.begin(), samples_.end());
  emit changed();
}

// -- usage insights -------------------------------------------------------------------

DataInsightsModel::DataInsightsModel(LogStore& store, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), store_(store), now_(std::move(now)) {}

namespace {

struct WindowRow {
  DataInsightsModel::Window window;
  const char* label;
  std::int64_t seconds;
};

constexpr WindowRow kWindowRows[] = {
    {DataInsightsModel::Window::day, "24h", 86400},
    {DataInsightsModel::Window::week, "7d", 604800},
    {DataInsightsModel::Window::month, "30d", 2592000},
};

// An unknown window has no label and no length.
const WindowRow& windowRow(DataInsightsModel::Window window) {
  static constexpr WindowRow kNone{};
  return rowWith(kWindowRows, &WindowRow::window, window, kNone);
}

}  // namespace

QString DataInsightsModel::label(Window window) { return QString::fromLatin1(windowRow(window).label); }

std::optional<DataInsightsModel::Window> DataInsightsModel::windowNamed(const QString& text) {
  constexpr Window kWindows[] = {Window::day, Window::week, Window::month};
  return valueNamed(kWindows, label, text);
}

std::int64_t DataInsightsModel::lengthSeconds(Window window) { return windowRow(window).seconds; }

void DataInsightsModel::setWindow(Window window) {
  if (!assignChanged(window_, window)) return;
  load();
}

void DataInsightsModel::load() {
  const QDateTime since = now_().addSecs(-lengthSeconds(window_));
  usage_ = store_.usageByDomain(since, kDomainLimit);
  samples_.clear();
  for (TrafficEntry& sample : store_.trafficSamples(kSampleLimit)) {
    if (sample.timestamp >= since) samples_.push_back(std::move(sample));
  }
  emit changed();
}

std::int64_t DataInsightsModel::totalUp() const {
  std::int64_t sum = 0;
  for (const auto& row : usage_) sum += row.bytesUp;
  return sum;
}

std::int64_t DataInsightsModel::totalDown() const {
  std::int64_t sum = 0;
  for (const auto& row : usage_) sum += row.bytesDown;
  return sum;
}

std::int64_t DataInsightsModel::peakBytes() const {
  std::int64_t peak = 0;
  for (const auto& s : samples_) peak = std::max(peak, s.up + s.down);
  return peak;
}

std::int64_t DataInsightsModel::averageBytes() const {
  if (samples_.empty()) return 0;
  std::int64_t sum = 0;
  for (const auto& s : samples_) sum += s.up + s.down;
  return sum / std::int64_t(samples_.size());
}

double DataInsightsModel::share(const DomainUsageEntry& row) const {
  const std::int64_t all = total();
  if (all < 1) return 0;
  return double(row.bytesUp + row.bytesDown) / double(all);
}

int DataInsightsModel::sharePercent(double share) { return int(std::trunc(share * 100)); }

QString DataInsightsModel::servicesLine() const {
  const auto n = std::int64_t(usage_.size());
  return QCoreApplication::translate("DataInsights", "across %1 service%2")
      .arg(n)
      .arg(n == 1 ? QString() : QStringLiteral("s"));
}

QString DataInsightsModel::connectionsLine(std::int64_t count) {
  return QCoreApplication::translate("DataInsights", "%1 connection%2")
      .arg(count)
      .arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString DataInsightsModel::byteText(std::int64_t bytes) {
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// -- traffic wave ---------------------------------------------------------------------

namespace wave {

double level(const std::vector<double>& history, bool active) {
  if (!active) return kInactiveLevel;
  if (history.empty()) return kIdleLevel;
  const double m = *std::max_element(history.begin(), history.end());
  if (!(m > 0)) return kIdleLevel;
  return std::clamp(std::log10(m + 1) / 7.698970013021908, kIdleLevel, kMaxLevel);
}

std::vector<QPointF> outline(const Shape& shape, double width, double height) {
  const double base = height * shape.baseline;
  const double a = shape.amplitude * height * 0.5;
  std::vector<QPointF> points;
  points.reserve(std::size_t(std::max(0.0, width) / 3) + 6);
  points.emplace_back(0, height);
  points.emplace_back(0, base);
  for (double x = 0; x <= width; x += 3) {
    points.emplace_back(
        x, base + a * std::sin(x / std::max(width, 1.0) * shape.frequency * 2 * std::numbers::pi + shape.phase));
  }
  points.emplace_back(width, base);
  points.emplace_back(width, height);
  return points;
}

std::array<Shape, 3> layers(double t, double d, double u) {
  return {Shape{0.6 * t, 0.85 * d, 1.4, 0.52}, Shape{std::numbers::pi - 1.1 * t, 0.7 * u, 2.1, 0.6},
          Shape{0.95 * t, d, 1.7, 0.58}};
}

}  // namespace wave

}  // namespace vindle::app
