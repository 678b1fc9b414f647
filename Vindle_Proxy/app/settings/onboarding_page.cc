#include "app/settings/onboarding_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/connect_button.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/servers/qr_scan_panel.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* hero(const QString& symbol, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolIcon(symbol, palette::brandPrimary(currentScheme()), 128).pixmap(64, 64));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

ChoiceCard* choiceCard(const QString& name, const QString& symbol, QWidget* parent) {
  auto* card = new ChoiceCard(symbol, parent);
  card->setObjectName(name);
  return card;
}

// The page dots: the current page in the accent colour.
class PageDots final : public QWidget {
 public:
  explicit PageDots(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageDots"));
    setFixedHeight(16);
  }
  void setPage(int page, int count) {
    page_ = page;
    count_ = count;
    setAccessibleName(QObject::tr("Page %1 of %2").arg(page + 1).arg(count));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    constexpr double kDot = 8, kCurrent = 22, kGap = 8;
    double total = (count_ - 1) * (kDot + kGap) + kCurrent;
    double x = (width() - total) / 2;
    for (int i = 0; i < count_; ++i) {
      const bool current = i == page_;
      painter.setBrush(current ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
      const double w = current ? kCurrent : kDot;
      painter.drawRoundedRect(QRectF(x, height() / 2.0 - kDot / 2, w, kDot), kDot / 2, kDot / 2);
      x += w + kGap;
    }
  }

 private:
  int page_ = 0;
  int count_ = 0;
};

QWidget* scrolling(QWidget* content, QWidget* parent) {
  QScrollArea* scroll = framelessScrollArea(parent, content);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return scroll;
}

// The moment a connect from the ready page brings the tunnel up: the window
// dimmed, a green seal (a little larger unless the desktop asks for reduced
// motion) and "Connected!" on a dark plate. It takes no clicks: it is
// shown for two seconds only.
class Celebration final : public QWidget {
 public:
  Celebration(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("celebration"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    scale_ = desktopReducesMotion() ? 1.0 : 1.2;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 77));
    const int seal = static_cast<int>(72 * scale_);
    QFont font = typography(TextStyle::largeTitle);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int textHeight = metrics.height();
    const int top = height() / 2 - (seal + 16 + textHeight) / 2;
    // A plate under the seal and the words keeps them readable over the
    // page's own text.
    const int plateWidth = std::max(metrics.horizontalAdvance(text_), seal) + 64;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 22, 28, 225));
    painter.drawRoundedRect(QRectF(width() / 2.0 - plateWidth / 2.0, top - 28, plateWidth, seal + 16 + textHeight + 56),
                            20, 20);
    QPixmap symbol = symbolIcon(QStringLiteral("checkmark.seal.fill"), palette::success(), seal * 2).pixmap(seal, seal);
    painter.drawPixmap(QRect(width() / 2 - seal / 2, top, seal, seal), symbol);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, top + seal + 16, width(), textHeight), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  double scale_ = 1.2;
};

}  // namespace

