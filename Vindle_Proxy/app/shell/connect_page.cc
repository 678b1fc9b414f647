#include "app/shell/connect_page.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/shell/design_tokens.h"
#include "app/shell/glass_surface.h"
#include "app/inspection/globe_view.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/inspection/traffic_wave_view.h"
#include "app/shell/server_card.h"
#include "app/shell/status_pill.h"
#include "app/shell/verifying_banner.h"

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

ConnectPage::ConnectPage(ConnectScreenModel& model, std::function<QString()> dnsSummary, QWidget* parent,
                         std::function<double()> clock, NetworkSecurityMonitor* wifi)
    : QWidget(parent), model_(model), dnsSummary_(std::move(dnsSummary)), wifi_(wifi) {
  setObjectName(QStringLiteral("connectPage"));
  reduceMotion_ = desktopReducesMotion();
  const ColourScheme scheme = currentScheme();
  auto* outer = bareColumn(this);
  // The back layer, its state following the connection, behind the
  // scrolling column.
  atmosphere_ = new AtmosphereView(AtmosphereState::idle, this);
  outer->addWidget(atmosphere_);
  auto* layers = bareColumn(atmosphere_);
  QScrollArea* scroll = framelessScrollArea(atmosphere_);
  layers->addWidget(scroll);
  auto* page = new QWidget(scroll);
  scroll->setWidget(page);
  // The dashboard column: held to 600 px, centred on a wide window.
  auto* centring = bareLine(page);
  auto* body = new QWidget(page);
  body->setObjectName(QStringLiteral("dashboardColumn"));
  body->setMaximumWidth(600);
  centring->addStretch(1);
  centring->addWidget(body, 100);
  centring->addStretch(1);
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
  // A chip in the accent; a frame of it when the keyboard brings the focus
  // (a click leaves the focus where it was).
  routing_->setFocusPolicy(Qt::TabFocus);
  routing_->setStyleSheet(QStringLiteral("QPushButton{border-radius:12px;padding:4px 10px;color:%1;background:%2;"
                                         "font-weight:bold;border:2px solid transparent;outline:none;}"
                                         "QPushButton:focus{border-color:%1;}")
                              .arg(css(brandPrimary(scheme)), css(withAlpha(brandPrimary(scheme), 0.10))));
  QObject::connect(routing_, &QPushButton::clicked, this, [this] { buildRoutingSheet()->open(); });
  bar->addWidget(routing_);
  column->addLayout(bar);

  pill_ = new StatusPill(clock, body);
  pill_->setObjectName(QStringLiteral("statusPill"));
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
  globe_->setFixedSize(kGlobe, kGlobe);
  column->addWidget(globe_, 0, Qt::AlignHCenter);

  card_ = new ServerCard(body);
  card_->setObjectName(QStringLiteral("serverCard"));
  QObject::connect(card_, &ServerCard::clicked, this, &ConnectPage::serverCardClicked);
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
  auto* section = bareColumn(connected_);
  speeds_ = new QLabel(connected_);
  speeds_->setObjectName(QStringLiteral("speedPanel"));
  speeds_->setTextFormat(Qt::RichText);
  section->addWidget(speeds_);
  wave_ = new TrafficWaveView(reduceMotion_, clock, connected_);
  section->addWidget(wave_);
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
  column_ = column;

  followModel(this, model_, &ConnectPage::refresh);
}

void ConnectPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.shown();
}

void ConnectPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_.hidden();
}

void ConnectPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitToHeight(event->size().height());
}

void ConnectPage::fitToHeight(int height) {
  // The column down to the card's bottom at full size: its rows above the
  // card (the title bar, the pill, the status line, the button, the globe),
  // the card, the gaps between them and the column's margins.
  const QMargins margins = column_->contentsMargins();
  const int gap = column_->spacing();
  int full = margins.top() + margins.bottom();
  int rows = 0;
  for (int i = 0; i < column_->count(); ++i) {
    QLayoutItem* item = column_->itemAt(i);
    QWidget* widget = item->widget();
    if (widget == globe_) {
      full += kGlobe;
    } else if (widget == statusLine_) {
      full += statusLine_->sizeHint().height();
    } else if (!widget || !widget->isHidden()) {
      full += item->sizeHint().height();
    } else {
      continue;
    }
    ++rows;
    if (widget == card_) break;
  }
  full += gap * (rows - 1);
  const bool roomy = height >= full;
  statusLine_->setVisible(roomy);
  const int spare = height - (full - kGlobe - statusLine_->sizeHint().height() - gap);
  const int side = roomy ? kGlobe : std::clamp(spare, kSmallestGlobe, kGlobe);
  if (globe_->width() != side) globe_->setFixedSize(side, side);
}

