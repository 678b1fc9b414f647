#include "app/nearby/nearby_pages.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/servers/qr_code.h"
#include "app/servers/qr_scan_panel.h"
#include "app/shell/rows.h"
#include "app_models/servers/qr_scan_model.h"

namespace vindle::app {

namespace {

// A numbered step: the number in a brand-coloured circle, then the text.
QWidget* step(int number, QLabel** textOut, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setMaximumWidth(760);
  auto* layout = bareLine(row, 16);
  auto* badge = new QLabel(row);
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(palette::brandPrimary(currentScheme()));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(0, 0, 40, 40);
    painter.setPen(Qt::white);
    painter.setFont(typography(TextStyle::headline));
    painter.drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, QString::number(number));
  }
  badge->setPixmap(pixmap);
  badge->setFixedSize(40, 40);
  auto* label = plainLabel(QString(), row);  // may name a peer's device
  label->setFont(typography(TextStyle::body));
  label->setWordWrap(true);
  layout->addWidget(badge, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  *textOut = label;
  return row;
}

// Starts the transfer when the page appears and stops it when the page goes
// away (a minimised window is neither).
class TransferLifetime : public QObject {
 public:
  TransferLifetime(QWidget* page, std::function<void()> start, std::function<void()> stop)
      : QObject(page), page_(page), start_(std::move(start)), stop_(std::move(stop)) {
    page->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != page_ || event->spontaneous()) return false;
    if (event->type() == QEvent::Show && !started_) {
      started_ = true;
      start_();
    } else if (event->type() == QEvent::Hide && started_) {
      started_ = false;
      stop_();
    }
    return false;
  }

 private:
  QWidget* page_;
  std::function<void()> start_;
  std::function<void()> stop_;
  bool started_ = false;
};

// A result panel: a symbol, a title, a line under it and one button.
QWidget* outcomePanel(QWidget* parent, const QString& symbolName, const QColor& colour, int size, QLabel** title,
                      QLabel** line, QPushButton** button, const QString& buttonText) {
  auto* panel = new QWidget(parent);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(32, 32, 32, 32);
  layout->setSpacing(16);
  layout->addWidget(centredSymbol(symbolName, colour, size, panel));
  *title = centredLabel(QString(), TextStyle::headline, panel);
  *line = centredLabel(QString(), TextStyle::subheadline, panel, true);
  (*line)->setTextFormat(Qt::PlainText);  // a peer's refusal, a device's name
  layout->addWidget(*title);
  layout->addWidget(*line);
  *button = new QPushButton(buttonText, panel);
  (*button)->setVisible(!buttonText.isEmpty());
  layout->addSpacing(12);
  layout->addWidget(*button, 0, Qt::AlignHCenter);
  layout->addStretch();
  return panel;
}

// The face of a failed transfer: a warning under `title`, the reason (into
// `reason`) and a button `again`; returns that button.
QPushButton* addFailureFace(QStackedWidget* faces, const QString& title, const QString& again, QLabel** reason) {
  QLabel* failedTitle = nullptr;
  QPushButton* button = nullptr;
  faces->addWidget(outcomePanel(faces, QStringLiteral("exclamationmark.triangle"), palette::warning(), 72,
                                &failedTitle, reason, &button, again));
  failedTitle->setText(title);
  return button;
}

// What both pages do with their model: `again` tries again, a finished
// transfer leaves the page (back to where it was opened), every change runs `refresh`, and the transfer
// runs while the page is shown. Refreshes once now.
template <class Model>
void followTransfer(QWidget* page, const std::unique_ptr<Model>& model, QPushButton* again,
                    const std::function<void()>& refresh) {
  QObject::connect(again, &QPushButton::clicked, model.get(), &Model::tryAgain);
  QObject::connect(model.get(), &Model::closeRequested, page, [page] { leavePage(page); });
  QObject::connect(model.get(), &Model::changed, page, refresh);
  new TransferLifetime(page, [&model] { model->start(); }, [&model] { model->stop(); });
  refresh();
}

