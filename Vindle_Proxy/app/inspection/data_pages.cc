#include "app/inspection/data_pages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>

#include <algorithm>
#include <cmath>

#include "app/shell/design_tokens.h"
#include "app/inspection/log_category_page.h"
#include "app/shell/destinations.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

namespace {

QColor tint(LogTint t, ColourScheme scheme) {
  switch (t) {
    case LogTint::green: return success();
    case LogTint::blue: return brandBlue();
    case LogTint::red: return systemRed(scheme);
    case LogTint::orange: return QColor(255, 149, 0);
    case LogTint::gray: return QColor(142, 142, 147);
    case LogTint::secondary: return textSecondary(scheme);
  }
  return textSecondary(scheme);
}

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

// The share bar of a usage row: the row's part of the total, never below
// 4 px.
class ShareBar final : public QWidget {
 public:
  ShareBar(double share, QWidget* parent) : QWidget(parent), share_(share) { setFixedHeight(5); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColourScheme scheme = currentScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(palette::textPrimary(scheme), 0.1));
    p.drawRoundedRect(rect(), 2.5, 2.5);
    p.setBrush(accent(scheme));
    p.drawRoundedRect(QRectF(0, 0, std::max(4.0, width() * share_), height()), 2.5, 2.5);
  }

 private:
  double share_;
};

// A list row named `name` over `parent`: a column of lines `gap` apart, 4 px
// above and below; returns the column.
QVBoxLayout* listRowColumn(const QString& name, int gap, QWidget* parent, QWidget** row) {
  *row = new QWidget(parent);
  (*row)->setObjectName(name);
  auto* column = new QVBoxLayout(*row);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(gap);
  return column;
}

// Adds to `column` a line of `leading`, which takes the room left, then
// `trailing`.
void addSpreadLine(QVBoxLayout* column, QWidget* leading, QWidget* trailing) {
  auto* line = new QHBoxLayout;
  line->addWidget(leading, 1);
  line->addWidget(trailing);
  column->addLayout(line);
}

// The row that opens the screen `id`; none when that screen is not built.
ChevronRow* destinationRow(const Destinations& destinations, const QString& id, const QString& title,
                           const QString& symbol, QWidget* page) {
  if (!destinations.has(id)) return nullptr;
  auto* row = new ChevronRow(title, symbol, page);
  QObject::connect(row, &ChevronRow::activated, page, [&destinations, id] { destinations.open(id); });
  return row;
}

}  // namespace

void offerExportedFile(QWidget* parent, const QString& path) {
  QMessageBox box(QMessageBox::Information, QObject::tr("Logs Exported"),
                  QObject::tr("The logs were saved to %1.").arg(path), QMessageBox::Close, parent);
  QPushButton* folder = box.addButton(QObject::tr("Open Folder"), QMessageBox::ActionRole);
  QPushButton* copy = box.addButton(QObject::tr("Copy Path"), QMessageBox::ActionRole);
  box.exec();
  if (box.clickedButton() == folder) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  if (box.clickedButton() == copy) QApplication::clipboard()->setText(path);
}

// -- the sectioned page ---------------------------------------------------------------

SectionedPage::SectionedPage(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  auto* outer = bareColumn(this, 0);
  top_ = new QVBoxLayout;
  top_->setContentsMargins(spacing::l, spacing::m, spacing::l, 0);
  outer->addLayout(top_);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(spacing::l, spacing::m, spacing::l, spacing::l);
  sections_ = rebuiltBody(column, spacing::l);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
}

void SectionedPage::clearSections() {
  clearLayout(sections_);
}

QVBoxLayout* SectionedPage::addSection(const QString& header, const QString& footer) {
  const ColourScheme scheme = currentScheme();
  auto* section = new QWidget(this);
  auto* layout = bareColumn(section, spacing::xs);
  if (!header.isEmpty()) layout->addWidget(plainLabel(header, TextStyle::captionBold, textSecondary(scheme), section));
  auto* rows = new QWidget(section);
  auto* rowsLayout = bareColumn(rows, spacing::s);
  layout->addWidget(new Card(rows, false, section));
  if (!footer.isEmpty()) {
    QLabel* f = plainLabel(footer, TextStyle::caption, textSecondary(scheme), section);
    f->setWordWrap(true);
    layout->addWidget(f);
  }
  sections_->addWidget(section);
  return rowsLayout;
}

void SectionedPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) rebuild();  // colours come from the scheme
}

QColor logTintColour(LogTint t, ColourScheme scheme) { return tint(t, scheme); }

// -- statistics -----------------------------------------------------------------------

StatisticsPage::StatisticsPage(std::unique_ptr<StatisticsModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("statisticsPage"), parent), model_(std::move(model)) {
  setWindowTitle(tr("Statistics"));
  followModel(this, *model_, &StatisticsPage::rebuild, &StatisticsModel::load);
}

namespace {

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
  upload->setName(QStringLiteral("Upload"));
  upload->setColor(withAlpha(brandBlue(), 0.7));
  upload->setBorderColor(withAlpha(brandBlue(), 0.7));
  auto* download = new QAreaSeries(upper, upLine);
  download->setName(QStringLiteral("Download"));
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
    const QColor colour = tint(logs::statisticsStatusTint(entry.status), scheme);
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

// -- usage insights -------------------------------------------------------------------

DataInsightsPage::DataInsightsPage(std::unique_ptr<DataInsightsModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("dataInsightsPage"), parent), model_(std::move(model)) {
  setWindowTitle(tr("Data Insights"));
  picker_ = new QWidget(this);
  picker_->setObjectName(QStringLiteral("windowPicker"));
  auto* segments = bareLine(picker_, 0);
  auto* group = new QButtonGroup(picker_);
  for (auto window :
       {DataInsightsModel::Window::day, DataInsightsModel::Window::week, DataInsightsModel::Window::month}) {
    auto* button = new QPushButton(DataInsightsModel::label(window), picker_);
    button->setCheckable(true);
    button->setChecked(window == model_->window());
    group->addButton(button);
    segments->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, model_.get(), [this, window] { model_->setWindow(window); });
  }
  top()->addWidget(picker_);
  followModel(this, *model_, &DataInsightsPage::rebuild, &DataInsightsModel::load);
}

void DataInsightsPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  const DataInsightsModel& m = *model_;

  QVBoxLayout* total = addSection(tr("Total Data"));
  auto* totals = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  QLabel* sum = plainLabel(DataInsightsModel::byteText(m.total()), TextStyle::title, palette::textPrimary(scheme), this);
  sum->setObjectName(QStringLiteral("totalData"));
  left->addWidget(sum);
  left->addWidget(plainLabel(m.servicesLine(), TextStyle::caption, textSecondary(scheme), this));
  totals->addLayout(left);
  totals->addStretch(1);
  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  for (auto [text, colour] : {std::pair{QStringLiteral("\u2191 ") + DataInsightsModel::byteText(m.totalUp()), brandBlue()},
                              std::pair{QStringLiteral("\u2193 ") + DataInsightsModel::byteText(m.totalDown()), success()}}) {
    QLabel* l = plainLabel(text, TextStyle::captionBold, colour, this);
    l->setAlignment(Qt::AlignRight);
    right->addWidget(l);
  }
  totals->addLayout(right);
  total->addLayout(totals);

  QVBoxLayout* speed = addSection(tr("Speed"));
  auto* columns = new QHBoxLayout;
  auto figure = [&](std::int64_t bytes, const QString& name) {
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    QLabel* value = plainLabel(DataInsightsModel::byteText(bytes) + QStringLiteral("/s"), TextStyle::headline,
                          palette::textPrimary(scheme), this);
    value->setAlignment(Qt::AlignCenter);
    QLabel* caption = plainLabel(name, TextStyle::caption, textSecondary(scheme), this);
    caption->setAlignment(Qt::AlignCenter);
    v->addWidget(value);
    v->addWidget(caption);
    columns->addLayout(v, 1);
  };
  figure(m.peakPerSecond(), tr("Peak"));
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  columns->addWidget(divider);
  figure(m.averagePerSecond(), tr("Average"));
  speed->addLayout(columns);

  QVBoxLayout* services = addSection(tr("Top Services"));
  if (m.usage().empty()) {
    QLabel* empty = plainLabel(tr("No data collected for this window yet."), TextStyle::caption, textSecondary(scheme), this);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 16, 0, 16);
    services->addWidget(empty);
    return;
  }
  for (const DomainUsageEntry& row : m.usage()) {
    QWidget* item = nullptr;
    QVBoxLayout* v = listRowColumn(QStringLiteral("usageRow"), 6, this, &item);
    QLabel* domain = plainLabel(row.domain, TextStyle::subheadline, palette::textPrimary(scheme), item);
    addSpreadLine(v, domain,
                  plainLabel(DataInsightsModel::byteText(row.bytesUp + row.bytesDown), TextStyle::subheadline,
                             palette::textPrimary(scheme), item));
    v->addWidget(new ShareBar(m.share(row), item));
    QLabel* connections = plainLabel(DataInsightsModel::connectionsLine(row.connectionCount), TextStyle::caption,
                                     textSecondary(scheme), item);
    addSpreadLine(v, connections,
                  plainLabel(QString::number(DataInsightsModel::sharePercent(m.share(row))) + QStringLiteral("%"),
                             TextStyle::caption, textSecondary(scheme), item));
    services->addWidget(item);
  }
}