void ConnectPage::addDashboardCard(QWidget* card) {
  card->setParent(column_->parentWidget());
  column_->insertWidget(column_->count() - 1, card);
}

void ConnectPage::setSmartDnsLink(std::function<void()> open) {
  openSmartDns_ = std::move(open);
  dns_->setCursor(Qt::PointingHandCursor);
  dns_->setToolTip(tr("Smart DNS settings"));
  dns_->installEventFilter(this);
  refresh();
}

bool ConnectPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dns_ && openSmartDns_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && dns_->rect().contains(
          static_cast<QMouseEvent*>(event)->position().toPoint())) {
    openSmartDns_();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectPage::refresh() {
  const ColourScheme scheme = currentScheme();
  QColor dot = model_.statusDotColour() == ColourToken::warning   ? warning()
               : model_.statusDotColour() == ColourToken::success ? success()
                                                                   : textSecondary(scheme);
  pill_->setState(model_.pillConnected() ? tr("CONNECTED") : tr("DISCONNECTED"), dot,
                  model_.pillConnected() && !reduceMotion_);
  statusLine_->setText(model_.statusLine());
  switch (model_.phase()) {
    case ConnectPhase::disconnected:
      button_->setState(ConnectButton::State::disconnected);
      atmosphere_->setState(AtmosphereState::idle);
      break;
    case ConnectPhase::connecting:
      button_->setState(ConnectButton::State::connecting);
      atmosphere_->setState(AtmosphereState::connecting);
      break;
    case ConnectPhase::connected:
      button_->setState(ConnectButton::State::connected);
      atmosphere_->setState(AtmosphereState::active);
      break;
  }

  ServerCardState card = model_.serverCard();
  QColor accent = accentColour(card.localMode ? QString() : ConnectScreenModel::protocolAccent(card.protocol), scheme);
  card_->setState(card, accent, model_.pillConnected());
  card_->setAccessibleName(card.localMode ? tr("Local Mode") : card.name);
  globe_->setAccent(accent);
  globe_->setRoute(globe::routeFor(QLocale().name(), model_.destinationFlag(),
                                   model_.phase() == ConnectPhase::connected));

  QString dns = dnsSummary_ ? dnsSummary_() : QString();
  dns_->setText(QStringLiteral("<span style='color:%1'>%2</span><br><b>%3</b>%4")
                    .arg(css(textSecondary(scheme)), tr("Smart DNS"), dns.toHtmlEscaped(),
                         openSmartDns_ ? QStringLiteral("&nbsp;&nbsp;<span style='color:%1'>›</span>")
                                             .arg(css(textSecondary(scheme)))
                                       : QString()));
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
  wave_->setTraffic(model_.rxHistory(), model_.txHistory(), model_.phase() == ConnectPhase::connected);
  const QString values[] = {model_.txSpeed(), model_.rxSpeed(), QString::number(model_.activeConnections()),
                            model_.totalData(), model_.uptime()};
  const char* titles[] = {QT_TR_NOOP("UPLOAD"), QT_TR_NOOP("DOWNLOAD"), QT_TR_NOOP("CONNECTIONS"),
                          QT_TR_NOOP("SESSION DATA"), QT_TR_NOOP("UPTIME")};
  for (int i = 0; i < 5; ++i) {
    stats_[i]->setText(QStringLiteral("<span style='color:%1;font-size:small'>%2</span><br><b>%3</b>")
                           .arg(css(textSecondary(scheme)), tr(titles[i]), values[i]));
  }
  routing_->setText(model_.routingChipText());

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
  return warningAlert(QStringLiteral("connectAlert"), tr("Can\u2019t Connect"), text, this);
}

QDialog* ConnectPage::buildRoutingSheet() {
  auto* sheet = closingSheet(this, tr("Routing Mode"), QStringLiteral("routingSheet"));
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
  const RoutingMode current = model_.routingMode();
  for (const auto& row : rows) {
    // A card wraps its description at any width (never cut mid-word).
    auto* card = new ChoiceCard(QString::fromLatin1(row.symbol), sheet);
    card->setObjectName(QStringLiteral("routing-") + QString::fromLatin1(row.title));
    card->setCheckable(true);
    card->setChecked(current == row.mode);
    card->setTitle(tr(row.title));
    card->setSubtitle(tr(row.description));
    RoutingMode mode = row.mode;
    QObject::connect(card, &ChoiceCard::clicked, sheet, [this, sheet, mode] {
      model_.chooseRoutingMode(mode);
      sheet->accept();  // closes even when the mode did not change
    });
    layout->addWidget(card);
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