OnboardingPage::OnboardingPage(OnboardingModel& model, QWidget* parent, std::function<double()> clock,
                               FileDialogs files)
    : QWidget(parent), model_(model), files_(files) {
  setObjectName(QStringLiteral("onboarding"));
  setAutoFillBackground(true);
  if (parent) {
    setGeometry(parent->rect());
    parent->installEventFilter(this);  // follows the window's size
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 24);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName(QStringLiteral("onboardingClose"));
  close->setFlat(true);
  QObject::connect(close, &QPushButton::clicked, this, [this] { model_.completeOnboarding(); });
  top->addWidget(close);
  column->addLayout(top);

  pages_ = new QStackedWidget(this);
  pages_->addWidget(textPage(QStringLiteral("bolt.shield.fill"), tr("Private. Fast.\nIn Your Control."),
                             tr("Vindle Proxy gives you a secure, encrypted connection to the internet \u2014 with full "
                                "control over how your traffic flows.")));

  // First server.
  pages_->addWidget(buildServerPage());

  // Ad blocker and DNS provider.
  pages_->addWidget(buildProtectionPage());

  pages_->addWidget(textPage(QStringLiteral("shield.checkered"), tr("VPN Permission"),
                             tr("Your system will ask you to let Vindle Proxy install its tunnel helper. This is "
                                "required for Vindle Proxy to create a secure tunnel.\n\nYour data stays on your "
                                "device \u2014 we never collect or store your traffic."),
                             tr("You'll see your desktop's authentication dialog. Approve it to continue.")));

  // Ready.
  pages_->addWidget(buildReadyPage(std::move(clock)));
  // The pages, their dots and the main button in a column held to 640 px,
  // centred on a wide window.
  auto heldToColumn = [column](QWidget* widget, int stretch) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    widget->setMaximumWidth(640);
    row->addWidget(widget, 100);
    row->addStretch(1);
    column->addLayout(row, stretch);
  };
  heldToColumn(pages_, 1);

  dots_ = new PageDots(this);
  column->addWidget(dots_);
  main_ = new QPushButton(this);
  main_->setObjectName(QStringLiteral("onboardingMain"));
  main_->setMinimumHeight(44);
  main_->setDefault(true);
  paintPrimary();
  QObject::connect(main_, &QPushButton::clicked, this, [this] { model_.mainButton(); });
  heldToColumn(main_, 0);

  celebration_ = new Celebration(tr("Connected!"), this);
  celebration_->hide();

  QObject::connect(&model_, &OnboardingModel::changed, this, &OnboardingPage::refresh);
  // After the click that asked for it has finished.
  QObject::connect(&model_, &OnboardingModel::scanRequested, this,
                   [this] { QTimer::singleShot(0, this, &OnboardingPage::scanPicture); });
  refresh();
  raise();
}

// The first server: free servers, a QR code or a pasted link, or local mode.
QWidget* OnboardingPage::buildServerPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(14);
  layout->addWidget(hero(QStringLiteral("server.rack"), page));
  layout->addWidget(centredLabel(tr("Add Your First Server"), TextStyle::largeTitle, page));
  layout->addWidget(centredLabel(tr("Pick an option below to get connected \u2014 or skip and use local mode."),
                                 TextStyle::body, page, true));
  auto* skip = new QPushButton(tr("Skip \u2014 use local mode \u2192"), page);
  skip->setObjectName(QStringLiteral("skipLocalMode"));
  skip->setFlat(true);
  QObject::connect(skip, &QPushButton::clicked, this, [this] { model_.goToNextPage(); });
  layout->addWidget(skip, 0, Qt::AlignHCenter);
  freeNodes_ = choiceCard(QStringLiteral("importFreeServers"), QStringLiteral("network"), page);
  QObject::connect(freeNodes_, &ChoiceCard::clicked, this, [this] { model_.startFreeNodeImport(); });
  layout->addWidget(freeNodes_);
  auto* scan = choiceCard(QStringLiteral("scanQRCode"), QStringLiteral("qrcode.viewfinder"), page);
  scan->setTitle(tr("Scan QR Code"));
  scan->setSubtitle(tr("Read a server QR from a picture or your clipboard"));
  QObject::connect(scan, &ChoiceCard::clicked, this, [this] { model_.scanQRCode(); });
  layout->addWidget(scan);
  auto* paste = choiceCard(QStringLiteral("pasteServerLink"), QStringLiteral("doc.on.clipboard"), page);
  paste->setTitle(tr("Paste Server Link"));
  paste->setSubtitle(tr("Have a vmess://, vless://, ss:// or trojan:// link?"));
  QObject::connect(paste, &ChoiceCard::clicked, this, [this] { model_.toggleLinkField(); });
  layout->addWidget(paste);
  linkRow_ = new QWidget(page);
  auto* row = bareLine(linkRow_);
  auto* link = new QLineEdit(linkRow_);
  link->setObjectName(QStringLiteral("onboardingLink"));
  link_ = link;
  link->setPlaceholderText(tr("Paste server link\u2026"));
  row->addWidget(link, 1);
  auto* go = new QPushButton(QStringLiteral("\u2192"), linkRow_);
  go->setObjectName(QStringLiteral("onboardingLinkImport"));
  go->setEnabled(false);
  QObject::connect(link, &QLineEdit::textChanged, go,
                   [go](const QString& text) { go->setEnabled(!text.trimmed().isEmpty()); });
  auto importLink = [this, link] {
    if (link->text().trimmed().isEmpty()) return;
    // A link the reader accepts leaves the field at once; a rejected one
    // stays for correcting.
    if (model_.importPastedLink(link->text())) link->clear();
  };
  QObject::connect(go, &QPushButton::clicked, this, importLink);
  // Return in the field imports (never the page's main button).
  QObject::connect(link, &QLineEdit::returnPressed, this, importLink);
  row->addWidget(go);
  layout->addWidget(linkRow_);
  importError_ = new QLabel(page);
  importError_->setObjectName(QStringLiteral("onboardingImportError"));
  setTextColour(importError_, palette::danger());
  importError_->setWordWrap(true);
  layout->addWidget(importError_);
  serversReady_ = new QLabel(page);
  serversReady_->setObjectName(QStringLiteral("serversReady"));
  setTextColour(serversReady_, palette::success());
  layout->addWidget(serversReady_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return scrolling(page, pages_);
}