// How both pages end: the transfer stops and the model goes before the
// transfer service it works on.
template <class Model>
void endTransfer(std::unique_ptr<Model>& model) {
  model->stop();
  model.reset();
}

// The PIN card: a rounded panel in the surface colour of the scheme in force.
class PinCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::surface(currentScheme()));
    painter.drawRoundedRect(QRectF(rect()), 24, 24);
  }
};

QFont pinFont(int size) {
  QFont font(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(size);
  font.setBold(true);
  return font;
}

}  // namespace

// ---- receive ----

NearbyReceivePage::NearbyReceivePage(std::unique_ptr<nearby::NearbyTransfer> transfer,
                                     NearbyReceiveModel::Store store, QWidget* parent)
    : QWidget(parent),
      transfer_(std::move(transfer)),
      model_(std::make_unique<NearbyReceiveModel>(*transfer_, std::move(store))) {
  const ColourScheme scheme = currentScheme();
  // The page scrolls on a short window (never squeezing the card with the
  // PIN and the code); its button stays below, in view.
  auto* outer = bareColumn(this);
  auto* content = new QWidget(this);
  QScrollArea* scroll = framelessScrollArea(this, content);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll, 1);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(48, 24, 48, 8);
  layout->setSpacing(20);

  auto* header = new QVBoxLayout;
  header->setSpacing(8);
  header->addWidget(centredSymbol(QStringLiteral("wave.3.right"), palette::brandPrimary(scheme), 48, content));
  header->addWidget(centredLabel(tr("Receive a Server"), TextStyle::title, content));
  header->addWidget(
      centredLabel(tr("Add a server sent from another device on your network — no typing required."),
                   TextStyle::subheadline, content, true));
  layout->addLayout(header);

  faces_ = new QStackedWidget(content);
  // Pairing.
  auto* pairing = new QWidget(faces_);
  auto* pairingLayout = new QVBoxLayout(pairing);
  pairingLayout->setContentsMargins(0, 0, 0, 0);
  pairingLayout->setSpacing(12);
  for (int i = 1; i <= 3; ++i) {
    QLabel* label = nullptr;
    pairingLayout->addWidget(step(i, &label, pairing));
    steps_ << label;
  }
  pairingLayout->addSpacing(8);
  // The card: the PIN beside the code to scan, each with its caption.
  auto* card = new PinCard(pairing);
  card->setObjectName(QStringLiteral("pinCard"));
  auto* cardLayout = new QHBoxLayout(card);
  cardLayout->setContentsMargins(40, 24, 40, 24);
  cardLayout->setSpacing(40);
  auto* pinColumn = new QVBoxLayout;
  pinColumn->setSpacing(8);
  pinColumn->addStretch(1);
  pinColumn->addWidget(centredLabel(tr("PIN"), TextStyle::caption, card, true));
  pin_ = new QLabel(card);
  pin_->setObjectName(QStringLiteral("nearbyPin"));
  pin_->setFont(pinFont(64));
  pin_->setAlignment(Qt::AlignCenter);
  // As wide as a PIN from the start: the card keeps its size when it comes.
  pin_->setMinimumWidth(pin_->fontMetrics().horizontalAdvance(QStringLiteral("000 000")));
  setTextColour(pin_, palette::brandPrimary(scheme));
  pinColumn->addWidget(pin_);
  pinColumn->addStretch(1);
  cardLayout->addLayout(pinColumn);
  // The code's column as wide as the code, its caption wrapped to it.
  auto* codeColumn = new QWidget(card);
  codeColumn->setFixedWidth(200);
  auto* qrColumn = new QVBoxLayout(codeColumn);
  qrColumn->setContentsMargins(0, 0, 0, 0);
  qrColumn->setSpacing(8);
  qr_ = new QLabel(codeColumn);
  qr_->setObjectName(QStringLiteral("nearbyQr"));
  qr_->setFixedSize(180, 180);
  qr_->setScaledContents(true);
  qrColumn->addWidget(qr_, 0, Qt::AlignHCenter);
  qrCaption_ = centredLabel(tr("…or scan this code from the other device"), TextStyle::caption, codeColumn, true);
  qrCaption_->setObjectName(QStringLiteral("nearbyQrCaption"));
  // Its wrapped height at that width (the centred card is laid out at its
  // size hint, which knows nothing of wrapping).
  qrCaption_->setMinimumHeight(qrCaption_->heightForWidth(codeColumn->width()));
  qrColumn->addWidget(qrCaption_);
  cardLayout->addWidget(codeColumn);
  pairingLayout->addWidget(card, 0, Qt::AlignHCenter);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(12);
  statusRow->addStretch();
  auto* busy = new QProgressBar(pairing);
  busy->setRange(0, 0);
  busy->setMaximumWidth(80);
  busy->setTextVisible(false);
  status_ = centredLabel(QString(), TextStyle::subheadline, pairing, true);
  status_->setWordWrap(false);
  statusRow->addWidget(busy);
  statusRow->addWidget(status_);
  statusRow->addStretch();
  pairingLayout->addLayout(statusRow);
  faces_->addWidget(pairing);

  QPushButton* unused = nullptr;
  faces_->addWidget(outcomePanel(faces_, QStringLiteral("checkmark.circle"), palette::success(), 80, &successTitle_,
                                 &names_, &unused, QString()));
  QPushButton* again = addFailureFace(faces_, tr("Transfer Failed"), tr("Try Again"), &failure_);

  layout->addWidget(faces_);
  layout->addStretch();
  bottom_ = new QPushButton(this);
  bottom_->setObjectName(QStringLiteral("nearbyBottom"));
  bottom_->setFont(typography(TextStyle::headline));
  bottom_->setMaximumWidth(320);
  outer->addSpacing(8);
  outer->addWidget(bottom_, 0, Qt::AlignHCenter);
  outer->addSpacing(20);

  connect(bottom_, &QPushButton::clicked, model_.get(), &NearbyReceiveModel::finish);
  followTransfer(this, model_, again, [this] { refresh(); });
}

