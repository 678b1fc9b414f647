#include "app/nearby/nearby_send_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/nearby/nearby_faces.h"
#include "app/servers/qr_scan_panel.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/servers/qr_scan_model.h"

namespace vindle::app {

NearbySendPage::NearbySendPage(std::unique_ptr<nearby::NearbyTransfer> transfer, std::vector<ProxyServer> servers,
                               QWidget* parent, FileDialogs files)
    : QWidget(parent),
      transfer_(std::move(transfer)),
      model_(std::make_unique<NearbySendModel>(*transfer_, std::move(servers))),
      files_(files) {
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
  layout->addWidget(new QrScanPanel(scanModel, &dialog, files_));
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