// Ad blocking and the DNS provider, with where to change them later.
QWidget* OnboardingPage::buildProtectionPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(14);
  layout->addWidget(hero(QStringLiteral("shield.checkered"), page));
  layout->addWidget(centredLabel(tr("Turn On Protection"), TextStyle::largeTitle, page));
  layout->addWidget(centredLabel(tr("%1 to enable \u2014 these block ads & trackers and route through secure DNS, "
                                    "even without a proxy server.")
                                     .arg(tr("Click")),
                                 TextStyle::body, page, true));
  adBlock_ = choiceCard(QStringLiteral("adBlockCard"), QStringLiteral("shield.checkered"), page);
  QObject::connect(adBlock_, &ChoiceCard::clicked, this, [this] { model_.activateAdBlock(); });
  layout->addWidget(adBlock_);
  auto* header = new QLabel(tr("CHOOSE A DNS PROVIDER"), page);
  header->setFont(typography(TextStyle::captionBold));
  layout->addWidget(header);
  for (const DnsPreset& preset : model_.dnsPresets()) {
    auto* card = choiceCard(QStringLiteral("dns-") + preset.id,
                            preset.adBlocking ? QStringLiteral("checkmark.circle") : QStringLiteral("network"), page);
    card->setCheckable(true);
    card->setProperty("presetId", preset.id);
    QString badge = OnboardingModel::dnsPresetBadge(preset);
    card->setTitle(preset.name + (badge.isEmpty() ? QString() : QStringLiteral(" \u00b7 ") + badge));
    card->setSubtitle(OnboardingModel::dnsPresetSubtitle(preset));
    QString id = preset.id;
    QObject::connect(card, &ChoiceCard::clicked, this, [this, id] { model_.selectDnsPreset(id); });
    dnsCards_.push_back(card);
    layout->addWidget(card);
  }
  layout->addStretch(1);
  // Where to change them later stays in view under the scrolling cards.
  auto* holder = new QWidget;
  auto* held = bareColumn(holder, 8);
  held->addWidget(scrolling(page, holder), 1);
  auto* footer =
      centredLabel(tr("You can change these at any time under Shield \u2192 Ad Blocking and Encrypted DNS."),
                   TextStyle::caption, holder, true);
  footer->setObjectName(QStringLiteral("protectionFooter"));
  held->addWidget(footer);
  return holder;
}