NearbyReceivePage::~NearbyReceivePage() { endTransfer(model_); }

void NearbyReceivePage::refresh() {
  switch (model_->face()) {
    case NearbyReceiveModel::Face::pairing: faces_->setCurrentIndex(0); break;
    case NearbyReceiveModel::Face::success: faces_->setCurrentIndex(1); break;
    case NearbyReceiveModel::Face::failure: faces_->setCurrentIndex(2); break;
  }
  auto texts = model_->stepTexts();
  for (int i = 0; i < steps_.size() && i < texts.size(); ++i) steps_[i]->setText(texts[i]);
  pin_->setText(model_->pinText());
  QString pairing = model_->pairingText();
  if (pairing != shownPairing_) {
    shownPairing_ = pairing;
    auto image = pairing.isEmpty() ? std::nullopt : makeQRImage(pairing, 12);
    qr_->setPixmap(image ? QPixmap::fromImage(*image) : QPixmap());
    qr_->setVisible(image.has_value());
    qrCaption_->setVisible(image.has_value());
  }
  status_->setText(model_->statusText());
  successTitle_->setText(model_->successTitle());
  names_->setText(model_->namesLine());
  names_->setVisible(!model_->namesLine().isEmpty());
  failure_->setText(model_->failureMessage());
  bottom_->setText(model_->bottomButtonText());
}

// ---- send ----