// -- the file log viewer --------------------------------------------------------------

VpnLogPage::VpnLogPage(std::unique_ptr<VpnLogModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("vpnLogPage"));
  setWindowTitle(tr("VPN Logs"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  share_ = tipButton(QStringLiteral("shareLog"), QStringLiteral("square.and.arrow.up"),
                     palette::textPrimary(currentScheme()), tr("Export the log"), this);
  clear_ = tipButton(QStringLiteral("clearLog"), QStringLiteral("trash"), palette::textPrimary(currentScheme()),
                     tr("Clear the log"), this);
  bar->addWidget(share_);
  bar->addWidget(clear_);
  layout->addLayout(bar);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("vpnLogText"));
  text_->setReadOnly(true);
  text_->setFont(monospaceFont(12));
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  layout->addWidget(text_, 1);

  timer_.setInterval(kRefreshMs);
  QObject::connect(&timer_, &QTimer::timeout, model_.get(), &VpnLogModel::load);
  tickWhileShown(this, &timer_, [this] { model_->load(); });
  QObject::connect(model_.get(), &VpnLogModel::logsChanged, this, &VpnLogPage::onLogsChanged);
  QObject::connect(model_.get(), &VpnLogModel::exported, this, [this](const QString& path) { offerExportedFile(this, path); });
  QObject::connect(share_, &QToolButton::clicked, model_.get(), &VpnLogModel::share);
  QObject::connect(clear_, &QToolButton::clicked, this, &VpnLogPage::onClear);
  onLogsChanged();
}

void VpnLogPage::onLogsChanged() {
  text_->setPlainText(model_->displayText());
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
  share_->setEnabled(model_->actionsEnabled());
  clear_->setEnabled(model_->actionsEnabled());
}

void VpnLogPage::onClear() {
  QMessageBox box(QMessageBox::Warning, tr("Clear VPN logs?"),
                  tr("This permanently removes the VPN log. This can't be undone."), QMessageBox::Cancel, this);
  QPushButton* clear = box.addButton(tr("Clear Logs"), QMessageBox::DestructiveRole);
  box.exec();
  if (box.clickedButton() == clear) model_->clearConfirmed();
}

// -- route table ----------------------------------------------------------------------

RouteTablePage::RouteTablePage(std::vector<RouteEntry> routes, QWidget* parent)
    : SectionedPage(QStringLiteral("routeTablePage"), parent), routes_(std::move(routes)) {
  setWindowTitle(tr("Route Table"));
  rebuild();
}

void RouteTablePage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* rows = addSection(tr("Active Routes"), routes_.empty() ? tr("The tunnel is not running.") : QString());
  for (const RouteEntry& route : routes_) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("routeRow"));
    auto* v = bareColumn(row, 2);
    QLabel* dest = plainLabel(route.destination, TextStyle::subheadline, palette::textPrimary(scheme), row);
    dest->setFont(monospaceFont(13));
    v->addWidget(dest);
    auto* line = new QHBoxLayout;
    line->addWidget(plainLabel(tr("via ") + route.gateway, TextStyle::caption, palette::textPrimary(scheme), row), 1);
    line->addWidget(plainLabel(route.interface, TextStyle::caption, textSecondary(scheme), row));
    v->addLayout(line);
    rows->addWidget(row);
  }
}

