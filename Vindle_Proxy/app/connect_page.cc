#include "app/connect_page.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/design_tokens.h"
#include "app/globe_view.h"
#include "app/palette.h"

namespace vindle::app {

namespace {

using namespace palette;

QColor accentColour(const QString& name, ColourScheme scheme) {
  if (name == QLatin1String("azure")) return brandBlue();
  if (name == QLatin1String("indigo")) return indigo();
  if (name == QLatin1String("violet")) return brandViolet();
  if (name == QLatin1String("orange")) return QColor(255, 149, 0);
  if (name == QLatin1String("pink")) return QColor(255, 45, 85);
  if (name == QLatin1String("teal")) return QColor(48, 176, 199);
  if (name == QLatin1String("mint")) return QColor(0, 199, 190);
  if (name == QLatin1String("cyan")) return cyan();
  return brandPrimary(scheme);
}

QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

QLabel* statCard(const QString& objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setTextFormat(Qt::RichText);
  label->setMinimumWidth(120);
  label->setStyleSheet(QStringLiteral("QLabel{border-radius:12px;padding:10px;background:%1;}")
                           .arg(css(withAlpha(brandPrimary(currentScheme()), 0.06))));
  return label;
}

}  // namespace

// An indeterminate spinner: a three-quarter arc turning in the brand colour.
class VerifyingBanner::Spinner final : public QWidget {
 public:
  Spinner(QTimer& timer, QWidget* parent) : QWidget(parent), timer_(timer) {
    setFixedSize(16, 16);  // four fifths of the usual 20
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(withAlpha(brandPrimary(currentScheme()), 0.2), 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(brandPrimary(currentScheme()), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, -angle_ * 16, 270 * 16);
  }

 private:
  QTimer& timer_;
  int angle_ = 0;
};

VerifyingBanner::VerifyingBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("verifyingBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(new Spinner(spin_, this), 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* title = new QLabel(tr("Verifying Server"), this);
  title->setFont(typography(TextStyle::captionBold));
  lines->addWidget(title);
  auto* detail = new QLabel(tr("Checking the proxy is reachable before connecting\u2026"), this);
  detail->setObjectName(QStringLiteral("verifyingDetail"));
  detail->setWordWrap(true);
  QFont small = typography(TextStyle::caption);
  if (small.pixelSize() > 0) small.setPixelSize(std::max(9, small.pixelSize() * 9 / 10));
  else small.setPointSizeF(small.pointSizeF() * 0.9);
  detail->setFont(small);
  detail->setMaximumHeight(QFontMetrics(small).lineSpacing() * 2 + 2);  // two lines at most
  detail->setStyleSheet(QStringLiteral("color:%1;").arg(css(textSecondary(currentScheme()))));
  lines->addWidget(detail);
  row->addLayout(lines, 1);
  spin_.setInterval(80);
  hide();
}

void VerifyingBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor brand = brandPrimary(currentScheme());
  QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(withAlpha(brand, 0.12));
  painter.setPen(QPen(withAlpha(brand, 0.30), 1));
  painter.drawRoundedRect(box, 12, 12);
}

void VerifyingBanner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  spin_.start();
}

void VerifyingBanner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  spin_.stop();
}

void Sparkline::paintEvent(QPaintEvent*) {
  if (values_.size() < 2) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  double top = std::max(1.0, *std::max_element(values_.begin(), values_.end()));
  QRectF area = rect().adjusted(2, 4, -2, -2);
  QPainterPath line;
  for (size_t i = 0; i < values_.size(); ++i) {
    double x = area.left() + area.width() * double(i) / double(values_.size() - 1);
    double y = area.bottom() - area.height() * (values_[i] / top);
    if (i == 0) line.moveTo(x, y);
    else line.lineTo(x, y);
  }
  QPainterPath fill = line;
  fill.lineTo(area.bottomRight());
  fill.lineTo(area.bottomLeft());
  fill.closeSubpath();
  painter.fillPath(fill, withAlpha(colour_, 0.15));
  painter.setPen(QPen(colour_, 2));
  painter.drawPath(line);
}