NearbySendPage::NearbySendPage(std::unique_ptr<nearby::NearbyTransfer> transfer, std::vector<ProxyServer> servers,
                               QWidget* parent)
    : QWidget(parent),
      transfer_(std::move(transfer)),
      model_(std::make_unique<NearbySendModel>(*transfer_, std::move(servers))) {
  const ColourScheme scheme = currentScheme();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 24);
  auto* bar = new QHBoxLayout;
  auto* close = new QPushButton(tr("Close"), this);
  auto* scan = new QPushButton(symbolIcon(QStringLiteral("qrcode.viewfinder"), palette::textPrimary(scheme), 32),
                               tr("Scan QR"), this);
  bar->addWidget(close);
  bar->addStretch();
  auto* title = centredLabel(tr("Send to Nearby Device"), TextStyle::headline, this);
  title->setWordWrap(false);
  bar->addWidget(title);
  bar->addStretch();
  bar->addWidget(scan);
  layout->addLayout(bar);

  faces_ = new QStackedWidget(this);
  // Receivers.
  auto* list = new QWidget(faces_);
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setSpacing(8);
  auto* devicesHeader = new QLabel(tr("Nearby Devices"), list);
  devicesHeader->setFont(typography(TextStyle::captionBold));
  listLayout->addWidget(devicesHeader);
  looking_ = centredLabel(tr("Looking for nearby devices…"), TextStyle::body, list, true);
  looking_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  listLayout->addWidget(looking_);
  peers_ = new QListWidget(list);
  peers_->setObjectName(QStringLiteral("nearbyPeers"));
  peers_->setIconSize(QSize(28, 28));
  listLayout->addWidget(peers_);
  auto* footer = centredLabel(tr("On the other device, open Vindle Proxy → Servers → Add → Receive from Nearby "
                                 "Device. It will appear here."),
                              TextStyle::caption, list, true);
  footer->setAlignment(Qt::AlignLeft);
  listLayout->addWidget(footer);
  auto* sendingHeader = new QLabel(tr("Sending"), list);
  sendingHeader->setFont(typography(TextStyle::captionBold));
  listLayout->addSpacing(16);
  listLayout->addWidget(sendingHeader);
  summary_ = centredLabel(QString(), TextStyle::subheadline, list, true);
  summary_->setAlignment(Qt::AlignLeft);
  listLayout->addWidget(summary_);
  listLayout->addStretch();
  faces_->addWidget(list);

  // PIN.
  auto* pinPanel = new QWidget(faces_);
  auto* pinLayout = new QVBoxLayout(pinPanel);
  pinLayout->setContentsMargins(32, 32, 32, 32);
  pinLayout->setSpacing(32);
  auto* pinHeader = new QVBoxLayout;
  pinHeader->setSpacing(12);
  pinHeader->addWidget(centredSymbol(QStringLiteral("lock.shield"), palette::brandPrimary(scheme), 48, pinPanel));
  pinHeader->addWidget(centredLabel(tr("Enter PIN"), TextStyle::headline, pinPanel));
  prompt_ = centredLabel(QString(), TextStyle::subheadline, pinPanel, true);
  pinHeader->addWidget(prompt_);
  pinLayout->addLayout(pinHeader);
  pinField_ = new QLineEdit(pinPanel);
  pinField_->setObjectName(QStringLiteral("nearbyPinField"));
  pinField_->setPlaceholderText(QStringLiteral("000000"));
  pinField_->setFont(pinFont(40));
  pinField_->setAlignment(Qt::AlignCenter);
  pinField_->setMaximumWidth(320);
  pinLayout->addWidget(pinField_, 0, Qt::AlignHCenter);
  send_ = new QPushButton(tr("Send"), pinPanel);
  send_->setObjectName(QStringLiteral("nearbySend"));
  send_->setFont(typography(TextStyle::headline));
  send_->setMaximumWidth(320);
  send_->setMinimumWidth(200);
  pinLayout->addWidget(send_, 0, Qt::AlignHCenter);
  auto* different = new QPushButton(tr("Choose a Different Device"), pinPanel);
  different->setFlat(true);
  pinLayout->addWidget(different, 0, Qt::AlignHCenter);
  pinLayout->addStretch();
  faces_->addWidget(pinPanel);

  // Sending.
  auto* sending = new QWidget(faces_);
  auto* sendingLayout = new QVBoxLayout(sending);
  sendingLayout->setSpacing(24);
  sendingLayout->addStretch();
  auto* busy = new QProgressBar(sending);
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setMaximumWidth(160);
  sendingLayout->addWidget(busy, 0, Qt::AlignHCenter);
  sendingLayout->addWidget(centredLabel(tr("Sending…"), TextStyle::headline, sending, true));
  sendingLayout->addStretch();
  faces_->addWidget(sending);

  QLabel* doneLine = nullptr;
  QPushButton* doneButton = nullptr;
  faces_->addWidget(outcomePanel(faces_, QStringLiteral("checkmark.circle"), palette::success(), 72, &successTitle_,
                                 &doneLine, &doneButton, tr("Done")));
  doneLine->hide();
  QPushButton* again = addFailureFace(faces_, tr("Send Failed"), tr("Try Again"), &failure_);
  layout->addWidget(faces_);

  connect(close, &QPushButton::clicked, model_.get(), &NearbySendModel::close);
  connect(doneButton, &QPushButton::clicked, this, [this] { leavePage(this); });
  connect(scan, &QPushButton::clicked, this, &NearbySendPage::openScanner);
  connect(peers_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    model_->choosePeer(peers_->row(item));
  });
  connect(pinField_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    if (model_->setPinInput(typed)) pinField_->setText(model_->pinInput());
  });
  connect(send_, &QPushButton::clicked, model_.get(), &NearbySendModel::send);
  connect(different, &QPushButton::clicked, model_.get(), &NearbySendModel::chooseDifferentDevice);
  followTransfer(this, model_, again, [this] { refresh(); });
}