// -- checkmark list -------------------------------------------------------------------

ChoiceListPage::ChoiceListPage(const QString& title, QStringList options, std::function<QString()> value,
                               std::function<void(const QString&)> choose, QWidget* parent)
    : SectionedPage(QStringLiteral("choiceList"), parent),
      options_(std::move(options)),
      value_(std::move(value)),
      choose_(std::move(choose)) {
  setWindowTitle(title);
  rebuild();
}

void ChoiceListPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* rows = addSection();
  const int checked = checkedOption(options_, value_());
  for (int i = 0; i < options_.size(); ++i) {
    const QString option = options_[i];
    auto* row = new ClickableSurface(
        [this, option] {
          choose_(option);
          rebuild();
        },
        {}, this);
    row->setObjectName(QStringLiteral("choiceRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->addWidget(plainLabel(tr(option.toUtf8().constData()), TextStyle::body, palette::textPrimary(scheme), row), 1);
    if (i == checked) {
      auto* mark = new QLabel(row);
      mark->setObjectName(QStringLiteral("checkmark"));
      mark->setPixmap(symbolIcon(QStringLiteral("checkmark"), brandPrimary(scheme), 16).pixmap(16, 16));
      h->addWidget(mark);
    }
    rows->addWidget(row);
  }
}

// -- diagnostics ----------------------------------------------------------------------

DiagnosticsPage::DiagnosticsPage(std::unique_ptr<DiagnosticsModel> model, const Destinations& destinations,
                                 QWidget* parent)
    : SectionedPage(QStringLiteral("diagnosticsPage"), parent),
      model_(std::move(model)),
      destinations_(destinations) {
  setWindowTitle(tr("Diagnostics"));
  QObject::connect(model_.get(), &DiagnosticsModel::changed, this, &DiagnosticsPage::onChanged);
  QObject::connect(model_.get(), &DiagnosticsModel::exported, this,
                   [this](const QString& path) { offerExportedFile(this, path); });
  rebuild();
  refreshOnShow(this, [this] { model_->loadConfig(); });
}

void DiagnosticsPage::onChanged() {
  rebuild();
  if (auto message = model_->message(); message && !alertOpen_ && isVisible()) {
    alertOpen_ = true;
    QMessageBox box(QMessageBox::Information, tr("Diagnostics"), tr(message->toUtf8().constData()),
                    QMessageBox::Ok, this);
    showPlainText(&box);
    box.exec();
    alertOpen_ = false;
    model_->dismissMessage();
  }
}

void DiagnosticsPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  const DiagnosticsModel& m = *model_;

  QVBoxLayout* control = addSection(tr("CONTROL"));
  if (!m.config()) {
    control->addWidget(plainLabel(tr("No active configuration"), TextStyle::body, textSecondary(scheme), this));
  } else {
    auto* logging = new ToggleRow(tr("Enable Logging"), m.config()->enabled, std::nullopt, this);
    logging->setObjectName(QStringLiteral("enableLogging"));
    QObject::connect(logging, &ToggleRow::toggled, model_.get(), &DiagnosticsModel::setLoggingEnabled);
    control->addWidget(logging);
    if (const auto& problem = m.saveProblem()) {
      auto* line = plainLabel(*problem, TextStyle::caption, palette::systemRed(scheme), this);
      line->setWordWrap(true);
      line->setObjectName(QStringLiteral("diagnosticsSaveProblem"));
      control->addWidget(line);
    }
    auto* frequency = new ClickableSurface(
        [this] {
          auto* picker = new ChoiceListPage(
              tr("Rolling Frequency"), DiagnosticsModel::rollingFrequencies(),
              [this] { return model_->config() ? model_->config()->rollingFrequency : QString(); },
              [this](const QString& choice) { model_->setRollingFrequency(choice); });
          picker->setAttribute(Qt::WA_DeleteOnClose);
          picker->setWindowModality(Qt::WindowModal);
          picker->setParent(this, Qt::Dialog);
          picker->resize(360, 260);
          picker->show();
        },
        {}, this);
    frequency->setObjectName(QStringLiteral("rollingFrequency"));
    auto* h = bareLine(frequency);
    h->addWidget(new ValueRow(QStringLiteral("Rolling Frequency"), m.config()->rollingFrequency,
                              QStringLiteral("clock.arrow.circlepath"), frequency));
    control->addWidget(frequency);
  }

  QVBoxLayout* system = addSection(tr("SYSTEM"));
  system->addWidget(new ValueRow(QStringLiteral("Address"), m.address(), QStringLiteral("network"), this));
  system->addWidget(new ValueRow(QStringLiteral("Network"), m.networkType(), QStringLiteral("wifi"), this));
  if (auto* routes = destinationRow(destinations_, QString::fromLatin1(data_destination::kRouteTable),
                                    QStringLiteral("Route Table"), QStringLiteral("list.bullet.rectangle.fill"), this)) {
    routes->setObjectName(QStringLiteral("routeTableRow"));
    system->addWidget(routes);
  }

  QVBoxLayout* memory = addSection(tr("MEMORY"));
  memory->addWidget(new ValueRow(QStringLiteral("RSS Usage"), m.residentText(), QStringLiteral("memorychip"), this));
  memory->addWidget(new ValueRow(QStringLiteral("Virtual Usage"), m.virtualText(), QStringLiteral("memorychip"), this));

  QVBoxLayout* vpn = addSection(tr("VPN"));
  if (auto* logs = destinationRow(destinations_, QString::fromLatin1(data_destination::kVpnLog),
                                  QStringLiteral("VPN Logs"), QStringLiteral("doc.text.fill"), this)) {
    logs->setObjectName(QStringLiteral("vpnLogsRow"));
    vpn->addWidget(logs);
  }
  vpn->addWidget(new ValueRow(QStringLiteral("Proxy Settings"), tr("System-managed"), QStringLiteral("gearshape"), this));

  auto* clear = new QPushButton(tr("Clear All Logs"), this);
  clear->setObjectName(QStringLiteral("clearAllLogs"));
  QPalette red = clear->palette();
  red.setColor(QPalette::ButtonText, systemRed(scheme));
  clear->setPalette(red);
  QObject::connect(clear, &QPushButton::clicked, this, [this] {
    QMessageBox box(QMessageBox::Warning, tr("Clear all logs?"),
                    tr("This permanently removes all diagnostic and HTTP logs. This can't be undone."),
                    QMessageBox::Cancel, this);
    QPushButton* confirm = box.addButton(tr("Clear All Logs"), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == confirm) model_->clearAllLogs();
  });
  addSection()->addWidget(clear);

  auto* share = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.up"), brandPrimary(scheme), 16),
                                tr("Export & Share Logs").replace(QLatin1Char('&'), QLatin1String("&&")), this);
  share->setObjectName(QStringLiteral("exportLogs"));
  QObject::connect(share, &QPushButton::clicked, model_.get(), &DiagnosticsModel::exportLogs);
  addSection({}, tr("Exports all logs as a text file you can attach to a message or keep."))->addWidget(share);
}