ConnectPage::ConnectPage(ConnectScreenModel& model, std::function<QString()> dnsSummary, QWidget* parent,
                         std::function<double()> clock, NetworkSecurityMonitor* wifi)
    : QWidget(parent), model_(model), dnsSummary_(std::move(dnsSummary)), wifi_(wifi) {
  setObjectName(QStringLiteral("connectPage"));
  const ColourScheme scheme = currentScheme();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* body = new QWidget(scroll);
  scroll->setWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(16);

  auto* bar = new QHBoxLayout;
  auto* title = new QLabel(tr("Vindle Proxy"), body);
  title->setFont(typography(TextStyle::headline));
  bar->addWidget(title);
  bar->addStretch(1);
  routing_ = new QPushButton(body);
  routing_->setObjectName(QStringLiteral("routingChip"));
  routing_->setIcon(symbolIcon(QStringLiteral("globe.americas"), brandPrimary(scheme), 32));
  routing_->setStyleSheet(QStringLiteral("QPushButton{border-radius:12px;padding:4px 10px;color:%1;background:%2;"
                                         "font-weight:bold;}")
                              .arg(css(brandPrimary(scheme)), css(withAlpha(brandPrimary(scheme), 0.10))));
  QObject::connect(routing_, &QPushButton::clicked, this, [this] { buildRoutingSheet()->open(); });
  bar->addWidget(routing_);
  column->addLayout(bar);

  pill_ = new QLabel(body);
  pill_->setObjectName(QStringLiteral("statusPill"));
  pill_->setAlignment(Qt::AlignCenter);
  pill_->setFont(typography(TextStyle::captionMono));
  column->addWidget(pill_, 0, Qt::AlignHCenter);
  statusLine_ = new QLabel(body);
  statusLine_->setObjectName(QStringLiteral("statusLine"));
  statusLine_->setAlignment(Qt::AlignCenter);
  column->addWidget(statusLine_, 0, Qt::AlignHCenter);

  button_ = new ConnectButton(body, clock);
  button_->setObjectName(QStringLiteral("connectButton"));
  QObject::connect(button_, &QAbstractButton::clicked, this, [this] { model_.connectTapped(); });
  column->addWidget(button_, 0, Qt::AlignHCenter);

  globe_ = new GlobeView(body, clock);
  globe_->setFixedSize(220, 220);
  column->addWidget(globe_, 0, Qt::AlignHCenter);

  card_ = new QPushButton(body);
  card_->setObjectName(QStringLiteral("serverCard"));
  card_->setMinimumHeight(84);
  QObject::connect(card_, &QPushButton::clicked, this, &ConnectPage::serverCardClicked);
  column->addWidget(card_);

  dns_ = new QLabel(body);
  dns_->setObjectName(QStringLiteral("dnsCard"));
  dns_->setTextFormat(Qt::RichText);
  column->addWidget(dns_);

  verifying_ = new VerifyingBanner(body);
  column->addWidget(verifying_);

  note_ = new QLabel(body);
  note_->setObjectName(QStringLiteral("smartRouteNote"));
  note_->setWordWrap(true);
  note_->setStyleSheet(QStringLiteral("QLabel{border-radius:12px;padding:12px;background:%1;border:1px solid %2;}")
                           .arg(css(withAlpha(brandPrimary(scheme), 0.12)), css(withAlpha(brandPrimary(scheme), 0.3))));
  column->addWidget(note_);

  // An open Wi-Fi network, while the tunnel is not protecting the traffic.
  wifiWarning_ = new QLabel(body);
  wifiWarning_->setObjectName(QStringLiteral("unsecuredNetwork"));
  wifiWarning_->setWordWrap(true);
  wifiWarning_->setStyleSheet(QStringLiteral("QLabel{border-radius:12px;padding:12px;background:%1;border:1px solid %2;}")
                                  .arg(css(withAlpha(warning(), 0.12)), css(withAlpha(warning(), 0.4))));
  column->addWidget(wifiWarning_);
  if (wifi_) QObject::connect(wifi_, &NetworkSecurityMonitor::changed, this, &ConnectPage::refresh);

  connected_ = new QWidget(body);
  connected_->setObjectName(QStringLiteral("connectedSection"));
  auto* section = new QVBoxLayout(connected_);
  section->setContentsMargins(0, 0, 0, 0);
  speeds_ = new QLabel(connected_);
  speeds_->setObjectName(QStringLiteral("speedPanel"));
  speeds_->setTextFormat(Qt::RichText);
  section->addWidget(speeds_);
  auto* waves = new QHBoxLayout;
  downWave_ = new Sparkline(cyan(), connected_);
  upWave_ = new Sparkline(QColor(255, 149, 0), connected_);
  waves->addWidget(downWave_);
  waves->addWidget(upWave_);
  section->addLayout(waves);
  auto* grid = new QGridLayout;
  const char* names[] = {"statUpload", "statDownload", "statConnections", "statSessionData", "statUptime"};
  for (int i = 0; i < 5; ++i) {
    stats_[i] = statCard(QString::fromLatin1(names[i]), connected_);
    if (i < 2) grid->addWidget(stats_[i], 0, i * 3, 1, 3);
    else grid->addWidget(stats_[i], 1, (i - 2) * 2, 1, 2);
  }
  section->addLayout(grid);
  column->addWidget(connected_);
  column->addStretch(1);

  QObject::connect(&model_, &ConnectScreenModel::changed, this, &ConnectPage::refresh);
  refresh();
}

void ConnectPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.shown();
}

void ConnectPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_.hidden();
}

void ConnectPage::refresh() {
  const ColourScheme scheme = currentScheme();
  QColor dot = model_.statusDotColour() == ColourToken::warning   ? warning()
               : model_.statusDotColour() == ColourToken::success ? success()
                                                                   : textSecondary(scheme);
  pill_->setText(QStringLiteral("<span style='color:%1'>\u25CF</span>&nbsp;&nbsp;%2")
                     .arg(css(dot), model_.pillConnected() ? tr("CONNECTED") : tr("DISCONNECTED")));
  statusLine_->setText(tr(model_.statusLine().toUtf8().constData()));
  switch (model_.phase()) {
    case ConnectPhase::disconnected: button_->setState(ConnectButton::State::disconnected); break;
    case ConnectPhase::connecting: button_->setState(ConnectButton::State::connecting); break;
    case ConnectPhase::connected: button_->setState(ConnectButton::State::connected); break;
  }

  ServerCardState card = model_.serverCard();
  QColor accent = accentColour(card.localMode ? QString() : ConnectScreenModel::protocolAccent(card.protocol), scheme);
  // A style sheet re-polishes the widget: set only when it changes (the
  // statistics refresh this page every second).
  QString cardStyle = QStringLiteral("QPushButton{text-align:left;border-radius:16px;padding:16px;background:%1;"
                                     "border:1px solid %2;}")
                          .arg(css(withAlpha(accent, 0.10)), css(withAlpha(accent, model_.pillConnected() ? 0.5 : 0.2)));
  if (card_->styleSheet() != cardStyle) card_->setStyleSheet(cardStyle);
  if (card.localMode) {
    QString text = tr("Local Mode") + QStringLiteral("\n") + tr("No proxy \u00b7 Ad-Block & DNS active");
    card_->setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
  } else {
    QString chip = card.chip == ServerCardState::Chip::connecting ? tr("Connecting")
                   : card.chip == ServerCardState::Chip::active   ? tr("Active proxy")
                                                                  : tr("Selected");
    QString text = QStringLiteral("%1  %2\n%3 \u00b7 %4\n%5   \u2014   %6")
                       .arg(card.flag, card.name, card.protocol, card.address, chip, card.latencyText);
    card_->setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
  }
  card_->setAccessibleName(card.localMode ? tr("Local Mode") : card.name);
  globe_->setAccent(accent);
  globe_->setRoute(globe::routeFor(QLocale().name(), model_.destinationFlag(),
                                   model_.phase() == ConnectPhase::connected));

  QString dns = dnsSummary_ ? dnsSummary_() : QString();
  dns_->setText(QStringLiteral("<span style='color:%1'>%2</span><br><b>%3</b>")
                    .arg(css(textSecondary(scheme)), tr("Smart DNS"), dns.toHtmlEscaped()));
  verifying_->setVisible(model_.verifyingBanner());
  auto note = model_.smartRouteNote();
  note_->setVisible(note.has_value());
  if (note) note_->setText(QStringLiteral("<b>%1</b><br>%2").arg(tr("Smart Route"), note->toHtmlEscaped()));

  const bool connected = model_.pillConnected();
  std::optional<QString> open = wifi_ ? wifi_->unsecuredSSID() : std::nullopt;
  wifiWarning_->setVisible(open.has_value() && !connected);
  if (open) {
    wifiWarning_->setText(QStringLiteral("<b>%1</b><br>%2").arg(
        tr("Unsecured Network"),
        tr("\u201c%1\u201d is not encrypted. Connect to keep your traffic private.").arg(open->toHtmlEscaped())));
  }
  connected_->setVisible(connected);
  speeds_->setText(QStringLiteral("<span style='color:%1'>\u2193 %2</span> <b>%3</b>&nbsp;&nbsp;&nbsp;"
                                  "<span style='color:%4'>\u2191 %5</span> <b>%6</b>")
                       .arg(css(cyan()), tr("DOWNLOAD"), model_.rxSpeed(), css(QColor(255, 149, 0)), tr("UPLOAD"),
                            model_.txSpeed()));
  downWave_->setValues(model_.rxHistory());
  upWave_->setValues(model_.txHistory());
  const QString values[] = {model_.txSpeed(), model_.rxSpeed(), QString::number(model_.activeConnections()),
                            model_.totalData(), model_.uptime()};
  const char* titles[] = {QT_TR_NOOP("UPLOAD"), QT_TR_NOOP("DOWNLOAD"), QT_TR_NOOP("CONNECTIONS"),
                          QT_TR_NOOP("SESSION DATA"), QT_TR_NOOP("UPTIME")};
  for (int i = 0; i < 5; ++i) {
    stats_[i]->setText(QStringLiteral("<span style='color:%1;font-size:small'>%2</span><br><b>%3</b>")
                           .arg(css(textSecondary(scheme)), tr(titles[i]), values[i]));
  }
  routing_->setText(tr(model_.routingChipText().toUtf8().constData()));

  // "Can't Connect" while the controller holds an error; any answer clears it.
  if (auto message = model_.alertMessage(); message && !alertOpen_ && isVisible()) {
    alertOpen_ = true;
    QTimer::singleShot(0, this, [this, text = *message] {
      QMessageBox* box = buildAlert(text);
      QObject::connect(box, &QMessageBox::finished, this, [this] {
        alertOpen_ = false;
        model_.alertAnswered();
      });
      box->open();
    });
  }
}