NearbySendPage::~NearbySendPage() { endTransfer(model_); }

void NearbySendPage::openScanner() {
  QDialog dialog(this);
  dialog.setWindowTitle(tr("Scan a Pairing Code"));
  QrScanModel scanModel({}, true);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QrScanPanel(scanModel, &dialog));
  QString scanned;
  connect(&scanModel, &QrScanModel::completed, &dialog, [&](const QString& value) {
    scanned = value;
    dialog.accept();
  });
  connect(&scanModel, &QrScanModel::cancelRequested, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return;
  model_->handleScanResult(scanned);
  if (!model_->scanError().isEmpty()) {
    QMessageBox box(QMessageBox::Warning, tr("Scan Failed"), model_->scanError(), QMessageBox::Ok, this);
    showPlainText(&box);
    box.exec();
    model_->clearScanError();
  }
}

void NearbySendPage::refresh() {
  using Face = NearbySendModel::Face;
  switch (model_->face()) {
    case Face::receivers: faces_->setCurrentIndex(0); break;
    case Face::pin: faces_->setCurrentIndex(1); break;
    case Face::sending: faces_->setCurrentIndex(2); break;
    case Face::success: faces_->setCurrentIndex(3); break;
    case Face::failure: faces_->setCurrentIndex(4); break;
  }
  const auto& list = model_->peers();
  looking_->setVisible(list.empty());
  peers_->setVisible(!list.empty());
  QStringList names;
  for (const auto& peer : list) names << QString::fromStdString(peer.name);
  if (peers_->property("names").toStringList() != names) {
    peers_->clear();
    const QIcon icon = symbolIcon(QStringLiteral("desktopcomputer"), palette::brandPrimary(currentScheme()), 28);
    for (const auto& name : names) {
      auto* item = new QListWidgetItem(icon, name + QStringLiteral("\n") + tr("Vindle Proxy device"), peers_);
      item->setSizeHint(QSize(0, 52));
    }
    peers_->setProperty("names", names);
  }
  summary_->setText(model_->sendingSummary());
  prompt_->setText(model_->pinPrompt());
  if (pinField_->text() != model_->pinInput()) pinField_->setText(model_->pinInput());
  send_->setEnabled(model_->canSend());
  successTitle_->setText(model_->successTitle());
  failure_->setText(model_->failureMessage());
}

}  // namespace vindle::app
