#include "app/inspection/statistics_page.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <QPainter>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>

#include <algorithm>
#include <cmath>

#include "app/inspection/row_delegates.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

namespace {

// A filled circle in one colour.
class Dot final : public QWidget {
 public:
  Dot(const QColor& colour, int size, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(size, size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(rect());
  }

 private:
  QColor colour_;
};


// Upload at the bottom, download stacked on it; smoothed.
QWidget* bandwidthChart(const std::vector<TrafficEntry>& samples, QWidget* parent) {
  const ColourScheme scheme = currentScheme();
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setBackgroundVisible(false);
  chart->setMargins(QMargins(0, 12, 0, 12));
  // The area series leave their edges to their owner: the chart.
  auto* upper = new QLineSeries(chart);
  auto* upLine = new QLineSeries(chart);
  auto* base = new QLineSeries(chart);
  double top = 0;
  for (const auto& s : samples) {
    const double x = double(s.timestamp.toMSecsSinceEpoch());
    base->append(x, 0);
    upLine->append(x, double(s.up));
    upper->append(x, double(s.up + s.down));
    top = std::max(top, double(s.up + s.down));
  }
  auto* upload = new QAreaSeries(upLine, base);
  upload->setName(StatisticsPage::tr("Upload"));
  upload->setColor(withAlpha(brandBlue(), 0.7));
  upload->setBorderColor(withAlpha(brandBlue(), 0.7));
  auto* download = new QAreaSeries(upper, upLine);
  download->setName(StatisticsPage::tr("Download"));
  download->setColor(withAlpha(success(), 0.7));
  download->setBorderColor(withAlpha(success(), 0.7));
  chart->addSeries(download);
  chart->addSeries(upload);

  // Marks every 5 minutes, labelled with the hour and minute.
  auto* x = new QDateTimeAxis;
  x->setFormat(QLocale().timeFormat(QLocale::ShortFormat));
  const qint64 first = samples.front().timestamp.toMSecsSinceEpoch();
  const qint64 last = std::max(samples.back().timestamp.toMSecsSinceEpoch(), first + 60'000);
  const qint64 step = 5 * 60'000;
  const qint64 start = first / step * step, end = (last + step - 1) / step * step;
  x->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));
  x->setTickCount(int(std::min<qint64>((end - start) / step + 1, 13)));
  // Byte labels on automatic steps of the largest value.
  auto* y = new QCategoryAxis;
  y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  const double span = top > 0 ? top : 1024;
  const double magnitude = std::pow(10.0, std::floor(std::log10(span / 4)));
  const double tick = std::ceil(span / 4 / magnitude) * magnitude;
  for (int i = 0; i <= 4; ++i) y->append(logs::formattedBytes(std::int64_t(tick * i)), tick * i);
  y->setRange(0, tick * 4);
  for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(x), static_cast<QAbstractAxis*>(y)}) {
    axis->setLabelsFont(monospaceFont(10));
    axis->setLabelsColor(textSecondary(scheme));
    axis->setGridLineColor(separator(scheme));
    axis->setLinePenColor(separator(scheme));
  }
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  for (QAreaSeries* series : {upload, download}) {
    series->attachAxis(x);
    series->attachAxis(y);
  }
  auto* view = new QChartView(chart, parent);
  view->setObjectName(QStringLiteral("bandwidthChart"));
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(224);
  view->setStyleSheet(QStringLiteral("background: transparent"));
  return view;
}

}  // namespace

StatisticsPage::StatisticsPage(std::unique_ptr<StatisticsModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("statisticsPage"), parent), model_(std::move(model)) {
  setWindowTitle(tr("Statistics"));
  followModel(this, *model_, &StatisticsPage::rebuild, &StatisticsModel::load);
}

void StatisticsPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* bandwidth = addSection(tr("Bandwidth Usage"));
  if (model_->samples().empty()) {
    QLabel* empty = plainLabel(tr("No usage data collected yet."), TextStyle::caption, textSecondary(scheme), this);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 20, 0, 20);
    bandwidth->addWidget(empty);
  } else {
    bandwidth->addWidget(bandwidthChart(model_->samples(), this));
    auto* legend = new QHBoxLayout;
    for (auto [colour, name] : {std::pair{brandBlue(), tr("Upload")}, std::pair{success(), tr("Download")}}) {
      legend->addWidget(new Dot(colour, 8, this));
      legend->addWidget(plainLabel(name, TextStyle::caption, palette::textPrimary(scheme), this));
      legend->addSpacing(spacing::m);
    }
    legend->addStretch(1);
    bandwidth->addLayout(legend);
  }
  if (model_->connections().empty()) {
    addSection()->addWidget(plainLabel(tr("No connection logs found."), TextStyle::body, textSecondary(scheme), this));
    return;
  }
  QVBoxLayout* recent = addSection(tr("Recent Activity"));
  for (const ConnectionEntry& entry : model_->connections()) {
    QWidget* row = nullptr;
    QVBoxLayout* v = listRowColumn(QStringLiteral("statisticsRow"), 4, this, &row);
    QLabel* domain = plainLabel(entry.domain, TextStyle::headline, palette::textPrimary(scheme), row);
    const QColor colour = logTintColour(logs::statisticsStatusTint(entry.status), scheme);
    addSpreadLine(v, domain, new Pill(entry.status, colour, false, row));
    QLabel* policy = plainLabel(entry.policy, TextStyle::caption, textSecondary(scheme), row);
    QLabel* traffic = plainLabel(logs::formattedBytes(entry.bytesUp) + QStringLiteral(" \u2191 / ") +
                                logs::formattedBytes(entry.bytesDown) + QStringLiteral(" \u2193"),
                            TextStyle::caption, textSecondary(scheme), row);
    traffic->setObjectName(QStringLiteral("trafficText"));
    traffic->setFont(monospaceFont(11));
    addSpreadLine(v, policy, traffic);
    v->addWidget(plainLabel(QLocale().toString(entry.timestamp.toLocalTime(), QLocale::ShortFormat), TextStyle::caption,
                       textTertiary(scheme), row));
    recent->addWidget(row);
  }
}

}  // namespace vindle::app