// Ready: the connect button and what connecting will do.
QWidget* OnboardingPage::buildReadyPage(std::function<double()> clock) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(16);
  layout->addStretch(1);
  readyButton_ = new ConnectButton(page, std::move(clock));
  readyButton_->setObjectName(QStringLiteral("readyConnect"));
  readyButton_->setReduceMotion(desktopReducesMotion());
  QObject::connect(readyButton_, &QAbstractButton::clicked, this, [this] { model_.connectFromReadyPage(); });
  layout->addWidget(readyButton_, 0, Qt::AlignHCenter);
  readyHeadline_ = centredLabel(QString(), TextStyle::title, page);
  readyHeadline_->setObjectName(QStringLiteral("readyHeadline"));
  layout->addWidget(readyHeadline_);
  readyText_ = centredLabel(QString(), TextStyle::body, page, true);
  layout->addWidget(readyText_);
  laterNote_ = centredLabel(tr("You can add your own servers later in the app."), TextStyle::caption, page, true);
  layout->addWidget(laterNote_);
  layout->addStretch(2);  // the content sits above the middle
  return page;
}

void OnboardingPage::scanPicture() {
  if (auto text = scanQRCode(this, tr("Scan QR Code"), evaluateScanText, files_, clipboardQRPicture())) {
    model_.handleScanResult(*text);
  } else {
    model_.scanCancelled();
  }
}

void OnboardingPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  celebration_->setGeometry(rect());
}

QWidget* OnboardingPage::textPage(const QString& symbol, const QString& title, const QString& body,
                                  const QString& banner) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(16);
  layout->addStretch(1);
  layout->addWidget(hero(symbol, page));
  layout->addWidget(centredLabel(title, TextStyle::largeTitle, page));
  layout->addWidget(centredLabel(body, TextStyle::body, page, true));
  if (!banner.isEmpty()) layout->addWidget(centredLabel(banner, TextStyle::caption, page, true));
  layout->addStretch(1);
  return scrolling(page, pages_);
}

void OnboardingPage::paintPrimary() {
  // The brand's primary button: the accent with its text colour.
  QPalette colours = palette();
  colours.setColor(QPalette::Button, colours.color(QPalette::Highlight));
  colours.setColor(QPalette::ButtonText, colours.color(QPalette::HighlightedText));
  main_->setPalette(colours);
  setDemiBold(main_);
}

void OnboardingPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && main_) paintPrimary();
  QWidget::changeEvent(event);
}

bool OnboardingPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void OnboardingPage::refresh() {
  pages_->setCurrentIndex(std::min(model_.currentPage(), OnboardingModel::kPages - 1));
  static_cast<PageDots*>(dots_)->setPage(model_.currentPage(), OnboardingModel::kPages);
  main_->setText(model_.mainButtonTitle());
  freeNodes_->setTitle(tr("Import Free Servers"));
  freeNodes_->setSubtitle(model_.freeNodesSubtitle());
  linkRow_->setVisible(model_.showingLinkField());
  importError_->setVisible(model_.importError().has_value());
  importError_->setText(model_.importError().value_or(QString()));
  serversReady_->setText(model_.serversReadyText());
  serversReady_->setVisible(!model_.serversReadyText().isEmpty());
  adBlock_->setTitle(tr("Ad & Tracker Blocker"));
  adBlock_->setSubtitle(model_.adBlockSubtitle());
  adBlock_->setSubtitleIsError(model_.adBlockFailed());
  for (ChoiceCard* card : dnsCards_) {
    bool selected = false;
    for (const DnsPreset& preset : model_.dnsPresets()) {
      if (preset.id == card->property("presetId").toString()) selected = model_.isSelected(preset);
    }
    card->setChecked(selected);
  }
  switch (model_.readyButtonState()) {
    case ConnectPhase::disconnected: readyButton_->setState(ConnectButton::State::disconnected); break;
    case ConnectPhase::connecting: readyButton_->setState(ConnectButton::State::connecting); break;
    case ConnectPhase::connected: readyButton_->setState(ConnectButton::State::connected); break;
  }
  celebration_->setGeometry(rect());
  const bool celebrating = model_.showCelebration();
  celebration_->setVisible(celebrating);
  if (celebrating) celebration_->raise();
  readyHeadline_->setText(model_.readyHeadline());
  readyText_->setText(model_.readyExplanation());
  // The celebration says it all: the page's own title never shows through.
  readyHeadline_->setVisible(!celebrating);
  readyText_->setVisible(!celebrating);
  laterNote_->setVisible(model_.showAddServersLaterNote() && !celebrating);
}

}  // namespace vindle::app