// -- the Data screen ------------------------------------------------------------------

DataHomePage::DataHomePage(const Destinations& destinations, DataActions actions, QWidget* parent)
    : SectionedPage(QStringLiteral("dataHomePage"), parent), destinations_(destinations), actions_(std::move(actions)) {
  setWindowTitle(tr("Data"));
  rebuild();
}

void DataHomePage::setActions(DataActions actions) {
  actions_ = std::move(actions);
  rebuild();
}

void DataHomePage::rebuild() {
  clearSections();
  auto chevron = [&](QVBoxLayout* section, const char* title, const char* symbol, const QString& id) {
    ChevronRow* row = destinationRow(destinations_, id, QString::fromLatin1(title), QString::fromLatin1(symbol), this);
    if (!row) return;  // a screen not built has no row
    row->setObjectName(id + QStringLiteral("Row"));
    section->addWidget(row);
  };
  auto button = [&](QVBoxLayout* section, const QString& title, const char* symbol, std::function<void()> action,
                    bool destructive = false) {
    auto* row = new ActionRow(title, QString::fromLatin1(symbol), destructive, this);
    QObject::connect(row, &ActionRow::activated, this, std::move(action));
    section->addWidget(row);
  };
  const auto id = [](const char* name) { return QString::fromLatin1(name); };

  QVBoxLayout* first = addSection();
  chevron(first, "Sync Folder", "folder.badge.sync", QStringLiteral("icloudSync"));
  chevron(first, "Diagnostics", "hammer", id(data_destination::kDiagnostics));
  if (first->count() == 0) first->parentWidget()->parentWidget()->hide();

  if (actions_.importServers || actions_.exportServers || actions_.deleteServers) {
    QVBoxLayout* servers = addSection(tr("SERVERS"));
    auto* overwrite = new ToggleRow(tr("Overwrite Server"), overwrite_, QStringLiteral("arrow.triangle.2.circlepath"), this);
    QObject::connect(overwrite, &ToggleRow::toggled, this, [this](bool on) { overwrite_ = on; });
    servers->addWidget(overwrite);
    if (actions_.importServers) {
      button(servers, tr("Import Servers\u2026"), "square.and.arrow.down", [this] { actions_.importServers(overwrite_); });
    }
    if (actions_.exportServers) button(servers, tr("Export Servers\u2026"), "square.and.arrow.up", actions_.exportServers);
    if (actions_.deleteServers) button(servers, tr("Delete Local Servers"), "trash", actions_.deleteServers, true);
  }
  if (actions_.backUp || actions_.restore) {
    QVBoxLayout* backup = addSection(
        tr("BACKUP & RESTORE"),
        tr("Saves the servers you added \u2014 including passwords \u2014 and your settings to a file you can move to "
           "another device.") +
            QLatin1Char(' ') + tr("Keep the file somewhere safe: anyone who opens it can use your servers."));
    if (actions_.backUp) button(backup, tr("Back Up All Data\u2026"), "arrow.down.doc", actions_.backUp);
    if (actions_.restore) button(backup, tr("Restore from Backup\u2026"), "arrow.up.doc", [this] { actions_.restore(overwrite_); });
  }

  QVBoxLayout* statistics = addSection(tr("STATISTICS"));
  chevron(statistics, "Statistics", "chart.bar", id(data_destination::kStatistics));
  chevron(statistics, "Data Insights", "chart.pie.fill", id(data_destination::kInsights));

  QVBoxLayout* logging = addSection(tr("LOGGING"));
  // No "Auto Delete" row: nothing would act on its choice yet, and a
  // control without effect misleads.
  chevron(logging, "Network Activity", "antenna.radiowaves.left.and.right", QStringLiteral("networkActivity"));
  chevron(logging, "HTTP Inspector", "magnifyingglass", QStringLiteral("httpInspector"));
  chevron(logging, "Proxy", "network", id(data_destination::kProxyLog));
  chevron(logging, "DNS", "globe", id(data_destination::kDnsLog));
}