QMessageBox* ConnectPage::buildAlert(const QString& text) {
  // The title also heads the text: not every window manager draws a title.
  const QString title = tr("Can\u2019t Connect");
  auto* box = new QMessageBox(QMessageBox::Warning, title, QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()),
                              QMessageBox::Ok, this);
  box->setTextFormat(Qt::RichText);
  box->setInformativeText(text.toHtmlEscaped());
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

QDialog* ConnectPage::buildRoutingSheet() {
  auto* sheet = new QDialog(this);
  sheet->setObjectName(QStringLiteral("routingSheet"));
  sheet->setWindowTitle(tr("Routing Mode"));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setMinimumWidth(460);
  auto* layout = new QVBoxLayout(sheet);
  auto* header = new QLabel(tr("Global Routing Mode"), sheet);
  header->setFont(typography(TextStyle::captionBold));
  layout->addWidget(header);
  struct Row {
    RoutingMode mode;
    const char* title;
    const char* symbol;
    const char* description;
  } rows[] = {
      {RoutingMode::config, QT_TR_NOOP("Config"), "doc.text.magnifyingglass",
       QT_TR_NOOP("Traffic is intelligently routed using your configured rules (e.g., AD-Block, Geo-IP, Domains). "
                  "Recommended.")},
      {RoutingMode::proxy, QT_TR_NOOP("Proxy"), "lock.shield.fill",
       QT_TR_NOOP("All traffic is forcefully routed through the proxy server, ignoring local bypass rules.")},
      {RoutingMode::direct, QT_TR_NOOP("Direct"), "arrow.uturn.forward.circle.fill",
       QT_TR_NOOP("All traffic bypasses the proxy server entirely, connecting directly to the destination.")},
  };
  const QString current = model_.routingChipText();
  for (const auto& row : rows) {
    bool selected = current == QLatin1String(row.title);
    auto* button = new QPushButton(sheet);
    button->setObjectName(QStringLiteral("routing-") + QString::fromLatin1(row.title));
    button->setIcon(symbolIcon(QString::fromLatin1(row.symbol),
                               selected ? brandPrimary(currentScheme()) : textSecondary(currentScheme()), 40));
    button->setIconSize(QSize(24, 24));
    button->setText(tr(row.title) + (selected ? QStringLiteral("  \u2713") : QString()) + QStringLiteral("\n") +
                    tr(row.description));
    button->setStyleSheet(QStringLiteral("text-align:left;padding:8px;"));
    RoutingMode mode = row.mode;
    QObject::connect(button, &QPushButton::clicked, sheet, [this, sheet, mode] {
      model_.chooseRoutingMode(mode);
      sheet->accept();  // closes even when the mode did not change
    });
    layout->addWidget(button);
  }
  auto* footer = new QLabel(tr("Determines how Vindle Proxy handles your outbound network traffic."), sheet);
  footer->setWordWrap(true);
  layout->addWidget(footer);
  auto* buttons = new QDialogButtonBox(sheet);
  QPushButton* done = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
  layout->addWidget(buttons);
  return sheet;
}

}  // namespace vindle::app