// -- registration ---------------------------------------------------------------------

void registerDataScreens(Destinations& destinations, DataScreenServices services, DataActions actions) {
  namespace id = data_destination;
  auto add = [&](const char* name, Destinations::Factory factory) {
    destinations.add(QString::fromLatin1(name), std::move(factory));
  };
  Destinations* all = &destinations;
  add(id::kHome, [all, actions](QWidget* parent) { return new DataHomePage(*all, actions, parent); });
  add(id::kStatistics, [services](QWidget* parent) {
    return new StatisticsPage(std::make_unique<StatisticsModel>(services.logs), parent);
  });
  add(id::kInsights, [services](QWidget* parent) {
    return new DataInsightsPage(std::make_unique<DataInsightsModel>(services.logs, services.now), parent);
  });
  for (const char* title : {"Proxy", "DNS"}) {
    add(QLatin1String(title) == QLatin1String("Proxy") ? id::kProxyLog : id::kDnsLog, [services, title](QWidget* parent) {
      return new LogCategoryPage(std::make_unique<LoggingCategoryModel>(services.logs, QString::fromLatin1(title)),
                                 parent);
    });
  }
  add(id::kVpnLog, [services](QWidget* parent) {
    return new VpnLogPage(std::make_unique<VpnLogModel>(services.vpnLog), parent);
  });
  add(id::kRouteTable, [services](QWidget* parent) { return new RouteTablePage(services.system.routes(), parent); });
  add(id::kDiagnostics, [services, all](QWidget* parent) {
    return new DiagnosticsPage(
        std::make_unique<DiagnosticsModel>(DiagnosticsModel::Services{services.diagnostics, services.system,
                                                                      services.logs, services.vpnLog, services.now}),
        *all, parent);
  });
}

}  // namespace vindle::app
